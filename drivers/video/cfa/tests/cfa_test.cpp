// The colour-filter-array block: probe with good and bad trees, the Bayer
// phase chosen by the sink code, size propagation, streaming and sleep.
#include <hk/hk.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <linux/errno.h>
#include <linux/media-bus-format.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"
}

#include "blocktest/block_test.h"

namespace {

using vbtest::FmtProp;
using vbtest::Port;
using vbtest::R;
using vbtest::SleepPairs;
using vbtest::TreeCase;
using vbtest::W;

// Probes the CFA driver against a model of its registers and checks the subdev's formats together
// with the register traffic they cause. The fixture attaches the model before a test probes.
// SetSink() then changes formats, and Start() returns just the accesses of one stream start.
// Stored formats are read back through the BlockTest base. Several tests compare the whole trace
// as an ordered list, so an extra or reordered access fails them. Parameterised suites cover the
// trees, the sink codes and the sleep pairs.
constexpr uint64_t kBase = 0xa0020000;
// A device with a reg is named after its address and node name, so this has to agree with kBase
// and with the node in kBlock.
constexpr const char* kName = "a0020000.cfa";
constexpr uint32_t kVersion = 0x07002000;  // 7.002
// The sink and source codes must be those of example.dtb, because the probe test compares the
// active formats with them.
constexpr uint32_t kSink = MEDIA_BUS_FMT_SRGGB8_1X8;
constexpr uint32_t kSource = MEDIA_BUS_FMT_RBG888_1X24;

// The node name, compatible string and reg of the generated trees. The compatible must be one that
// the driver's match table lists, or nothing would probe.
const vbtest::Block kBlock{"cfa@a0020000", "mrlk,v-cfa-7.0", "0xa0020000 0x10000"};

// A complete tree needs both ports, with reg 0 as the sink and reg 1 as the source. The failing
// cases build their ports by hand to leave out or spoil one part.
std::string Ports(uint32_t sink, uint32_t source) {
  return Port("port@0", "reg = <0>;\n" + FmtProp(sink)) +
         Port("port@1", "reg = <1>;\n" + FmtProp(source));
}

class Cfa : public vbtest::BlockTest {
 protected:
  void SetUp() override {
    vbtest::BlockTest::SetUp();
    // The model has to be attached before the probe, which accesses registers right away. The last
    // value is the size at 0x0020: 0x02d0 is 720 lines and 0x0500 is 1280 pixels.
    regs = &hk::mmio().attach<vbtest::BlockRegs>(kBase, kVersion, 0x02d00500);
  }
  int ProbeExample() { return Probe(hk::dtb("example.dtb"), "morlek_cfa", kName); }
  int ProbeSource(const std::string& src) { return ProbeText(src, "morlek_cfa", kName); }

  // Sends a request to pad 0 and returns the driver's reply, which can differ from the request in
  // code and size.
  v4l2_mbus_framefmt SetSink(u32 which, const v4l2_mbus_framefmt& f, hk::SubdevFh* fh) {
    v4l2_subdev_format r = vbtest::Request(which, 0, f);
    EXPECT_EQ(SetFmt(*fh, r), 0);
    return r.format;
  }
  std::vector<hk::MmioAccess> Start() {
    // Dropping the earlier accesses leaves only those of this start. The check below is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    hk::mmio().clear_trace();
    EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);
    return hk::mmio().trace(kBase);
  }

  // Points to the model that the harness handed out in SetUp(). It is not deleted here.
  hk::RegisterModel* regs = nullptr;
};

