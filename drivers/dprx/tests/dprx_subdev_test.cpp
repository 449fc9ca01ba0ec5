// The sub-device operations: input status, streaming, codes, formats,
// timings and their capabilities, event subscriptions.
#include <cstring>
#include <ostream>

#include <hk/events.h>
#include <hk/v4l2.h>

#include "dprx_rig.h"

extern "C" {
#include <linux/v4l2-dv-timings.h>
#include <media/v4l2-event.h>
}

namespace dprx_test {
namespace {

using ::testing::ElementsAre;

// Brings the receiver up from the example tree before each test body, with no stream described
// yet, so a test starts unlocked and calls describe_stream() itself when it needs a signal.
class Subdev : public DprxTest {
 protected:
  void SetUp() override {
    DprxTest::SetUp();
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use sd()
    // without checking the probe again.
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
  }

  int query(v4l2_dv_timings* t) { return v4l2_subdev_call(sd(), video, query_dv_timings, t); }
};

// The format the handler publishes for the rig's default stream.
v4l2_mbus_framefmt default_stream_format() {
  // The callers compare with memcmp over the whole struct, so the fields left at zero here, the
  // reserved ones included, are expected to be zero in the driver's answer too.
  v4l2_mbus_framefmt f{};
  // The example tree configures 10 bits per component, but the default stream arrives with 8
  // (misc0 0x22). The published code follows the received depth, not the configured one.
  f.code = MEDIA_BUS_FMT_UYVY8_1X16;
  f.width = 1920;
  f.height = 1080;
  f.field = V4L2_FIELD_NONE;
  f.colorspace = V4L2_COLORSPACE_REC709;
  return f;
}

TEST_F(Subdev, InputStatusFollowsTheStream) {
  u32 status = 0;
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  // 0x10002 is V4L2_IN_ST_NO_SIGNAL (0x2) with V4L2_IN_ST_NO_SYNC (0x10000), the pair the last
  // check spells by name. As status starts at 0, the driver must have written it.
  EXPECT_EQ(status, 0x10002u);
  describe_stream({});
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  EXPECT_EQ(status, 0u);
  core_->raise(MDPRXSS_INTR_STREAM_LOST);
  // raise() only latches the bit in the core model; the driver learns of the loss when interrupt()
  // runs its handlers.
  interrupt();
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  EXPECT_EQ(status, V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);
}

// Streaming is bookkeeping: on needs a stream, off always works, the core
// is not touched, and losing the stream does not clear it.
TEST_F(Subdev, StreamOnNeedsAStream) {
  // The probe leaves register accesses on the timeline. Clearing it lets the empty-trace check
  // below cover just the two s_stream calls.
  hk::timeline().clear();
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), -EINVAL);
  EXPECT_FALSE(streaming());
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
  EXPECT_TRUE(trace().empty());
  describe_stream({});
  hk::timeline().clear();
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);
  EXPECT_TRUE(streaming());
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 2), 0);  // any non-zero is on
  EXPECT_TRUE(streaming());
  core_->raise(MDPRXSS_INTR_STREAM_LOST);
  interrupt();
  EXPECT_TRUE(streaming());
  EXPECT_FALSE(locked());
  hk::timeline().clear();
  // Turning on succeeds without a stream here because the streaming bit survived the loss. Once it
  // has been turned off, the same call is refused again, as the last s_stream call shows.
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);  // already on
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
  EXPECT_FALSE(streaming());
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), -EINVAL);
  EXPECT_TRUE(trace().empty());
}

// Three codes of the configured depth; the received depth does not change
// the list.
struct DepthCase {
  uint32_t bpc;
  // The expected codes in the order of their enumeration index; the comparison with mbus_codes()
  // is order-sensitive.
  std::vector<uint32_t> codes;
};
// GoogleTest finds this by argument-dependent lookup and prints the depth in its messages instead
// of the raw bytes of the struct.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.bpc; }

