// The chroma resampler against a model of its register window: probe with
// good and bad trees, formats, the parity controls, streaming and sleep.
#include <hk/hk.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <linux/errno.h>
#include <linux/media-bus-format.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"
#include "morlek_cresample.h"
}

#include "blocktest/block_test.h"

namespace {

using vbtest::FmtProp;
using vbtest::Port;
using vbtest::SleepPairs;
using vbtest::TreeCase;

// Binds the driver to a simulated register block and checks what it does from both sides: the V4L2
// state it exposes and the register accesses it makes. The fixture attaches the model before each
// test; a test may then change registers, and probes afterwards, because the driver picks up its
// defaults during probe. Parameterised suites cover start sizes, bad trees, encoding defaults,
// parity bits and sleep, while the plain tests follow formats, streaming, failures and removal.
// Register offsets and values are written out as numbers, so a changed driver macro shows up as a
// failure.
constexpr uint64_t kBase = 0xa0040000;
// Platform devices made from a tree are named after the unit address and then the node name, so
// this must agree with kBase and kBlock.
constexpr const char* kName = "a0040000.cresample";
constexpr uint32_t kSinkCode = MEDIA_BUS_FMT_VUY8_1X24;
constexpr uint32_t kSourceCode = MEDIA_BUS_FMT_UYVY8_1X16;

constexpr uint32_t kVersion = 0x0401a000;  // 4.01a

const vbtest::Block kBlock{"cresample@a0040000", "mrlk,v-cresample-4.0", "0xa0040000 0x10000"};

// A tree with one resampler whose "ports" node (or, with `ports_node`
// false, whose own node) holds `ports`.
std::string Tree(const std::string& ports, bool ports_node = true) {
  return vbtest::Tree(kBlock, ports, "", ports_node);
}

// Port 0 feeds the sink pad and port 1 the source pad. The two codes differ, so swapped pads would
// be noticed.
std::string GoodPorts() {
  return Port("port@0", "reg = <0>;\n" + FmtProp(kSinkCode)) +
         Port("port@1", "reg = <1>;\n" + FmtProp(kSourceCode));
}

// Fixture for one device. The model is attached in SetUp but the driver is not probed, which
// leaves each test free to prepare registers or choose its tree first.
class Cresample : public vbtest::BlockTest {
 protected:
  void SetUp() override {
    vbtest::BlockTest::SetUp();
    // The last value is the active size the block starts with: 0x02d0 is 720 lines and 0x0500 is
    // 1280 pixels, the 1280x720 that later tests expect as the default.
    regs = &hk::mmio().attach<vbtest::BlockRegs>(kBase, kVersion, 0x02d00500);
  }

  int ProbeExample() { return Probe(hk::dtb("example.dtb"), "morlek_cresample", kName); }
  int ProbeSource(const std::string& src) { return ProbeText(src, "morlek_cresample", kName); }

  // Goes through the sub-device, so it is usable after a successful probe, and gives null for an
  // id the handler does not have.
  v4l2_ctrl* Ctrl(u32 id) { return v4l2_ctrl_find(sd()->ctrl_handler, id); }