TEST_F(Cfa, ProbeResetsTheBlockReadsItsSizeAndRegisters) {
  // Both low control bits are set, as if the block were already running, so the reset has
  // something to clear.
  regs->poke(0x0000, 0x3);
  ASSERT_EQ(ProbeExample(), 0) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "device found, version 7.002\n", kName))
      << hk::log().dump();
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u);

  auto trace = hk::mmio().trace(kBase);
  ASSERT_FALSE(trace.empty());
  // The reset must be the very first access, ahead of the size read. The next check only asks that
  // the read occurs somewhere in the trace.
  EXPECT_EQ(trace[0], W(kBase, 0x0000, 0x80000000));
  EXPECT_TRUE(vbtest::Contains(trace, R(kBase, 0x0020, 0x02d00500)));

  v4l2_subdev* s = sd();
  vbtest::ExpectEntityFunction(s, MEDIA_ENT_F_PROC_VIDEO_PIXEL_ENC_CONV);
  EXPECT_STREQ(s->name, kName);
  EXPECT_TRUE(s->flags & V4L2_SUBDEV_FL_HAS_DEVNODE);
  // The driver stores its mcfa_device as private data. The two addresses are equal only while mvip
  // is the first member of it and the subdev the first member of mvip.
  EXPECT_EQ(v4l2_get_subdevdata(s), static_cast<void*>(s));
  ASSERT_EQ(s->entity.num_pads, 2u);
  EXPECT_EQ(s->entity.pads[0].flags, MEDIA_PAD_FL_SINK);
  EXPECT_EQ(s->entity.pads[1].flags, MEDIA_PAD_FL_SOURCE);
  EXPECT_EQ(s->entity.ops->link_validate, &v4l2_subdev_link_validate);
  EXPECT_TRUE(vbtest::AsyncRegistered(s));
  vbtest::ExpectHelperEnumerations(s);
  EXPECT_EQ(hk::module_info("morlek_cfa", "description"),
            std::vector<std::string>{"Morlek Color Filter Array Driver"});

  // The codes come from the tree and the size from the register value 0x02d00500. A new file
  // handle gets the same formats, as nothing has been changed yet.
  EXPECT_TRUE(vbtest::SameFormat(Active(0), vbtest::Format(kSink, 1280, 720)));
  EXPECT_TRUE(vbtest::SameFormat(Active(1), vbtest::Format(kSource, 1280, 720)));
  auto* fh = OpenFh();
  EXPECT_TRUE(vbtest::SameFormat(Try(*fh, 0), Active(0)));
  EXPECT_TRUE(vbtest::SameFormat(Try(*fh, 1), Active(1)));
}

class CfaTree : public Cfa, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(CfaTree, BindsOrRefusesWithItsMessage) {
  ExpectBindsOrRefuses(kBlock, GetParam(), "morlek_cfa", kName, kBase);
}

// Each case holds the ports, the expected probe result and the message, with 0 and an empty string
// for a tree that binds. RegAboveOne has two good ports and fails on the third alone. The last two
// sinks are refused by the driver's phase lookup, which knows neither 10-bit Bayer nor RGB codes.
INSTANTIATE_TEST_SUITE_P(
    Trees, CfaTree,
    ::testing::Values(
        // Every Bayer order can feed the block; the source may be any format.
        TreeCase{"BggrToYuv", Ports(MEDIA_BUS_FMT_SBGGR8_1X8, MEDIA_BUS_FMT_VUY8_1X24), 0, ""},
        TreeCase{"BadFormat",
                 Port("port@0", "reg = <0>;\n" + vbtest::kBadFmtProp) +
                     Port("port@1", "reg = <1>;\n" + FmtProp(kSource)),
                 vbtest::kBadFmtError, "invalid format in DT"},
        TreeCase{"NoReg",
                 Port("port@0", "reg = <0>;\n" + FmtProp(kSink)) + Port("port@1", FmtProp(kSource)),
                 -EINVAL, "no reg in DT"},
        TreeCase{"RegAboveOne",
                 Ports(kSink, kSource) + Port("port@3", "reg = <3>;\n" + FmtProp(kSink)), -EINVAL,
                 "invalid reg in DT"},
        TreeCase{"NoSinkPort", Port("port@1", "reg = <1>;\n" + FmtProp(kSource)), -EINVAL,
                 "missing port 0 in DT"},
        TreeCase{"NoSourcePort", Port("port@0", "reg = <0>;\n" + FmtProp(kSink)), -EINVAL,
                 "missing port 1 in DT"},
        TreeCase{"SinkOfTenBits", Ports(MEDIA_BUS_FMT_SRGGB10_1X10, kSource), -EINVAL,
                 "sink format in DT has no Bayer phase"},
        TreeCase{"SinkNotBayer", Ports(MEDIA_BUS_FMT_RBG888_1X24, kSource), -EINVAL,
                 "sink format in DT has no Bayer phase"}),
    vbtest::TreeCaseName);

