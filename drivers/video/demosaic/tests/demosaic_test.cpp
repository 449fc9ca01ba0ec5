// The demosaic block: tree limits, the reset line through probe and stream
// stop, independent pad formats with code replacement, and the registers
// programmed at stream start.
#include <hk/hk.h>
#include <hk/power.h>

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

using vbtest::R;
using vbtest::TreeCase;
using vbtest::W;

// Tests the demosaic driver from the outside: each test binds it to a device tree, either the
// example or one built from text, and then calls its subdevice operations. Results are judged by
// the returned formats, the log, the history of the reset line and the trace of register accesses.
// The fixture's helpers wrap the recurring steps, above all a stream start whose writes are
// compared in order with an expected list. Parameterised suites cover the tree limits, the size
// clamping and the code replacement on each pad.
constexpr uint64_t kBase = 0xa0030000;
constexpr const char* kName = "a0030000.demosaic";

// The last string supplies the gpio0 node that kReset refers to; without it the reset line of the
// built trees would point nowhere.
const vbtest::Block kBlock{"demosaic@a0030000", "mrlk,v-demosaic", "0xa0030000 0x10000",
                           "gpio0: gpio { gpio-controller; #gpio-cells = <2>; };\n"};

// The two ports the driver accepts, numbered 0 and 1. PortRegAboveOne appends a third one to this
// text.
const std::string kPorts = "port@0 { reg = <0>; };\nport@1 { reg = <1>; };\n";

// Builds the limit properties of a tree. An empty argument leaves its property out altogether, so
// Limits("1920", "") gives a tree with a width limit and no height limit.
std::string Limits(const std::string& width, const std::string& height) {
  std::string s;
  if (!width.empty())
    s += "mrlk,max-width = <" + width + ">;\n";
  if (!height.empty())
    s += "mrlk,max-height = <" + height + ">;\n";
  return s;
}

const std::string kReset = "reset-gpios = <&gpio0 81 0>;\n";

// Fixture shared by all suites below. Probing is left to the test body, so a test can inject a
// fault or pick a tree beforehand; Start() and SetActive() need a successful probe first.
class Demosaic : public vbtest::BlockTest {
 protected:
  int ProbeExample() { return Probe(hk::dtb("example.dtb"), "morlek_demosaic", kName); }
  int ProbeSource(const std::string& src) { return ProbeText(src, "morlek_demosaic", kName); }
  std::vector<int> Resets() { return hk::gpio_history(kName, "reset"); }

  // The registers written by one stream start, in order.
  std::vector<hk::MmioAccess> Start() {
    // Dropping earlier accesses leaves just those of this start in the returned trace.
    hk::mmio().clear_trace();
    EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);
    return hk::mmio().trace(kBase);
  }
  // The offsets and the start value are spelled out as numbers, so a changed register definition
  // in the driver shows up as a mismatch. The order counts too: size, phase, then start.
  static std::vector<hk::MmioAccess> StartWrites(u32 width, u32 height, u32 phase) {
    return {W(kBase, 0x0010, width), W(kBase, 0x0018, height), W(kBase, 0x0028, phase),
            W(kBase, 0x0000, 0x81)};
  }
  // Sets the active format of a pad. The reply receives the request structure after the call, that
  // is, with the size and code the driver really stored.
  int SetActive(unsigned pad, const v4l2_mbus_framefmt& f, v4l2_mbus_framefmt* reply = nullptr) {
    v4l2_subdev_format r = vbtest::Request(V4L2_SUBDEV_FORMAT_ACTIVE, pad, f);
    int ret = SetFmt(*OpenFh(), r);
    if (reply)
      *reply = r.format;
    return ret;
  }
};