  hk::RegisterModel* regs = nullptr;
};

TEST_F(Cresample, ProbeResetsTheBlockReadsItAndRegisters) {
  // Leaves the two low control bits set, as if the block had been running. The trace must still
  // open with the plain reset word 0x80000000, with no read before it and none of the old bits
  // carried over.
  regs->poke(0x0000, 0x00000003);
  ASSERT_EQ(ProbeExample(), 0) << hk::log().dump();

  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "device found, version 4.01a\n", kName))
      << hk::log().dump();
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();

  // The reset word is the first access, before the size and encoding reads.
  auto trace = hk::mmio().trace(kBase);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace[0], vbtest::W(kBase, 0x0000, 0x80000000));
  EXPECT_TRUE(vbtest::Contains(trace, vbtest::R(kBase, 0x0020, 0x02d00500)));
  EXPECT_EQ(vbtest::CountReads(trace, 0x0100), 2u) << "one encoding read per control";

  v4l2_subdev* s = sd();
  EXPECT_STREQ(s->name, kName);
  EXPECT_EQ(s->dev, &pdev()->dev);
  EXPECT_TRUE(s->flags & V4L2_SUBDEV_FL_HAS_DEVNODE);
  // Driver data is the device structure, so this equality holds just as long as the sub-device
  // sits at its very start. EachDeviceStartsAtItsOwnBlock casts driver data on the same ground.
  EXPECT_EQ(v4l2_get_subdevdata(s), static_cast<void*>(s));
  ASSERT_EQ(s->entity.num_pads, 2u);
  EXPECT_EQ(s->entity.pads[0].flags, MEDIA_PAD_FL_SINK);
  EXPECT_EQ(s->entity.pads[1].flags, MEDIA_PAD_FL_SOURCE);
  ASSERT_NE(s->entity.ops, nullptr);
  EXPECT_EQ(s->entity.ops->link_validate, &v4l2_subdev_link_validate);
  EXPECT_TRUE(vbtest::AsyncRegistered(s));
  vbtest::ExpectHelperEnumerations(s);
  vbtest::ExpectEntityFunction(s, MEDIA_ENT_F_PROC_VIDEO_PIXEL_ENC_CONV);
  EXPECT_EQ(hk::module_info("morlek_cresample", "description"),
            std::vector<std::string>{"Morlek Chroma Resampler Driver"});
}

// A raw active size register value and the frame size the driver should make of it.
struct SizeCase {
  uint32_t active_size;
  uint32_t width, height;
  friend void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.active_size << std::dec << " -> " << c.width << "x" << c.height;
  }
};

class CresampleDefaults : public Cresample, public ::testing::WithParamInterface<SizeCase> {};

// The size comes from the register and the codes from the tree. For 0x04380780 the upper half
// 0x0438 gives height 1080 and the lower half 0x0780 gives width 1920, on both pads.
TEST_P(CresampleDefaults, FormatsStartAtTheActiveSize) {
  regs->poke(0x0020, GetParam().active_size);
  ASSERT_EQ(ProbeExample(), 0) << hk::log().dump();

  const uint32_t codes[] = {kSinkCode, kSourceCode};
  for (unsigned pad = 0; pad < 2; pad++) {
    SCOPED_TRACE(pad);
    v4l2_mbus_framefmt f = Active(pad);
    // The value-initialised want leaves fields not named below at zero, so the expected format has
    // no stray contents.
    v4l2_mbus_framefmt want{};
    want.code = codes[pad];
    want.width = GetParam().width;
    want.height = GetParam().height;
    want.field = V4L2_FIELD_NONE;
    want.colorspace = V4L2_COLORSPACE_SRGB;
    EXPECT_TRUE(vbtest::SameFormat(f, want)) << vbtest::Describe(f);
  }

  // A new file handle starts at the same defaults.
  auto fh = OpenFh();
  EXPECT_TRUE(vbtest::SameFormat(Try(*fh, 0), Active(0)));
  EXPECT_TRUE(vbtest::SameFormat(Try(*fh, 1), Active(1)));
}

// The last case sets the bits around each field: 0xf802 masked with 0x7ff is width 2, and 0xf801
// masked the same way is height 1. 2047 is the largest value an 11-bit field can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, CresampleDefaults,
                         ::testing::Values(SizeCase{0x02d00500, 1280, 720},
                                           SizeCase{0x04380780, 1920, 1080},
                                           SizeCase{0x07ff07ff, 2047, 2047},
                                           // Bits above each 11-bit field are not size.
                                           SizeCase{0xf801f802, 2, 1}));

class CresampleBadTree : public Cresample, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(CresampleBadTree, RefusesWithItsMessageAndHoldsNothing) {
  // An error of zero would describe a tree that binds, so a mistaken entry in the table fails here
  // and is not taken for a success case.
  ASSERT_NE(GetParam().error, 0) << "a bad tree";
  ExpectBindsOrRefuses(kBlock, GetParam(), "morlek_cresample", kName, kBase);
}