// Derives from DprxTest and not from Subdev, because the depth is a device-tree property: it has
// to be set before bring_up(), which Subdev::SetUp() would already have called with the example
// tree.
class SubdevCodes : public DprxTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(SubdevCodes, FollowTheConfiguredDepth) {
  const DepthCase& c = GetParam();
  std::string props = kExampleProps;
  std::string from = "mrlk,bpc = <10>;";
  // The text in `from` must occur in kExampleProps exactly as written. Otherwise find() gives npos
  // and replace() throws std::out_of_range. For a depth of 10 the replacement equals the original
  // text.
  props.replace(props.find(from), from.size(), "mrlk,bpc = <" + std::to_string(c.bpc) + ">;");
  ASSERT_EQ(bring_up(board_dts(props)), 0) << hk::log().dump();
  EXPECT_EQ(mbus_codes(), c.codes);
  v4l2_subdev_mbus_code_enum past{};
  past.index = 3;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_mbus_code, nullptr, &past), -EINVAL);
  v4l2_subdev_mbus_code_enum other{};
  other.pad = 1;
  EXPECT_EQ(sd()->ops->pad->enum_mbus_code(sd(), nullptr, &other), -EINVAL);

  // Whichever depth is configured, one of these two received depths differs from it, so a list
  // that followed the stream would fail in both instances.
  for (uint32_t misc0 : {0x22u, 0x44u}) {  // 8 and 10 bits per component
    SCOPED_TRACE(misc0);
    Stream s;
    s.misc0 = misc0;
    describe_stream(s);
    EXPECT_EQ(mbus_codes(), c.codes);
  }
}

INSTANTIATE_TEST_SUITE_P(Bpc, SubdevCodes,
                         ::testing::Values(DepthCase{8, {0x200f, 0x2024, 0x100e}},
                                           DepthCase{10, {0x201a, 0x2102, 0x1100}}),
                         [](const auto& info) { return "Bpc" + std::to_string(info.param.bpc); });

// Formats need a stream; set returns the active format unchanged. One
// instance gets, the other sets.
class SubdevFormats : public Subdev, public ::testing::WithParamInterface<bool> {
 protected:
  // Picks the operation by the test parameter and calls it straight through the ops table, so the
  // result is the driver's own and not that of a check in the v4l2_subdev_call wrappers.
  int call(v4l2_subdev_pad_config* cfg, v4l2_subdev_format* f) {
    return GetParam() ? sd()->ops->pad->set_fmt(sd(), cfg, f) : sd()->ops->pad->get_fmt(sd(), cfg, f);
  }
};