// Checks everything a successful probe leaves behind: the reset history, the entity and its pads,
// the registration and the default formats.
TEST_F(Demosaic, ProbeHoldsTheBlockInResetUntilItIsMapped) {
  ASSERT_EQ(ProbeExample(), 0) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "Morlek Video Demosaic Probe Successful", kName))
      << hk::log().dump();
  // A probe that succeeds has to be quiet at error level, not just return 0.
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u);

  // Requested in reset and released once (that the request comes before
  // the mapping shows in FailedMappingIsAnIOErrorAndKeepsTheBlockInReset).
  EXPECT_EQ(Resets(), (std::vector<int>{1, 0}));
  // The value 0 means that reset is released, matching the last entry of the history above.
  EXPECT_EQ(hk::gpio_value(&pdev()->dev, "reset"), 0);
  // The block has no version register: the probe touches no register.
  EXPECT_TRUE(hk::mmio().trace(kBase).empty()) << vbtest::Dump(hk::mmio().trace(kBase));

  v4l2_subdev* s = sd();
  vbtest::ExpectEntityFunction(s, MEDIA_ENT_F_PROC_VIDEO_PIXEL_ENC_CONV);
  EXPECT_STREQ(s->name, kName);
  EXPECT_TRUE(s->flags & V4L2_SUBDEV_FL_HAS_DEVNODE);
  ASSERT_EQ(s->entity.num_pads, 2u);
  EXPECT_EQ(s->entity.pads[0].flags, MEDIA_PAD_FL_SINK);
  EXPECT_EQ(s->entity.pads[1].flags, MEDIA_PAD_FL_SOURCE);
  EXPECT_EQ(s->entity.ops->link_validate, &v4l2_subdev_link_validate);
  EXPECT_EQ(s->ctrl_handler, nullptr);
  EXPECT_TRUE(vbtest::AsyncRegistered(s));
  vbtest::ExpectHelperEnumerations(s, false);  // the tree's limits
  // The driver sets no power-management operations, although the shared helper offers suspend and
  // resume functions to its users.
  EXPECT_EQ(hk::pm_call(&pdev()->dev, "suspend"), -ENOSYS) << "no power-management hooks";
  EXPECT_EQ(hk::module_info("morlek_demosaic", "description"),
            std::vector<std::string>{"Morlek Demosaic IP Driver"});

  // Both pads start at 1280x720, Bayer RGGB in and RBG out.
  EXPECT_TRUE(vbtest::SameFormat(Active(0), vbtest::Format(MEDIA_BUS_FMT_SRGGB8_1X8, 1280, 720)));
  EXPECT_TRUE(vbtest::SameFormat(Active(1), vbtest::Format(MEDIA_BUS_FMT_RBG888_1X24, 1280, 720)));
  // A fresh handle takes its try formats from the defaults, which equal the active formats as long
  // as nobody has set one.
  auto* fh = OpenFh();
  EXPECT_TRUE(vbtest::SameFormat(Try(*fh, 0), Active(0)));
  EXPECT_TRUE(vbtest::SameFormat(Try(*fh, 1), Active(1)));
  // And the first start programs phase 0.
  EXPECT_EQ(Start(), StartWrites(1280, 720, 0));
}

// One case is one tree, with the expected probe result and, for a refusal, the expected message.
class DemosaicTree : public Demosaic, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(DemosaicTree, BindsOrRefusesWithItsMessage) {
  ExpectBindsOrRefuses(kBlock, GetParam(), "morlek_demosaic", kName, kBase);
}

// The limits are tried on both sides of each bound: 4320 and 64 pass as heights while 4321 and 63
// fail, and 8192 and 64 pass as widths while 8193 and 63 fail. A refusal case breaks one thing and
// keeps the rest valid, apart from NeitherLimit, which pins down the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Trees, DemosaicTree,
    ::testing::Values(TreeCase{"LargestLimits", kPorts, 0, "", Limits("8192", "4320") + kReset},
                      TreeCase{"SmallestLimits", kPorts, 0, "", Limits("64", "64") + kReset},
                      // (the probe reads no port; the binding wants both)
                      TreeCase{"NoPorts", hk::kBeyondBinding, 0, "",
                               Limits("1920", "1080") + kReset},
                      TreeCase{"NoHeight", kPorts, -EINVAL, "missing mrlk,max-height property!",
                               Limits("1920", "") + kReset},
                      TreeCase{"HeightTooLarge", kPorts, -EINVAL, "Invalid height in dt",
                               Limits("1920", "4321") + kReset},
                      TreeCase{"HeightTooSmall", kPorts, -EINVAL, "Invalid height in dt",
                               Limits("1920", "63") + kReset},
                      // The height is checked first.
                      TreeCase{"NeitherLimit", kPorts, -EINVAL, "missing mrlk,max-height property!",
                               kReset},
                      TreeCase{"NoWidth", kPorts, -EINVAL, "missing mrlk,max-width property!",
                               Limits("", "1080") + kReset},
                      TreeCase{"WidthTooLarge", kPorts, -EINVAL, "Invalid width in dt",
                               Limits("8193", "1080") + kReset},
                      TreeCase{"WidthTooSmall", kPorts, -EINVAL, "Invalid width in dt",
                               Limits("63", "1080") + kReset},
                      TreeCase{"PortWithoutReg", "port@0 { reg = <0>; };\nport@1 { };\n", -EINVAL,
                               "No reg in DT", Limits("1920", "1080") + kReset},
                      TreeCase{"PortRegAboveOne", kPorts + "port@2 { reg = <2>; };\n", -EINVAL,
                               "Invalid reg in DT", Limits("1920", "1080") + kReset},
                      TreeCase{"NoResetLine", kPorts, -ENOENT, "Reset GPIO not setup in DT",
                               Limits("1920", "1080")}),
    vbtest::TreeCaseName);