// Each tree departs from the good one in its ports. RegAboveOne keeps both good ports and adds a
// third, so the extra port alone causes the refusal. OnlyOtherNodes lacks both ports, and the
// message names port 0, the first one missed.
INSTANTIATE_TEST_SUITE_P(
    Trees, CresampleBadTree,
    ::testing::Values(TreeCase{"BadFormat",
                               Port("port@0", "reg = <0>;\n" + vbtest::kBadFmtProp) +
                                   Port("port@1", "reg = <1>;\n" + FmtProp(kSourceCode)),
                               vbtest::kBadFmtError, "invalid format in DT"},
                      TreeCase{"NoFormat",
                               Port("port@0", "reg = <0>;\n") +
                                   Port("port@1", "reg = <1>;\n" + FmtProp(kSourceCode)),
                               vbtest::kNoFmtError, "invalid format in DT"},
                      TreeCase{"NoReg",
                               Port("port@0", FmtProp(kSinkCode)) +
                                   Port("port@1", "reg = <1>;\n" + FmtProp(kSourceCode)),
                               -EINVAL, "no reg in DT"},
                      TreeCase{"RegAboveOne",
                               GoodPorts() + Port("port@2", "reg = <2>;\n" + FmtProp(kSourceCode)),
                               -EINVAL, "invalid reg in DT"},
                      TreeCase{"NoSinkPort", Port("port@1", "reg = <1>;\n" + FmtProp(kSourceCode)),
                               -EINVAL, "missing port 0 in DT"},
                      TreeCase{"NoSourcePort", Port("port@0", "reg = <0>;\n" + FmtProp(kSinkCode)),
                               -EINVAL, "missing port 1 in DT", "", false},
                      // Nodes not named "port" are no ports.
                      TreeCase{"OnlyOtherNodes",
                               Port("portal@0", "reg = <0>;\n" + FmtProp(kSinkCode)) +
                                   Port("endpoint@1", "reg = <1>;\n" + FmtProp(kSourceCode)),
                               -EINVAL, "missing port 0 in DT"}),
    vbtest::TreeCaseName);

// The foreign child has reg 7, which would be refused in a port, so a successful probe shows it
// was skipped. The first port 1 carries the sink code; finding the source code on pad 1 proves
// that the later node replaced it. That node is called port@11 but has reg 1, so the property and
// not the node name picks the pad.
TEST_F(Cresample, PortsAreFoundByNameWithoutPortsNodeAndLaterOnesWin) {
  // Ports directly under the device, one in capitals, a foreign child
  // between them, and a second port 1 that replaces the first.
  std::string ports = Port("PORT@0", "reg = <0>;\n" + FmtProp(kSinkCode)) +
                      Port("clock-stuff", "reg = <7>;\n") +
                      Port("port@1", "reg = <1>;\n" + FmtProp(MEDIA_BUS_FMT_VUY8_1X24)) +
                      Port("port@11", "reg = <1>;\n" + FmtProp(kSourceCode));
  ASSERT_EQ(ProbeSource(hk::kBeyondBinding + Tree(ports, false)), 0) << hk::log().dump();
  EXPECT_EQ(Active(0).code, kSinkCode);
  EXPECT_EQ(Active(1).code, kSourceCode);
}

// The name array has 32 bytes including the terminator. The device name here has 42 characters, so
// it ends up as "a0040000.chroma-resampler-of-th" and probe still succeeds.
TEST_F(Cresample, SubdevNameIsTheDeviceNameCutTo31Characters) {
  std::string tree = Tree(GoodPorts());
  const std::string node = "cresample@a0040000";
  tree.replace(tree.find(node), node.size(), "chroma-resampler-of-the-main-path@a0040000");
  const std::string dev_name = "a0040000.chroma-resampler-of-the-main-path";
  ASSERT_EQ(ProbeText(tree, "morlek_cresample", dev_name.c_str()), 0) << hk::log().dump();
  EXPECT_EQ(std::string(sd()->name), dev_name.substr(0, 31));
}