TEST_P(SubdevFormats, AreTheReceivedOnes) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  for (u32 which : {V4L2_SUBDEV_FORMAT_TRY, V4L2_SUBDEV_FORMAT_ACTIVE}) {
    SCOPED_TRACE(which);
    // Cleared in each round, so the message found below must come from this round's call and not
    // from the one before.
    hk::log().clear();
    v4l2_subdev_format f{};
    f.which = which;
    EXPECT_EQ(call(fh.cfg(), &f), -EINVAL);
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Video not locked!\n", kDevice));
  }

  describe_stream({});
  // Marks the node's try format with values that neither the stream (1920 wide) nor the requests
  // below (1234 and 99) use, so each answer shows which source it came from.
  fh.try_fmt(0).width = 640;
  fh.try_fmt(0).code = MEDIA_BUS_FMT_RBG888_1X24;
  const v4l2_mbus_framefmt want = default_stream_format();

  v4l2_subdev_format f{};
  f.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  // The request differs from the received format on purpose: the full comparison passes only if
  // the call overwrites what the caller passed in.
  f.format.width = 1234;
  f.format.code = MEDIA_BUS_FMT_VUY8_1X24;
  EXPECT_EQ(call(fh.cfg(), &f), 0);
  EXPECT_EQ(memcmp(&f.format, &want, sizeof(want)), 0);

  v4l2_subdev_format t{};
  t.which = V4L2_SUBDEV_FORMAT_TRY;
  // The answer must be the 640 stored in the node, not this 99. For the set instance that also
  // shows that the requested width is not taken over.
  t.format.width = 99;
  EXPECT_EQ(call(fh.cfg(), &t), 0);
  EXPECT_EQ(t.format.width, 640u);
  EXPECT_EQ(t.format.code, static_cast<u32>(MEDIA_BUS_FMT_RBG888_1X24));

  v4l2_subdev_format bad{};
  // TRY is 0 and ACTIVE is 1, so 2 names neither. Both instances use get_fmt for this check.
  bad.which = 2;
  EXPECT_EQ(sd()->ops->pad->get_fmt(sd(), fh.cfg(), &bad), -EINVAL);
  // Nothing was changed.
  v4l2_mbus_framefmt now = active_format();
  EXPECT_EQ(memcmp(&now, &want, sizeof(want)), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, SubdevFormats, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Set" : "Get"); });

// init_cfg: a new node's try format is the active one, whether a stream
// is described or not; a try request on a node opened while a stream is
// locked answers that stream's format.
TEST_F(Subdev, ANewNodeStartsFromTheActiveFormat) {
  // A stream of 800 x 600, then lost: no stream is described, and the
  // format is still that stream's.
  Stream svga;
  // A size other than the default 1920 x 1080, so the try format below can be traced to this lost
  // stream and not to a default.
  svga.width = 800;
  svga.height = 600;
  describe_stream(svga);
  core_->raise(MDPRXSS_INTR_STREAM_LOST);
  interrupt();
  ASSERT_FALSE(locked());
  {
    // This node is closed at the end of the block. The later part opens its own while the next
    // stream is locked, since a node takes its try format when it is opened.
    hk::SubdevFh fh(sd());
    EXPECT_EQ(fh.try_fmt(0).width, 800u);
    EXPECT_EQ(fh.try_fmt(0).height, 600u);
  }
  describe_stream({});
  v4l2_subdev_pad_config cfg{};
  // A stale width that init_cfg has to replace; the comparison below covers the whole format.
  cfg.try_fmt.width = 77;
  EXPECT_EQ(sd()->ops->pad->init_cfg(sd(), &cfg), 0);
  v4l2_mbus_framefmt active = active_format();
  EXPECT_EQ(memcmp(&cfg.try_fmt, &active, sizeof(cfg.try_fmt)), 0);

  hk::SubdevFh fh(sd());
  for (auto set : {false, true}) {
    SCOPED_TRACE(set ? "set" : "get");
    v4l2_mbus_framefmt f{};
    // Neither call may echo this width: get and set both answer 1920, the try format the node was
    // given when it was opened.
    f.width = 640;
    int ret = set ? hk::set_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_TRY, &f, &fh)
                  : hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_TRY, &f, &fh);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(f.code, static_cast<u32>(MEDIA_BUS_FMT_UYVY8_1X16));
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.field, static_cast<u32>(V4L2_FIELD_NONE));
    EXPECT_EQ(f.colorspace, static_cast<u32>(V4L2_COLORSPACE_REC709));
  }
}