// With the reset line deferred, the probe has to pass the code on unchanged, log no error and stop
// before it maps the registers.
TEST_F(Demosaic, ResetLineThatIsNotReadyDefersSilently) {
  hk::faults().fail("gpio", 1, -EPROBE_DEFER);
  EXPECT_EQ(ProbeExample(), -EPROBE_DEFER);
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();
  EXPECT_FALSE(hk::mmio().is_mapped(kBase));
}

// The helper fails with -ENOMEM, but the probe reports -EIO for any helper failure.
TEST_F(Demosaic, FailedMappingIsAnIOErrorAndKeepsTheBlockInReset) {
  hk::faults().fail("ioremap", 1, -ENOMEM);
  EXPECT_EQ(ProbeExample(), -EIO);
  // The single 1 comes from requesting the line. A second entry would mean that reset was released
  // although the registers could not be reached.
  EXPECT_EQ(Resets(), (std::vector<int>{1})) << "never released";
  EXPECT_EQ(hk::power_resources_held(&pdev()->dev), 0);
}

// Runs the probe with injected faults and compares each result with the one expected for that
// fault. Errors from the region request and the mapping are turned into -EIO by the probe; others,
// such as those of the reset line, come back as they were injected.
TEST_F(Demosaic, EveryProbeFailureReleasesEverything) {
  hk::ProbeFaults p = BlockProbeFaults([&] { return ProbeExample(); }, kName);
  // Whatever fails in the helper is reported as -EIO.
  p.result = [](const hk::InjectedFault& f) {
    return f.kind == "ioremap" || f.kind == "region" ? -EIO : f.error;
  };
  // check_probe_faults also makes sure the registration was failed once.
  p.messages = {{"async_register", "failed to register subdev"}};
  auto runs = hk::check_probe_faults(p);
  // The probe has at least four steps that can fail: getting the reset line, claiming the region,
  // mapping it and registering the subdevice. Fewer runs would mean that some step is no longer
  // exercised.
  EXPECT_GE(runs.size(), 4u);
}

// A requested size and the size expected after clamping.
struct SizeCase {
  u32 width, height;
  u32 want_width, want_height;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }
};

class DemosaicSize : public Demosaic, public ::testing::WithParamInterface<SizeCase> {};

// The example limits the block to 3840x2160.
TEST_P(DemosaicSize, IsClampedToTheTreeLimits) {
  ASSERT_EQ(ProbeExample(), 0);
  const SizeCase& c = GetParam();
  // Both pads go through the same clamp, so each case is run on the sink and on the source.
  for (unsigned pad = 0; pad < 2; pad++) {
    SCOPED_TRACE(pad);
    v4l2_mbus_framefmt reply;
    // The pad's current code is sent along, so the size is the only thing the driver may have to
    // adjust.
    ASSERT_EQ(SetActive(pad, vbtest::Format(Active(pad).code, c.width, c.height), &reply), 0);
    EXPECT_EQ(reply.width, c.want_width);
    EXPECT_EQ(reply.height, c.want_height);
    EXPECT_EQ(Active(pad).width, c.want_width);
  }
}