// Probes again and again with a fault injected at one step, to exercise the early returns as well
// as the shared error path of probe.
TEST_F(Cresample, EveryProbeFailureReleasesEverything) {
  hk::ProbeFaults p = BlockProbeFaults([&] { return ProbeExample(); }, kName);
  // The helper reports a claimed region as busy.
  p.result = [](const hk::InjectedFault& f) {
    // Apart from the region, the injected code itself is expected back, as probe hands on the
    // error of the step that failed.
    return f.kind == "region" ? std::nullopt : std::optional<int>(f.error);
  };
  p.messages = {{"async_register", "failed to register subdev\n"}};
  auto runs = hk::check_probe_faults(p);
  // Guards against a run that injects next to nothing, in which the checks on each fault would
  // pass without testing much.
  EXPECT_GE(runs.size(), 4u);
  // The control handler's allocations fail as "failed to add controls".
  EXPECT_TRUE(hk::logged(runs, "failed to add controls\n", kName));
  EXPECT_TRUE(hk::logged(runs, "failed to register subdev\n", kName));
}

// The request differs from the stored format in both code and size, yet the call returns 0. What
// shows the refusal is the old format coming back in the request and staying in the store.
TEST_F(Cresample, SourceFormatCannotBeSet) {
  ASSERT_EQ(ProbeExample(), 0);
  auto fh = OpenFh();
  for (u32 which : {V4L2_SUBDEV_FORMAT_ACTIVE, V4L2_SUBDEV_FORMAT_TRY}) {
    SCOPED_TRACE(which);
    v4l2_mbus_framefmt before = Stored(*fh, which, 1);
    v4l2_mbus_framefmt req = vbtest::Format(MEDIA_BUS_FMT_RGB888_1X24, 640, 480);
    v4l2_subdev_format f = vbtest::Request(which, 1, req);
    ASSERT_EQ(SetFmt(*fh, f), 0);
    EXPECT_TRUE(vbtest::SameFormat(f.format, before)) << vbtest::Describe(f.format);
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, which, 1), before));
    // The sink must not move either. Comparing with the active format works for the try pass too,
    // since a new handle starts at the defaults and nothing has changed the active formats.
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, which, 0), Active(0)));
  }
}

// Asks for another code, field and colorspace together with the new size. Just the size may be
// taken over, and the source must keep its own code while it gets the same size.
TEST_F(Cresample, SinkTakesOnlyTheSizeAndTheSourceFollows) {
  ASSERT_EQ(ProbeExample(), 0);
  auto fh = OpenFh();
  for (u32 which : {V4L2_SUBDEV_FORMAT_ACTIVE, V4L2_SUBDEV_FORMAT_TRY}) {
    SCOPED_TRACE(which);
    u32 other = which == V4L2_SUBDEV_FORMAT_ACTIVE ? V4L2_SUBDEV_FORMAT_TRY
                                                   : V4L2_SUBDEV_FORMAT_ACTIVE;
    // Taken before each set call, because the active pass runs first: by the time of the try pass
    // the active formats are already 1920x1080 and no longer the defaults.
    v4l2_mbus_framefmt untouched0 = Stored(*fh, other, 0);
    v4l2_mbus_framefmt untouched1 = Stored(*fh, other, 1);

    v4l2_mbus_framefmt req = vbtest::Format(MEDIA_BUS_FMT_RGB888_1X24, 1920, 1080);
    req.field = V4L2_FIELD_INTERLACED;
    req.colorspace = V4L2_COLORSPACE_REC709;
    v4l2_subdev_format f = vbtest::Request(which, 0, req);
    ASSERT_EQ(SetFmt(*fh, f), 0);

    v4l2_mbus_framefmt want = vbtest::Format(kSinkCode, 1920, 1080);
    EXPECT_TRUE(vbtest::SameFormat(f.format, want)) << vbtest::Describe(f.format);
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, which, 0), want));
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, which, 1), vbtest::Format(kSourceCode, 1920, 1080)))
        << vbtest::Describe(Stored(*fh, which, 1));
    // The other kind of format is not touched.
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, other, 0), untouched0));
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, other, 1), untouched1));
  }
}