TEST_F(Cfa, EveryProbeFailureReleasesEverything) {
  hk::ProbeFaults p = BlockProbeFaults([&] { return ProbeExample(); }, kName);
  // The helper reports a claimed region as busy.
  p.result = [](const hk::InjectedFault& f) {
    // An empty optional stands for a result that need not equal the injected error. The other
    // kinds of fault must come back unchanged.
    return f.kind == "region" ? std::nullopt : std::optional<int>(f.error);
  };
  // check_probe_faults also makes sure the registration was failed once.
  p.messages = {{"async_register", "failed to register subdev\n"}};
  auto runs = hk::check_probe_faults(p);
  // Only a lower bound, so a further step in the shared helper does not break this test.
  EXPECT_GE(runs.size(), 3u);
}

struct PhaseCase {
  u32 code;
  u32 phase;
  // GoogleTest finds this overload by argument lookup and uses it to name the parameter in a
  // failure. The code is printed in hex and the phase in decimal, as in "0x3014 phase 0".
  friend void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.code << std::dec << " phase " << c.phase;
  }
};

class CfaPhase : public Cfa, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(CfaPhase, SinkCodeSelectsThePhaseOfTheNextStart) {
  ASSERT_EQ(ProbeExample(), 0);
  auto* fh = OpenFh();
  v4l2_mbus_framefmt reply =
      SetSink(V4L2_SUBDEV_FORMAT_ACTIVE, vbtest::Format(GetParam().code, 1920, 1080), fh);
  EXPECT_EQ(reply.code, GetParam().code);
  EXPECT_EQ(Active(0).code, GetParam().code);
  // The source takes the new size, but its code stays the one from the tree.
  EXPECT_EQ(Active(1).code, kSource) << "the source code never changes";
  // A foreign bit in the control word shows that start reads, modifies and writes it: 0x10 becomes
  // 0x13.
  regs->poke(0x0000, 0x10);
  // The order is part of the check: phase, size, then control. For 1920x1080 the size word is
  // 0x04380780, with 0x0438 = 1080 above 0x0780 = 1920.
  EXPECT_EQ(Start(), (std::vector<hk::MmioAccess>{W(kBase, 0x0100, GetParam().phase),
                                                  W(kBase, 0x0020, 0x04380780),
                                                  R(kBase, 0x0000, 0x10), W(kBase, 0x0000, 0x13)}));
}

INSTANTIATE_TEST_SUITE_P(Codes, CfaPhase,
                         ::testing::Values(PhaseCase{MEDIA_BUS_FMT_SRGGB8_1X8, 0},
                                           PhaseCase{MEDIA_BUS_FMT_SGRBG8_1X8, 1},
                                           PhaseCase{MEDIA_BUS_FMT_SGBRG8_1X8, 2},
                                           PhaseCase{MEDIA_BUS_FMT_SBGGR8_1X8, 3}));

class CfaOtherCode : public Cfa, public ::testing::WithParamInterface<u32> {};