// The example's bounds are met exactly, missed by one and missed by far. A size of 0x0 becomes
// 64x64, and 3841x2161 becomes 3840x2160. The last case has the top bit set in both values:
// compared as signed numbers they would be negative and come out as 64.
INSTANTIATE_TEST_SUITE_P(Sizes, DemosaicSize,
                         ::testing::Values(SizeCase{10, 10, 64, 64}, SizeCase{0, 0, 64, 64},
                                           SizeCase{64, 64, 64, 64},
                                           SizeCase{1920, 1080, 1920, 1080},
                                           SizeCase{3840, 2160, 3840, 2160},
                                           SizeCase{3841, 2161, 3840, 2160},
                                           // Compared unsigned: no wrap to small.
                                           SizeCase{0xffffffff, 0x80000000, 3840, 2160}));

// The requested size and code are both valid here, so the reply must equal the request in full.
// The other fields are set to values that differ from the defaults, which shows that the driver
// copies them instead of restoring its own.
TEST_F(Demosaic, FormatIsTakenAsRequestedApartFromSizeAndCode) {
  ASSERT_EQ(ProbeExample(), 0);
  v4l2_mbus_framefmt req = vbtest::Format(MEDIA_BUS_FMT_SGBRG12_1X12, 800, 600);
  req.field = V4L2_FIELD_INTERLACED;
  req.colorspace = V4L2_COLORSPACE_RAW;
  req.ycbcr_enc = V4L2_YCBCR_ENC_601;
  req.quantization = V4L2_QUANTIZATION_FULL_RANGE;
  req.xfer_func = V4L2_XFER_FUNC_NONE;
  v4l2_mbus_framefmt reply;
  ASSERT_EQ(SetActive(0, req, &reply), 0);
  EXPECT_TRUE(vbtest::SameFormat(reply, req)) << vbtest::Describe(reply);
  EXPECT_TRUE(vbtest::SameFormat(Active(0), req));
}

// A requested code, the code expected to be stored and the phase the next start should program.
// The source suite does not check the phase and leaves it at 0.
struct CodeCase {
  u32 code;
  u32 stored;
  u32 phase;
  friend void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.code << " -> 0x" << c.stored << std::dec << " phase " << c.phase;
  }
};

class DemosaicSinkCode : public Demosaic, public ::testing::WithParamInterface<CodeCase> {};

// Checks the whole way from a sink code to the phase register: the stored code, the reported code
// and the writes of the next start.
TEST_P(DemosaicSinkCode, SelectsThePhaseOfTheNextStart) {
  ASSERT_EQ(ProbeExample(), 0);
  // From a phase other than the expected one, so that a stale phase shows.
  ASSERT_EQ(SetActive(0, vbtest::Format(GetParam().phase == 3 ? MEDIA_BUS_FMT_SGRBG8_1X8
                                                              : MEDIA_BUS_FMT_SBGGR8_1X8,
                                        1920, 1080)),
            0);
  v4l2_mbus_framefmt reply;
  ASSERT_EQ(SetActive(0, vbtest::Format(GetParam().code, 1920, 1080), &reply), 0);
  EXPECT_EQ(reply.code, GetParam().stored);
  EXPECT_EQ(Active(0).code, GetParam().stored);
  EXPECT_EQ(Start(), StartWrites(1920, 1080, GetParam().phase));
}