// Uses sizes at and beyond the likely limits, with one case that mixes a zero width and a large
// height so that each dimension is limited on its own.
TEST_F(Cresample, SourceFollowsTheLimitedSinkSize) {
  ASSERT_EQ(ProbeExample(), 0);
  auto fh = OpenFh();
  for (auto [w, h] : {std::pair<u32, u32>{1, 1}, {100000, 100000}, {0, 5000}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    v4l2_subdev_format f =
        vbtest::Request(V4L2_SUBDEV_FORMAT_ACTIVE, 0, vbtest::Format(kSinkCode, w, h));
    // What the helper makes of the request on its own.
    v4l2_mbus_framefmt limited = Active(0);
    // Calling the shared helper directly gives the expected size, so the test does not repeat the
    // limits. The driver runs the helper a second time for the source, on a size already limited,
    // and that must not change it again.
    mvip_set_format_size(&limited, &f);
    ASSERT_EQ(SetFmt(*fh, f), 0);
    EXPECT_EQ(f.format.width, limited.width);
    EXPECT_EQ(f.format.height, limited.height);
    EXPECT_EQ(Active(1).width, limited.width);
    EXPECT_EQ(Active(1).height, limited.height);
  }
}

// A which that is neither try nor active has no stored format in the driver, and both its get and
// set calls answer that with -EINVAL.
TEST_F(Cresample, OtherWhichIsRefused) {
  ASSERT_EQ(ProbeExample(), 0);
  ExpectOtherWhichRefused();
}

// One handle is opened before the active size changes and one after it. The later one must still
// start at 1280x720, because open copies the probe-time defaults.
TEST_F(Cresample, FileHandlesHaveTheirOwnTryFormats) {
  ASSERT_EQ(ProbeExample(), 0);
  // Active changes do not reach a new handle: it starts at the defaults.
  v4l2_subdev_format act =
      vbtest::Request(V4L2_SUBDEV_FORMAT_ACTIVE, 0, vbtest::Format(kSinkCode, 800, 600));
  auto a = OpenFh();
  ASSERT_EQ(SetFmt(*a, act), 0);
  auto b = OpenFh();
  EXPECT_EQ(Try(*b, 0).width, 1280u);
  EXPECT_EQ(Try(*b, 1).height, 720u);

  // From here three widths exist side by side: 640 in the first handle, 1280 in the second and 800
  // in the active format. They all differ, so any mix-up between the stores shows.
  v4l2_subdev_format t = vbtest::Request(V4L2_SUBDEV_FORMAT_TRY, 0, vbtest::Format(kSinkCode, 640, 480));
  ASSERT_EQ(SetFmt(*a, t), 0);
  EXPECT_EQ(Try(*a, 1).width, 640u);
  EXPECT_EQ(Try(*b, 1).width, 1280u);
  EXPECT_EQ(Active(1).width, 800u);
}

// An encoding register value and the menu index expected for each parity, 0 for Even and 1 for
// Odd.
struct EncodingCase {
  uint32_t encoding;
  int field, chroma;
  friend void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.encoding;
  }
};

class CresampleCtrlDefaults : public Cresample,
                              public ::testing::WithParamInterface<EncodingCase> {};

// The encoding is set before probe because the driver reads it while creating the controls. For
// 0x100 the field bit is clear and the chroma bit is set, so the defaults are 0 and 1.
TEST_P(CresampleCtrlDefaults, StartAtWhatTheBlockHolds) {
  regs->poke(0x0100, GetParam().encoding);
  ASSERT_EQ(ProbeExample(), 0);
  v4l2_ctrl* field = Ctrl(MCRESAMPLE_CID_FIELD_PARITY);
  v4l2_ctrl* chroma = Ctrl(MCRESAMPLE_CID_CHROMA_PARITY);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(chroma, nullptr);
  EXPECT_EQ(field->default_value, GetParam().field);
  EXPECT_EQ(v4l2_ctrl_g_ctrl(field), GetParam().field);
  EXPECT_EQ(chroma->default_value, GetParam().chroma);
  EXPECT_EQ(v4l2_ctrl_g_ctrl(chroma), GetParam().chroma);
  // Creating the controls does not write the block.
  EXPECT_EQ(regs->reg(0x0100), GetParam().encoding);
}

// The first four cases are all the combinations of bits 7 and 8. The last, 0xfffffe7f, sets every
// bit except those two, so a wrong mask would give a 1.
INSTANTIATE_TEST_SUITE_P(Encodings, CresampleCtrlDefaults,
                         ::testing::Values(EncodingCase{0x000, 0, 0}, EncodingCase{0x080, 1, 0},
                                           EncodingCase{0x100, 0, 1}, EncodingCase{0x180, 1, 1},
                                           EncodingCase{0xfffffe7f, 0, 0}));