// The 22 timings, in table order.
struct Timing {
  // What a lookup matches: the active size and the frame rate. An interlaced row has its field
  // height here, so the 1920 x 1080 interlaced entry has key_h 540 and height 1080.
  uint32_t key_w, key_h, key_fps;
  uint32_t width, height, interlaced;
  // In each row this equals the full line length times the full frame height times key_fps. For
  // 1080p60: (1920 + 88 + 44 + 148) x (1080 + 4 + 5 + 36) x 60 = 2200 x 1125 x 60 = 148500000.
  // Interlaced rows add both fields' blanking to the frame height.
  uint64_t pclk;
  uint32_t hfp, hs, hbp, vfp, vs, vbp, ivfp, ivs, ivbp, std, flags, vic, hvic;
};
// Position matters: a row's index is its expected enumeration index. Adding or moving rows also
// means changing the range of the Table suite, the end index in EnumerationEndsWithTheTable and
// the rows that ReceivedStreamsFindTheirTiming picks by number.
const Timing kTimings[] = {
    {1280, 720, 25, 1280, 720, 0, 74250000, 2420, 40, 220, 5, 5, 20, 0, 0, 0, 1, 0x90, 61, 0},
    {1280, 720, 30, 1280, 720, 0, 74250000, 1760, 40, 220, 5, 5, 20, 0, 0, 0, 1, 0x92, 62, 0},
    {1280, 720, 50, 1280, 720, 0, 74250000, 440, 40, 220, 5, 5, 20, 0, 0, 0, 1, 0x90, 19, 0},
    {1280, 720, 60, 1280, 720, 0, 74250000, 110, 40, 220, 5, 5, 20, 0, 0, 0, 1, 0x92, 4, 0},
    {1920, 1080, 25, 1920, 1080, 0, 74250000, 528, 44, 148, 4, 5, 36, 0, 0, 0, 1, 0x90, 33, 0},
    {1920, 1080, 30, 1920, 1080, 0, 74250000, 88, 44, 148, 4, 5, 36, 0, 0, 0, 1, 0x92, 34, 0},
    {1920, 1080, 50, 1920, 1080, 0, 148500000, 528, 44, 148, 4, 5, 36, 0, 0, 0, 1, 0x90, 31, 0},
    {1920, 1080, 60, 1920, 1080, 0, 148500000, 88, 44, 148, 4, 5, 36, 0, 0, 0, 3, 0x92, 16, 0},
    {1920, 540, 25, 1920, 1080, 1, 74250000, 528, 44, 148, 2, 5, 15, 2, 5, 16, 1, 0x98, 20, 0},
    {1920, 540, 30, 1920, 1080, 1, 74250000, 88, 44, 148, 2, 5, 15, 2, 5, 16, 1, 0x9a, 5, 0},
    {3840, 2160, 30, 3840, 2160, 0, 297000000, 176, 88, 296, 8, 10, 72, 0, 0, 0, 1, 0x192, 95, 1},
    {3840, 2160, 50, 3840, 2160, 0, 594000000, 1056, 88, 296, 8, 10, 72, 0, 0, 0, 1, 0x90, 96, 0},
    {3840, 2160, 60, 3840, 2160, 0, 594000000, 176, 88, 296, 8, 10, 72, 0, 0, 0, 1, 0x92, 97, 0},
    {4096, 2160, 25, 4096, 2160, 0, 297000000, 968, 88, 128, 8, 10, 72, 0, 0, 0, 1, 0x90, 99, 0},
    {4096, 2160, 30, 4096, 2160, 0, 297000000, 88, 88, 128, 8, 10, 72, 0, 0, 0, 1, 0x92, 100, 0},
    {4096, 2160, 50, 4096, 2160, 0, 594000000, 968, 88, 128, 8, 10, 72, 0, 0, 0, 1, 0x90, 101, 0},
    {4096, 2160, 60, 4096, 2160, 0, 594000000, 88, 88, 128, 8, 10, 72, 0, 0, 0, 1, 0x92, 102, 0},
    {2048, 540, 25, 2048, 1080, 1, 74250000, 274, 44, 274, 2, 5, 15, 3, 5, 15, 1, 0, 0, 0},
    {2048, 540, 30, 2048, 1080, 1, 74250000, 66, 20, 66, 2, 5, 15, 3, 5, 15, 1, 0, 0, 0},
    {2048, 1080, 50, 2048, 1080, 0, 148500000, 400, 44, 148, 4, 5, 36, 0, 0, 0, 1, 0, 0, 0},
    {2048, 1080, 60, 2048, 1080, 0, 148500000, 88, 44, 20, 4, 5, 36, 0, 0, 0, 1, 0, 0, 0},
    // 9000 x 4400 x 30
    {7680, 4320, 30, 7680, 4320, 0, 1188000000, 552, 176, 592, 16, 20, 44, 0, 0, 0, 1, 0, 0, 0},
};

// Builds the complete record a row stands for and compares it bytewise, so the fields not set here
// must be zero in the driver's answer.
void expect_timing(const v4l2_dv_timings& t, const Timing& w) {
  v4l2_dv_timings want{};
  want.type = V4L2_DV_BT_656_1120;
  v4l2_bt_timings& bt = want.bt;
  bt.width = w.width;
  bt.height = w.height;
  bt.interlaced = w.interlaced;
  // Not a table column: each entry is expected to have both sync polarities positive.
  bt.polarities = V4L2_DV_VSYNC_POS_POL | V4L2_DV_HSYNC_POS_POL;
  bt.pixelclock = w.pclk;
  bt.hfrontporch = w.hfp;
  bt.hsync = w.hs;
  bt.hbackporch = w.hbp;
  bt.vfrontporch = w.vfp;
  bt.vsync = w.vs;
  bt.vbackporch = w.vbp;
  bt.il_vfrontporch = w.ivfp;
  bt.il_vsync = w.ivs;
  bt.il_vbackporch = w.ivbp;
  bt.standards = w.std;
  bt.flags = w.flags;
  bt.cea861_vic = static_cast<u8>(w.vic);
  bt.hdmi_vic = static_cast<u8>(w.hvic);
  EXPECT_EQ(memcmp(&t, &want, sizeof(want)), 0)
      << t.bt.width << "x" << t.bt.height << " pclk " << t.bt.pixelclock << " flags " << t.bt.flags;
}