// All sixteen accepted codes, four depths for each of the four phases, followed by codes that must
// be replaced. SBGGR14 is the telling one: it is a Bayer code, but its depth is not in the
// driver's table, so it becomes SRGGB8 and its phase 0 instead of 3.
INSTANTIATE_TEST_SUITE_P(
    Codes, DemosaicSinkCode,
    ::testing::Values(CodeCase{MEDIA_BUS_FMT_SRGGB8_1X8, MEDIA_BUS_FMT_SRGGB8_1X8, 0},
                      CodeCase{MEDIA_BUS_FMT_SRGGB10_1X10, MEDIA_BUS_FMT_SRGGB10_1X10, 0},
                      CodeCase{MEDIA_BUS_FMT_SRGGB12_1X12, MEDIA_BUS_FMT_SRGGB12_1X12, 0},
                      CodeCase{MEDIA_BUS_FMT_SRGGB16_1X16, MEDIA_BUS_FMT_SRGGB16_1X16, 0},
                      CodeCase{MEDIA_BUS_FMT_SGRBG8_1X8, MEDIA_BUS_FMT_SGRBG8_1X8, 1},
                      CodeCase{MEDIA_BUS_FMT_SGRBG10_1X10, MEDIA_BUS_FMT_SGRBG10_1X10, 1},
                      CodeCase{MEDIA_BUS_FMT_SGRBG12_1X12, MEDIA_BUS_FMT_SGRBG12_1X12, 1},
                      CodeCase{MEDIA_BUS_FMT_SGRBG16_1X16, MEDIA_BUS_FMT_SGRBG16_1X16, 1},
                      CodeCase{MEDIA_BUS_FMT_SGBRG8_1X8, MEDIA_BUS_FMT_SGBRG8_1X8, 2},
                      CodeCase{MEDIA_BUS_FMT_SGBRG10_1X10, MEDIA_BUS_FMT_SGBRG10_1X10, 2},
                      CodeCase{MEDIA_BUS_FMT_SGBRG12_1X12, MEDIA_BUS_FMT_SGBRG12_1X12, 2},
                      CodeCase{MEDIA_BUS_FMT_SGBRG16_1X16, MEDIA_BUS_FMT_SGBRG16_1X16, 2},
                      CodeCase{MEDIA_BUS_FMT_SBGGR8_1X8, MEDIA_BUS_FMT_SBGGR8_1X8, 3},
                      CodeCase{MEDIA_BUS_FMT_SBGGR10_1X10, MEDIA_BUS_FMT_SBGGR10_1X10, 3},
                      CodeCase{MEDIA_BUS_FMT_SBGGR12_1X12, MEDIA_BUS_FMT_SBGGR12_1X12, 3},
                      CodeCase{MEDIA_BUS_FMT_SBGGR16_1X16, MEDIA_BUS_FMT_SBGGR16_1X16, 3},
                      // Anything else becomes 8-bit RGGB.
                      CodeCase{MEDIA_BUS_FMT_UYVY8_1X16, MEDIA_BUS_FMT_SRGGB8_1X8, 0},
                      CodeCase{MEDIA_BUS_FMT_SBGGR14_1X14, MEDIA_BUS_FMT_SRGGB8_1X8, 0},
                      CodeCase{MEDIA_BUS_FMT_RBG888_1X24, MEDIA_BUS_FMT_SRGGB8_1X8, 0},
                      CodeCase{0, MEDIA_BUS_FMT_SRGGB8_1X8, 0}));

class DemosaicSourceCode : public Demosaic, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(DemosaicSourceCode, KeepsTheOutputCodesAndReplacesOthers) {
  ASSERT_EQ(ProbeExample(), 0);
  v4l2_mbus_framefmt reply;
  ASSERT_EQ(SetActive(1, vbtest::Format(GetParam().code, 1280, 720), &reply), 0);
  EXPECT_EQ(reply.code, GetParam().stored);
  EXPECT_EQ(Active(1).code, GetParam().stored);
  // Guards the independence of the pads: replacing a source code must not touch the sink code,
  // which is still the default.
  EXPECT_EQ(Active(0).code, MEDIA_BUS_FMT_SRGGB8_1X8) << "the sink does not follow";
}

// The three board codes are given as numbers because their names are private to the driver. 0x1103
// lies just past them and is replaced, as are RGB888, which differs from RBG888 in component order
// only, and a Bayer code.
INSTANTIATE_TEST_SUITE_P(
    Codes, DemosaicSourceCode,
    ::testing::Values(CodeCase{MEDIA_BUS_FMT_RBG888_1X24, MEDIA_BUS_FMT_RBG888_1X24, 0},
                      CodeCase{0x1100, 0x1100, 0}, CodeCase{0x1101, 0x1101, 0},
                      CodeCase{0x1102, 0x1102, 0},
                      CodeCase{MEDIA_BUS_FMT_RGB888_1X24, MEDIA_BUS_FMT_RBG888_1X24, 0},
                      CodeCase{0x1103, MEDIA_BUS_FMT_RBG888_1X24, 0},
                      CodeCase{MEDIA_BUS_FMT_SRGGB8_1X8, MEDIA_BUS_FMT_RBG888_1X24, 0}));