TEST_P(CfaOtherCode, KeepsTheSinkCodeButTakesTheSize) {
  ASSERT_EQ(ProbeExample(), 0);
  auto* fh = OpenFh();
  // An active sink code other than the default makes a silent fall back to the default visible,
  // since SGBRG8 has phase 2 and the default SRGGB8 phase 0.
  SetSink(V4L2_SUBDEV_FORMAT_ACTIVE, vbtest::Format(MEDIA_BUS_FMT_SGBRG8_1X8, 800, 600), fh);
  for (u32 which : {V4L2_SUBDEV_FORMAT_ACTIVE, V4L2_SUBDEV_FORMAT_TRY}) {
    SCOPED_TRACE(which);
    // The expected code differs between the two rounds. It is SGBRG8 for the active format and
    // still SRGGB8 for the try format, which the active change did not touch.
    u32 before = Stored(*fh, which, 0).code;
    v4l2_mbus_framefmt reply = SetSink(which, vbtest::Format(GetParam(), 1920, 1080), fh);
    EXPECT_EQ(reply.code, before);
    EXPECT_EQ(reply.width, 1920u);
    EXPECT_EQ(Stored(*fh, which, 0).code, before);
    EXPECT_EQ(Stored(*fh, which, 1).width, 1920u);
    EXPECT_EQ(Stored(*fh, which, 1).height, 1080u);
  }
  // The refused codes left the active sink at SGBRG8, so the start writes phase 2.
  EXPECT_EQ(Start()[0], W(kBase, 0x0100, 2));
}

// Deeper Bayer codes, YUV, RGB and 0 all lack an entry in the phase table and must behave alike.
INSTANTIATE_TEST_SUITE_P(Codes, CfaOtherCode,
                         ::testing::Values(MEDIA_BUS_FMT_SGRBG10_1X10, MEDIA_BUS_FMT_SRGGB12_1X12,
                                           MEDIA_BUS_FMT_UYVY8_1X16, MEDIA_BUS_FMT_RBG888_1X24, 0u));

TEST_F(Cfa, SinkRequestTakesOnlyCodeAndSize) {
  ASSERT_EQ(ProbeExample(), 0);
  auto* fh = OpenFh();
  v4l2_mbus_framefmt req = vbtest::Format(MEDIA_BUS_FMT_SBGGR8_1X8, 1920, 1080);
  // These three fields are not taken over. The reply must carry the stored values, which the
  // comparison with a plain vbtest::Format() shows.
  req.field = V4L2_FIELD_INTERLACED;
  req.colorspace = V4L2_COLORSPACE_RAW;
  req.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  v4l2_mbus_framefmt reply = SetSink(V4L2_SUBDEV_FORMAT_ACTIVE, req, fh);
  EXPECT_TRUE(vbtest::SameFormat(reply, vbtest::Format(MEDIA_BUS_FMT_SBGGR8_1X8, 1920, 1080)))
      << vbtest::Describe(reply);
  EXPECT_TRUE(vbtest::SameFormat(Active(1), vbtest::Format(kSource, 1920, 1080)));
}

TEST_F(Cfa, SourceFollowsTheLimitedSinkSize) {
  ASSERT_EQ(ProbeExample(), 0);
  auto* fh = OpenFh();
  // One size of a single pixel and one of 100000x100000, to try both ends of the range.
  for (auto [w, h] : {std::pair<u32, u32>{1, 1}, {100000, 100000}}) {
    v4l2_subdev_format f =
        vbtest::Request(V4L2_SUBDEV_FORMAT_ACTIVE, 0, vbtest::Format(kSink, w, h));
    v4l2_mbus_framefmt limited = Active(0);
    // The expected size comes from the helper itself, so the limits are not repeated here. This
    // has to run before SetFmt(), which overwrites f.format with the reply.
    mvip_set_format_size(&limited, &f);
    ASSERT_EQ(SetFmt(*fh, f), 0);
    EXPECT_EQ(f.format.width, limited.width);
    EXPECT_EQ(Active(1).width, limited.width);
    EXPECT_EQ(Active(1).height, limited.height);
  }
}