// Entry i of the table: enumerated at index i, and what a stream of its
// key (interlaced ones by their field height) finds.
class SubdevTiming : public Subdev, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SubdevTiming, IsEnumeratedInTableOrder) {
  v4l2_enum_dv_timings e{};
  e.index = GetParam();
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, enum_dv_timings, &e), 0);
  expect_timing(e.timings, kTimings[GetParam()]);
}

TEST_P(SubdevTiming, IsFoundForAStreamOfItsKey) {
  const Timing& w = kTimings[GetParam()];
  // keyed() uses a 1000 x 1000 total, so a clock of 60 MHz gives 60 frames per second. The
  // stream's own totals and clock thus differ from the row's, and the answer must come from the
  // table.
  describe_stream(keyed(w.key_w, w.key_h, w.key_fps));
  v4l2_dv_timings t{};
  ASSERT_EQ(query(&t), 0);
  expect_timing(t, w);
}

INSTANTIATE_TEST_SUITE_P(Table, SubdevTiming, ::testing::Range(0u, 22u),
                         [](const auto& info) {
                           // Gives names such as Entry7_1920x1080at60. GoogleTest allows only
                           // letters, digits and underscores in them.
                           const Timing& w = kTimings[info.param];
                           return "Entry" + std::to_string(info.param) + "_" +
                                  std::to_string(w.key_w) + "x" + std::to_string(w.key_h) +
                                  "at" + std::to_string(w.key_fps);
                         });

TEST_F(Subdev, EnumerationEndsWithTheTable) {
  v4l2_enum_dv_timings past{};
  // The first index past the 22 entries, which run from 0 to 21.
  past.index = 22;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_dv_timings, &past), -EINVAL);
  v4l2_enum_dv_timings other{};
  // The index stays 0, which is valid, so the pad alone causes the refusal.
  other.pad = 1;
  EXPECT_EQ(sd()->ops->pad->enum_dv_timings(sd(), &other), -EINVAL);
}

TEST_F(Subdev, AQueryNeedsARecordAndAStream) {
  v4l2_dv_timings t{};
  EXPECT_EQ(sd()->ops->video->query_dv_timings(sd(), nullptr), -EINVAL);
  // No stream gives -ENOLINK, while a stream the table lacks gives -ERANGE, so a caller can tell
  // the two apart.
  EXPECT_EQ(query(&t), -ENOLINK);
}

// A stream whose key the table lacks is out of range; its format is still
// reported.
struct MissCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  uint32_t w, h, fps;
};
void PrintTo(const MissCase& c, std::ostream* os) { *os << c.name; }

class SubdevTimingMiss : public Subdev, public ::testing::WithParamInterface<MissCase> {};

TEST_P(SubdevTimingMiss, IsOutOfRange) {
  const MissCase& m = GetParam();
  describe_stream(keyed(m.w, m.h, m.fps));
  v4l2_dv_timings t{};
  EXPECT_EQ(query(&t), -ERANGE);
  // Starts non-zero, so the 0 checked below must have been stored by active_format().
  int ret = 1;
  v4l2_mbus_framefmt f = active_format(&ret);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(f.width, m.w);
  EXPECT_EQ(f.height, m.h);
}