// The ids are spelled out and not taken from the header: applications use these numbers, so a
// changed macro has to fail here.
TEST_F(Cresample, ControlsAreParityMenus) {
  ASSERT_EQ(ProbeExample(), 0);
  struct {
    u32 id;
    const char* name;
  } want[] = {{0x0098c921, "Chroma Resampler: Encoding Field Parity"},
              {0x0098c922, "Chroma Resampler: Encoding Chroma Parity"}};
  // The exact count also catches a control added beside the two that are looked up below.
  EXPECT_EQ(sd()->ctrl_handler->nr_of_controls, 2u);
  for (const auto& w : want) {
    v4l2_ctrl* c = Ctrl(w.id);
    ASSERT_NE(c, nullptr) << w.name;
    EXPECT_STREQ(c->name, w.name);
    EXPECT_EQ(c->type, V4L2_CTRL_TYPE_MENU);
    EXPECT_EQ(c->minimum, 0);
    EXPECT_EQ(c->maximum, 1);
    EXPECT_EQ(c->flags, 0u);
    ASSERT_NE(c->qmenu, nullptr);
    EXPECT_STREQ(c->qmenu[0], "Even");
    EXPECT_STREQ(c->qmenu[1], "Odd");
    EXPECT_EQ(v4l2_ctrl_s_ctrl(c, 2), -ERANGE) << "the menu has two entries";
  }
}

// The two blocks hold opposite encodings, 0x000 and 0x180. A default that leaked from one device
// to the other would therefore change an expected value.
TEST_F(Cresample, EachDeviceStartsAtItsOwnBlock) {
  hk::mmio().attach<vbtest::BlockRegs>(0xa0050000, kVersion, 0x02d00500).poke(0x0100, 0x180);
  regs->poke(0x0100, 0x000);
  std::string two = vbtest::Root(
      "cresample@a0040000 { compatible = \"mrlk,v-cresample-4.0\";\n"
      "reg = <0xa0040000 0x10000>;\n" + vbtest::kClockProps +
      "ports { #address-cells = <1>; #size-cells = <0>;\n" + GoodPorts() + "};\n};\n"
      "cresample@a0050000 { compatible = \"mrlk,v-cresample-4.0\";\n"
      "reg = <0xa0050000 0x10000>;\n" + vbtest::kClockProps +
      "ports { #address-cells = <1>; #size-cells = <0>;\n" + GoodPorts() + "};\n};\n");
  ASSERT_EQ(ProbeSource(two), 0) << hk::log().dump();
  // The probe result above is that of the first device, so the second is looked up and its binding
  // checked separately.
  platform_device* second = hk::find_platform_device("a0050000.cresample");
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(hk::bound(&second->dev));
  auto* sd2 = static_cast<v4l2_subdev*>(platform_get_drvdata(second));
  EXPECT_EQ(Ctrl(MCRESAMPLE_CID_FIELD_PARITY)->default_value, 0);
  EXPECT_EQ(v4l2_ctrl_find(sd2->ctrl_handler, MCRESAMPLE_CID_FIELD_PARITY)->default_value, 1);
  EXPECT_EQ(v4l2_ctrl_find(sd2->ctrl_handler, MCRESAMPLE_CID_CHROMA_PARITY)->default_value, 1);
}

// A control id and the one bit of the encoding register that it may change.
struct ParityCase {
  u32 id;
  u32 mask;
  friend void PrintTo(const ParityCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.id << " mask 0x" << c.mask;
  }
};

class CresampleParity : public Cresample, public ::testing::WithParamInterface<ParityCase> {};