TEST_F(Cfa, SourceFormatCannotBeSet) {
  ASSERT_EQ(ProbeExample(), 0);
  auto* fh = OpenFh();
  for (u32 which : {V4L2_SUBDEV_FORMAT_ACTIVE, V4L2_SUBDEV_FORMAT_TRY}) {
    v4l2_mbus_framefmt before = Stored(*fh, which, 1);
    // The requested code has a Bayer phase and would be accepted on the sink, so this also shows
    // that a source request does not reach the sink format.
    v4l2_subdev_format f =
        vbtest::Request(which, 1, vbtest::Format(MEDIA_BUS_FMT_SGRBG8_1X8, 640, 480));
    ASSERT_EQ(SetFmt(*fh, f), 0);
    EXPECT_TRUE(vbtest::SameFormat(f.format, before));
    EXPECT_TRUE(vbtest::SameFormat(Stored(*fh, which, 1), before));
    EXPECT_EQ(Stored(*fh, which, 0).code, kSink);
  }
}

TEST_F(Cfa, TryFormatsLeaveTheActivePhase) {
  ASSERT_EQ(ProbeExample(), 0);
  auto* fh = OpenFh();
  SetSink(V4L2_SUBDEV_FORMAT_TRY, vbtest::Format(MEDIA_BUS_FMT_SBGGR8_1X8, 640, 480), fh);
  EXPECT_EQ(Try(*fh, 0).code, MEDIA_BUS_FMT_SBGGR8_1X8);
  EXPECT_EQ(Try(*fh, 1).width, 640u);
  EXPECT_TRUE(vbtest::SameFormat(Active(0), vbtest::Format(kSink, 1280, 720)));
  auto start = Start();
  ASSERT_GE(start.size(), 2u);
  // The start still uses the active format: phase 0 for SRGGB8 and 0x02d00500 for 1280x720, not
  // the 640x480 of the try format.
  EXPECT_EQ(start[0], W(kBase, 0x0100, 0));
  EXPECT_EQ(start[1], W(kBase, 0x0020, 0x02d00500));
}

TEST_F(Cfa, StreamStopClearsOnlyTheStartBit) {
  ASSERT_EQ(ProbeExample(), 0);
  // Bits above the two control bits must survive both calls. Start turns 0x00ff0000 into
  // 0x00ff0003, and stop then clears bit 0 only.
  regs->poke(0x0000, 0x00ff0000);
  Start();
  EXPECT_EQ(regs->reg(0x0000), 0x00ff0003u);
  hk::mmio().clear_trace();
  ASSERT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
  EXPECT_EQ(hk::mmio().trace(kBase), (std::vector<hk::MmioAccess>{R(kBase, 0, 0x00ff0003),
                                                                  W(kBase, 0, 0x00ff0002)}));
}

TEST_F(Cfa, OtherWhichIsRefused) {
  ASSERT_EQ(ProbeExample(), 0);
  ExpectOtherWhichRefused();
}

TEST_P(SleepPairs, SuspendStopsAndResumeRestores) {
  // This suite uses the shared SleepPairs fixture and not Cfa, so the model that Cfa::SetUp()
  // attaches has to be attached here.
  hk::mmio().attach<vbtest::BlockRegs>(kBase, kVersion, 0x02d00500);
  ASSERT_EQ(Probe(hk::dtb("example.dtb"), "morlek_cfa", kName), 0);
  ExpectSuspendResume(kBase);
}

INSTANTIATE_TEST_SUITE_P(Cfa, SleepPairs, vbtest::SleepPairValues(), vbtest::SleepPairName);

TEST_F(Cfa, RemoveReleasesEverything) {
  // The snapshot is taken after SetUp() and before the probe, so it includes the fixture's own
  // objects but nothing that the driver allocates.
  hk::Live before = hk::live();
  ASSERT_EQ(ProbeExample(), 0);
  Unbind();
  EXPECT_EQ(hk::live(), before);
  // Unbinding must also drop the register mapping.
  EXPECT_FALSE(hk::mmio().is_mapped(kBase));
}

}  // namespace