// One case has a size missing from the table; the other three keep a listed size, so the rate
// alone makes them miss.
INSTANTIATE_TEST_SUITE_P(Keys, SubdevTimingMiss,
                         ::testing::Values(MissCase{"Size1600x900", 1600, 900, 60},
                                           MissCase{"Rate55", 1920, 1080, 55},
                                           MissCase{"Rate20", 1920, 1080, 20},
                                           MissCase{"Rate0", 1280, 720, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the interrupt: 1080p60 is VIC 16; a 24 Hz stream rounds to 25.
TEST_F(Subdev, ReceivedStreamsFindTheirTiming) {
  v4l2_dv_timings t{};
  // Link rate 20 means a 540 MHz symbol clock (20 x 27 MHz). Times mvid/nvid, 11/40, that is a
  // pixel clock of 148.5 MHz, and divided by 2200 x 1125 it gives 60 frames per second.
  describe_stream({11, 40, 20, 4, 1920, 1080, 2200, 1125, 0x22});
  ASSERT_EQ(query(&t), 0);
  EXPECT_EQ(t.bt.cea861_vic, 16);
  expect_timing(t, kTimings[7]);
  // Half the link rate gives 74.25 MHz; over 2750 x 1125 that is 24 frames per second. The answer
  // is the 25 Hz row as it stands, with its line length of 2640 and not the received 2750.
  describe_stream({11, 40, 10, 4, 1920, 1080, 2750, 1125, 0x22});
  ASSERT_EQ(query(&t), 0);  // published with 25 frames per second
  expect_timing(t, kTimings[4]);
  describe_stream({11, 40, 20, 4, 1600, 900, 2200, 1125, 0x22});
  EXPECT_EQ(query(&t), -ERANGE);
}

TEST_F(Subdev, ReportsTheTimingCapabilities) {
  v4l2_dv_timings_cap cap;
  // Filled with junk so that the full comparison shows the driver writes the whole record,
  // reserved fields included. The pad is an input and has to be set back to 0 before the call.
  memset(&cap, 0xee, sizeof(cap));
  cap.pad = 0;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, dv_timings_cap, &cap), 0);
  v4l2_dv_timings_cap want{};
  want.type = V4L2_DV_BT_656_1120;
  want.bt.min_width = 800;
  want.bt.max_width = 7680;
  want.bt.min_height = 600;
  want.bt.max_height = 4320;
  want.bt.min_pixelclock = 25000000;
  want.bt.max_pixelclock = 297000000;
  want.bt.standards = 0xf;
  want.bt.capabilities = 0xf;
  EXPECT_EQ(memcmp(&cap, &want, sizeof(want)), 0);
  cap.pad = 1;
  EXPECT_EQ(sd()->ops->pad->dv_timings_cap(sd(), &cap), -EINVAL);
}

TEST_F(Subdev, SourceChangeEventsCanBeSubscribed) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  v4l2_event_subscription sub{};
  sub.type = V4L2_EVENT_SOURCE_CHANGE;
  EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), 0);
  // The id is 0 because the zeroed request left it so; the lookup has to use the same type and id.
  EXPECT_TRUE(hk::event_subscribed(&fh.fh()->vfh, V4L2_EVENT_SOURCE_CHANGE, 0));
  EXPECT_EQ(v4l2_subdev_call(sd(), core, unsubscribe_event, &fh.fh()->vfh, &sub), 0);
  EXPECT_FALSE(hk::event_subscribed(&fh.fh()->vfh, V4L2_EVENT_SOURCE_CHANGE, 0));
}

// Only source-change events: any other type is refused.
class SubdevOtherEvent : public Subdev, public ::testing::WithParamInterface<u32> {};

TEST_P(SubdevOtherEvent, CannotBeSubscribed) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  v4l2_event_subscription sub{};
  sub.type = GetParam();
  EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), -EINVAL);
  // A refused request must leave no subscription behind on the file handle.
  EXPECT_FALSE(hk::event_subscribed(&fh.fh()->vfh, GetParam(), 0));
}

INSTANTIATE_TEST_SUITE_P(Types, SubdevOtherEvent,
                         ::testing::Values(V4L2_EVENT_CTRL, V4L2_EVENT_EOS, V4L2_EVENT_FRAME_SYNC),
                         [](const auto& info) {
                           // The default branch stands for V4L2_EVENT_FRAME_SYNC. A further type
                           // in the list needs its own case, or two tests would get the same name,
                           // which GoogleTest rejects.
                           switch (info.param) {
                             case V4L2_EVENT_CTRL:
                               return std::string("Ctrl");
                             case V4L2_EVENT_EOS:
                               return std::string("Eos");
                             default:
                               return std::string("FrameSync");
                           }
                         });

}  // namespace
}  // namespace dprx_test