// The start value 0x0000a05a has bits 7 and 8 clear and a mix of other bits set. Odd gives
// 0x0000a0da for the field control and 0x0000a15a for chroma, and Even must return the start value
// exactly. Each step asks for a new value, which matters because the control framework does not
// call the driver when nothing changes.
TEST_P(CresampleParity, OddSetsTheBitAndEvenClearsItAlone) {
  regs->poke(0x0100, 0x0000a05a);
  ASSERT_EQ(ProbeExample(), 0);
  v4l2_ctrl* c = Ctrl(GetParam().id);
  ASSERT_NE(c, nullptr);

  ASSERT_EQ(v4l2_ctrl_s_ctrl(c, 1), 0);
  EXPECT_EQ(regs->reg(0x0100), 0x0000a05au | GetParam().mask);
  ASSERT_EQ(v4l2_ctrl_s_ctrl(c, 0), 0);
  EXPECT_EQ(regs->reg(0x0100), 0x0000a05au & ~GetParam().mask);

  // Through the device node's path too.
  v4l2_control ctl{GetParam().id, 1};
  ASSERT_EQ(v4l2_s_ctrl(nullptr, sd()->ctrl_handler, &ctl), 0);
  EXPECT_EQ(regs->reg(0x0100), 0x0000a05au | GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(Bits, CresampleParity,
                         ::testing::Values(ParityCase{MCRESAMPLE_CID_FIELD_PARITY, 0x80},
                                           ParityCase{MCRESAMPLE_CID_CHROMA_PARITY, 0x100}));

// Sets different sizes on the active and try formats, then compares the whole register trace, so
// an extra access or a changed order fails as well as a wrong value.
TEST_F(Cresample, StreamStartWritesTheSinkSizeThenStarts) {
  ASSERT_EQ(ProbeExample(), 0);
  auto fh = OpenFh();
  v4l2_subdev_format f =
      vbtest::Request(V4L2_SUBDEV_FORMAT_ACTIVE, 0, vbtest::Format(kSinkCode, 1920, 1080));
  ASSERT_EQ(SetFmt(*fh, f), 0);
  // A try format of another size does not matter.
  v4l2_subdev_format t =
      vbtest::Request(V4L2_SUBDEV_FORMAT_TRY, 0, vbtest::Format(kSinkCode, 640, 480));
  ASSERT_EQ(SetFmt(*fh, t), 0);
  // Sets a bit that the driver does not use, to show that start and stop keep it. Clearing the
  // trace afterwards leaves out the accesses made by probe.
  regs->poke(0x0000, 0x00000010);
  hk::mmio().clear_trace();

  // The size 1080 << 16 | 1920 must be written before the control word is touched. The control
  // word then goes from 0x10 to 0x13, gaining the enable and update bits.
  ASSERT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);
  EXPECT_EQ(hk::mmio().trace(kBase),
            (std::vector<hk::MmioAccess>{vbtest::W(kBase, 0x0020, 0x04380780),
                                         vbtest::R(kBase, 0x0000, 0x10),
                                         vbtest::W(kBase, 0x0000, 0x13)}));
  hk::mmio().clear_trace();

  // Stop clears bit 0 and nothing else, so 0x13 becomes 0x12 and the size register is not written
  // again.
  ASSERT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
  EXPECT_EQ(hk::mmio().trace(kBase),
            (std::vector<hk::MmioAccess>{vbtest::R(kBase, 0x0000, 0x13),
                                         vbtest::W(kBase, 0x0000, 0x12)}));
}

// Runs on the shared sleep fixture and not on Cresample, so it has to attach its own register
// model before probing.
TEST_P(SleepPairs, SuspendStopsAndResumeRestores) {
  hk::mmio().attach<vbtest::BlockRegs>(kBase, kVersion, 0x02d00500);
  ASSERT_EQ(Probe(hk::dtb("example.dtb"), "morlek_cresample", kName), 0);
  ExpectSuspendResume(kBase);
}

// The suite is instantiated here with the shared list of values, under a prefix naming this block.
INSTANTIATE_TEST_SUITE_P(Cresample, SleepPairs, vbtest::SleepPairValues(), vbtest::SleepPairName);

TEST_F(Cresample, RemoveReleasesEverything) {
  // Taken after SetUp, so the attached model counts on both sides of the comparison and any
  // difference comes from probe and unbind.
  hk::Live before = hk::live();
  ASSERT_EQ(ProbeExample(), 0);
  EXPECT_TRUE(vbtest::AsyncRegistered(sd()));
  Unbind();
  EXPECT_EQ(hk::live(), before);
  EXPECT_FALSE(hk::mmio().is_mapped(kBase));
}

}  // namespace