// The active sink is set to phase 1 and the try format to a code of phase 3. If a try request
// leaked into the shared phase, the start would program 3.
TEST_F(Demosaic, TryFormatsLeaveThePhaseAndTheActiveFormats) {
  ASSERT_EQ(ProbeExample(), 0);
  ASSERT_EQ(SetActive(0, vbtest::Format(MEDIA_BUS_FMT_SGRBG10_1X10, 1920, 1080)), 0);
  auto* fh = OpenFh();
  v4l2_subdev_format t =
      vbtest::Request(V4L2_SUBDEV_FORMAT_TRY, 0, vbtest::Format(MEDIA_BUS_FMT_SBGGR8_1X8, 640, 480));
  ASSERT_EQ(SetFmt(*fh, t), 0);
  EXPECT_EQ(Try(*fh, 0).code, MEDIA_BUS_FMT_SBGGR8_1X8);
  EXPECT_EQ(Try(*fh, 0).width, 640u);
  EXPECT_EQ(Active(0).code, MEDIA_BUS_FMT_SGRBG10_1X10);
  // Size and phase both come from the active format, 1920x1080 and 1, not from the 640x480 try
  // format.
  EXPECT_EQ(Start(), StartWrites(1920, 1080, 1));
  // Another handle still starts at the defaults.
  EXPECT_TRUE(vbtest::SameFormat(Try(*OpenFh(), 0),
                                 vbtest::Format(MEDIA_BUS_FMT_SRGGB8_1X8, 1280, 720)));
}

// Sets one pad after the other to different sizes and checks each time that the other pad has kept
// its own.
TEST_F(Demosaic, PadSizesAreIndependent) {
  ASSERT_EQ(ProbeExample(), 0);
  ASSERT_EQ(SetActive(0, vbtest::Format(MEDIA_BUS_FMT_SRGGB8_1X8, 1920, 1080)), 0);
  EXPECT_EQ(Active(1).width, 1280u);
  EXPECT_EQ(Active(1).height, 720u);
  ASSERT_EQ(SetActive(1, vbtest::Format(MEDIA_BUS_FMT_RBG888_1X24, 640, 480)), 0);
  EXPECT_EQ(Active(0).width, 1920u);
  // Only the sink size is programmed.
  EXPECT_EQ(Start(), StartWrites(1920, 1080, 0));
}

// Covers a full cycle of start, stop and second start, with no format call in between.
TEST_F(Demosaic, StreamStopPulsesResetAndStartProgramsAgain) {
  ASSERT_EQ(ProbeExample(), 0);
  ASSERT_EQ(SetActive(0, vbtest::Format(MEDIA_BUS_FMT_SGBRG8_1X8, 800, 600)), 0);
  EXPECT_EQ(Start(), StartWrites(800, 600, 2));

  hk::mmio().clear_trace();
  ASSERT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
  // The first pair comes from the probe, the second from the stop. The start in between adds
  // nothing, because starting does not move the reset line.
  EXPECT_EQ(Resets(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_TRUE(hk::mmio().trace(kBase).empty()) << vbtest::Dump(hk::mmio().trace(kBase));
  // No delay between the two edges.
  EXPECT_TRUE(hk::clock().sleeps().empty());

  // The reset pulse does not affect the formats and the phase kept by the driver, so the second
  // start writes the same four values as the first.
  EXPECT_EQ(Start(), StartWrites(800, 600, 2));
}

// A selector that is neither try nor active has no stored format behind it, so the driver answers
// with -EINVAL.
TEST_F(Demosaic, OtherWhichIsRefused) {
  ASSERT_EQ(ProbeExample(), 0);
  ExpectOtherWhichRefused();
}

TEST_F(Demosaic, RemoveReleasesEverything) {
  // The snapshot is taken before the probe, so anything that the probe acquires and the removal
  // forgets shows up as a difference.
  hk::Live before = hk::live();
  ASSERT_EQ(ProbeExample(), 0);
  Unbind();
  EXPECT_EQ(hk::live(), before);
  EXPECT_FALSE(hk::mmio().is_mapped(kBase));
}

}  // namespace
