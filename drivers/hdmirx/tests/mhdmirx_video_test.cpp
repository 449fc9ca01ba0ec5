// Video properties, clocks and timing: colour depth and format, the pixel
// clock, the timing detector's acceptance rules and the stream-up step.
#include <gmock/gmock.h>
#include <hk/v4l2.h>

#include <cstring>
#include <functional>

#include "mhdmirx_rig.h"

extern "C" {
#include <linux/media-bus-format.h>
}

namespace mhdmirx_test {
namespace {

using ::testing::ElementsAre;
using Timing = CoreModel::Timing;

// CTA-861 timings as the detector reports them.
Timing t1080p() { return {2200, 1920, 44, 88, 148, 1080, {1125, 0}, {4, 0}, {5, 0}, {36, 0}, false, true, true}; }
// The horizontal parts add up to the total, 1440 + 124 + 38 + 114 = 1716, and so do the lines of
// both fields: 240 + 4 + 3 + 15 = 262 and 240 + 5 + 3 + 15 = 263. A changed vertical value needs
// its total changed too, or the timing is refused.
Timing t480i() {  // 1440 x 240 fields, 60 fields per second at 27 MHz
  return {1716, 1440, 124, 38, 114, 240, {262, 263}, {4, 5}, {3, 3}, {15, 15}, true, false, false};
}
// The second field is one line longer, 288 + 3 + 3 + 19 = 313. 27 MHz / (1728 x 625) is exactly 25
// frames, so 50 fields per second.
Timing t576i() {  // 1440 x 288 fields, 50 fields per second at 27 MHz
  return {1728, 1440, 126, 24, 138, 288, {312, 313}, {2, 3}, {3, 3}, {19, 19}, true, false, false};
}

class Video : public MhdmirxTest {
 protected:
  // Replaces the whole register, so a test that wants its colour fields used must pass the AVI
  // valid bit with them.
  void set_packet_status(uint32_t v) { core->poke(MHDMIRX_PKT_STA, v); }
  // Reads the timing twice (the first reading never passes).
  int accept(const Timing& t) {
    core->set_timing(t);
    // The result is dropped on purpose: this reading leaves in s->timing the values that the next
    // one is compared with.
    mhdmirx1_get_vid_timing(s);
    return mhdmirx1_get_vid_timing(s);
  }
  // A TMDS stream at `ref` Hz of colour space `cs` and depth `depth`,
  // accepted and brought up.
  void up(const Timing& t, uint32_t ref, uint32_t cs = MHDMIRX_CS_RGB, uint32_t depth = 8) {
    // Must be set before accept(): the timing read already doubles the horizontal values when the
    // colour space is 4:2:0.
    s->color_space = cs;
    s->color_depth = depth;
    s->ref_clock = ref;
    s->stream_state = MHDMIRX_STREAM_LOCK;
    // A failed assertion here returns from this helper only; the calling test carries on with its
    // own checks.
    ASSERT_EQ(accept(t), 0);
    // Drops the accesses made by the timing reads, so that writes_to() sees just those of the
    // stream-up step.
    hk::mmio().clear_trace();
    mhdmirx1_stream_up(s);
  }
  // The DV timings the sub-device answers while a stream is up.
  v4l2_dv_timings timings() {
    v4l2_dv_timings t;
    // The non-zero fill exposes a field that the query leaves unwritten; with a zeroed structure,
    // the checks for 0 would pass by accident.
    memset(&t, 0xa5, sizeof(t));
    EXPECT_EQ(query_timings(sd(), &t), 0);
    return t;
  }
  // Keeps the order of the writes and any repeats, but says nothing of how they interleave with
  // writes to other registers.
  std::vector<uint64_t> writes_to(uint64_t reg) {
    std::vector<uint64_t> out;
    for (auto& [off, v] : hk::mmio().writes(kBase))
      if (off == reg) out.push_back(v);
    return out;
  }
};

TEST_F(Video, GcpColourDepth) {
  const uint32_t depth[4] = {8, 10, 12, 16};
  for (uint32_t code = 0; code < 4; code++) {
    // The code sits in bits 26 and 27, the two that the mask leaves clear. Code 2 gives 0xfbffffff
    // and must still read as 12 bits.
    set_packet_status(code << 26 | 0xf3ffffffu);  // every other bit set
    EXPECT_EQ(mhdmirx1_getgcp_colordepth(s), depth[code]);
  }
}

// cs and gcp are raw register fields, placed at bits 16 and 26; depth is the result expected from
// the two together.
struct AviCase {
  const char* name;
  uint32_t cs;
  uint32_t gcp;
  uint32_t depth;
};
class VideoAvi : public Video, public ::testing::WithParamInterface<AviCase> {};

TEST_P(VideoAvi, PropertiesFromTheAviInfoFrame) {
  const AviCase& c = GetParam();
  // 0x5a00 sets bits below the colour space field, which must not leak into either result.
  set_packet_status(MHDMIRX_PKT_STA_AVI_VALID | c.cs << 16 | c.gcp << 26 | 0x5a00);
  // Starts from a non-zero count to show that a successful read neither raises nor resets it.
  s->avi_retries = 4;
  EXPECT_EQ(mhdmirx1_get_video_properties(s), 0);
  EXPECT_EQ(s->color_space, c.cs);
  EXPECT_EQ(s->color_depth, c.depth);
  EXPECT_EQ(s->avi_retries, 4);
}

// The two 4:2:2 rows expect 12 bits for GCP codes 3 and 0 alike: with that colour space the code
// is ignored. In the other rows the code decides, as in code 2 giving 12.
INSTANTIATE_TEST_SUITE_P(Rows, VideoAvi,
                         ::testing::Values(AviCase{"RgbGcp10", 0, 1, 10},
                                           AviCase{"Yuv422Gcp16Is12", 1, 3, 12},
                                           AviCase{"Yuv422Gcp8Is12", 1, 0, 12},
                                           AviCase{"Yuv444Gcp12", 2, 2, 12},
                                           AviCase{"Yuv420Gcp16", 3, 3, 16},
                                           AviCase{"RgbGcp8", 0, 0, 8}),
                         RowName<AviCase>);

TEST_F(Video, WithoutAnAviInfoFrameEightPollsFail) {
  // The register holds a colour space and a depth code, but without the AVI valid bit neither may
  // be used, even though the GCP is marked valid.
  set_packet_status(MHDMIRX_PKT_STA_GCP_VALID | 3u << 16 | 2u << 26);
  s->color_space = MHDMIRX_CS_YUV444;
  s->color_depth = 12;
  // Eight calls fail, raising the count from 0 to 8 and leaving the stored colour space alone. The
  // ninth gives up waiting, falls back to RGB with 8 bits and reports success, with the count
  // still at 8.
  for (int i = 1; i <= 8; i++) {
    EXPECT_EQ(mhdmirx1_get_video_properties(s), -1) << i;
    EXPECT_EQ(s->avi_retries, i);
    EXPECT_EQ(s->color_space, MHDMIRX_CS_YUV444);
  }
  EXPECT_EQ(mhdmirx1_get_video_properties(s), 0);
  EXPECT_EQ(s->color_space, MHDMIRX_CS_RGB);
  EXPECT_EQ(s->color_depth, 8u);
  EXPECT_EQ(s->avi_retries, 8);
}

TEST_F(Video, PixelClock) {
  // The expected clock is ref x 8 / depth, rounded down: 297000000 x 8 / 10 = 237600000, and 7 x 8
  // / 10 = 5.6 becomes 5. For 4:2:2 the reference clock is taken as it is, whatever the depth.
  struct Case {
    uint32_t ref, cs, depth, pixel;
  } cases[] = {
      {297000000, MHDMIRX_CS_RGB, 8, 297000000},     {297000000, MHDMIRX_CS_RGB, 10, 237600000},
      {297000000, MHDMIRX_CS_YUV444, 12, 198000000}, {297000000, MHDMIRX_CS_RGB, 16, 148500000},
      {297000000, MHDMIRX_CS_YUV422, 12, 297000000}, {297000000, MHDMIRX_CS_YUV422, 8, 297000000},
      {1000001, MHDMIRX_CS_RGB, 12, 666667},         {7, MHDMIRX_CS_RGB, 10, 5},
      // 64-bit intermediates: ref_clock x 4 is past 2^32.
      {4000000000u, MHDMIRX_CS_RGB, 10, 3200000000u}, {4000000000u, MHDMIRX_CS_RGB, 12, 2666666666u},
  };
  for (const Case& c : cases) {
    s->ref_clock = c.ref;
    s->color_space = c.cs;
    s->color_depth = c.depth;
    mhdmirx1_setpixelclk(s);
    EXPECT_EQ(s->pixel_clock, c.pixel) << c.ref << " cs " << c.cs << " depth " << c.depth;
  }
}

TEST_F(Video, TimingIsAcceptedOnTheSecondEqualReading) {
  core->set_timing(t1080p());
  EXPECT_EQ(mhdmirx1_get_vid_timing(s), -1);
  // The refused reading is stored all the same; without that, the second one would have nothing
  // equal to match.
  EXPECT_EQ(s->timing.htotal, 2200);
  EXPECT_EQ(mhdmirx1_get_vid_timing(s), 0);
  EXPECT_EQ(s->vsync_pos, 1);
  EXPECT_EQ(s->hsync_pos, 1);
  EXPECT_EQ(s->interlaced, 0);
  // A different reading fails once, then passes again.
  Timing t = t1080p();
  // The horizontal parts now add up to 2202 against a total of 2200. The second reading passes
  // regardless, as that sum is not checked.
  t.hfp = 90;
  core->set_timing(t);
  EXPECT_EQ(mhdmirx1_get_vid_timing(s), -1);
  EXPECT_EQ(mhdmirx1_get_vid_timing(s), 0);
  EXPECT_EQ(s->timing.hfp, 90);
}

struct AcceptCase {
  const char* name;
  std::function<void(Timing&)> change;  // of 1080p
  int result;
};
class VideoTimingRule : public Video, public ::testing::WithParamInterface<AcceptCase> {};

// Both readings are equal here, so a refusal comes from the values themselves and not from a
// change between readings.
TEST_P(VideoTimingRule, DecidesAcceptance) {
  const AcceptCase& c = GetParam();
  Timing t = t1080p();
  c.change(t);
  EXPECT_EQ(accept(t), c.result);
  EXPECT_EQ(s->timing.htotal, t.htotal);  // stored in every case
  EXPECT_EQ(s->timing.vtotal[1], t.vtotal[1]);
}

// In an accepted timing the active lines, porches and sync add up to the total, 1080 + 4 + 5 + 36
// = 1125. The rows that zero a vertical value also adjust the total (1120, 45, 260), so that the
// sum still holds and the zero alone causes the refusal. Field 1 is checked for interlaced
// timings; a progressive one must have no field 1 porch or sync there, while a stray field 1 total
// is tolerated.
INSTANTIATE_TEST_SUITE_P(
    Rows, VideoTimingRule,
    ::testing::Values(
        AcceptCase{"Progressive1080p", [](Timing&) {}, 0},
        AcceptCase{"Interlaced480i", [](Timing& t) { t = t480i(); }, 0},
        AcceptCase{"NoHorizontalFrontPorch", [](Timing& t) { t.hfp = 0; }, -1},
        AcceptCase{"NoHorizontalTotal", [](Timing& t) { t.htotal = 0; }, -1},
        AcceptCase{"NoVerticalSync", [](Timing& t) { t.vsync[0] = 0; t.vtotal[0] = 1120; }, -1},
        AcceptCase{"NoVerticalActive", [](Timing& t) { t.vact = 0; t.vtotal[0] = 45; }, -1},
        AcceptCase{"VerticalSumOffByOne", [](Timing& t) { t.vtotal[0] = 1126; }, -1},
        AcceptCase{"ProgressiveWithAField1BackPorch", [](Timing& t) { t.vbp[1] = 36; }, -1},
        AcceptCase{"ProgressiveWithAField1Sync", [](Timing& t) { t.vsync[1] = 5; }, -1},
        AcceptCase{"ProgressiveWithAField1TotalOnly", [](Timing& t) { t.vtotal[1] = 1125; }, 0},
        AcceptCase{"InterlacedWithoutField1Sync",
                   [](Timing& t) { t = t480i(); t.vsync[1] = 0; t.vtotal[1] = 260; }, -1},
        AcceptCase{"InterlacedWithField1OffByOne",
                   [](Timing& t) { t = t480i(); t.vtotal[1] = 264; }, -1},
        AcceptCase{"HorizontalValuesNotCompared", [](Timing& t) { t.htotal = 100; }, 0}),
    RowName<AcceptCase>);

TEST_F(Video, ReadOrder) {
  core->set_timing(t1080p());
  hk::mmio().clear_trace();
  mhdmirx1_get_vid_timing(s);
  std::vector<uint64_t> offsets;
  for (auto& a : hk::mmio().trace(kBase)) offsets.push_back(a.offset);
  // The match is exact, so one reading makes these eleven accesses in this order; an added,
  // missing or moved access fails the test.
  EXPECT_THAT(offsets, ElementsAre(0x0d4, 0x0d8, 0x0e8, 0x0f4, 0x0f8, 0x0dc, 0x0e0, 0x0ec, 0x0e4,
                                   0x0f0, 0x0d0));
}

TEST_F(Video, Yuv420DoublesTheHorizontalValues) {
  s->color_space = MHDMIRX_CS_YUV420;
  Timing t = t1080p();
  t.htotal = 40000;  // x 2 past 16 bits: truncated
  ASSERT_EQ(accept(t), 0);
  // 40000 x 2 = 80000, which wraps to 80000 - 65536 = 14464. The timing is accepted even so, since
  // the vertical values stay undoubled and still add up.
  EXPECT_EQ(s->timing.htotal, (40000 * 2) & 0xffff);
  EXPECT_EQ(s->timing.hact, 3840);
  EXPECT_EQ(s->timing.hsync, 88);
  EXPECT_EQ(s->timing.hfp, 176);
  EXPECT_EQ(s->timing.hbp, 296);
  EXPECT_EQ(s->timing.vact, 1080);
}

TEST_F(Video, MediaBusTable) {
  // Rows follow the colour space value (RGB, 4:2:2, 4:4:4, 4:2:0) and columns the widths 8, 10, 12
  // and 16.
  const uint32_t want[4][4] = {
      {0x100e, 0x1100, 0x1101, 0x1102},
      {0x200f, 0x201a, 0x2020, 0x2108},
      {0x2024, 0x2102, 0x2104, 0x2107},
      {0x2100, 0x2101, 0x2103, 0x2106},
  };
  const uint8_t widths[4] = {8, 10, 12, 16};
  for (uint32_t cs = 0; cs < 4; cs++)
    for (int w = 0; w < 4; w++)
      EXPECT_EQ(mhdmirx1_mbus_code(cs, widths[w]), want[cs][w]) << cs << " " << int(widths[w]);
  // Ties five of the table's numbers to the media bus header, so the literals above cannot drift
  // from the named formats.
  EXPECT_EQ(MEDIA_BUS_FMT_RBG888_1X24, 0x100e);
  EXPECT_EQ(MEDIA_BUS_FMT_UYVY8_1X16, 0x200f);
  EXPECT_EQ(MEDIA_BUS_FMT_UYVY10_1X20, 0x201a);
  EXPECT_EQ(MEDIA_BUS_FMT_UYVY12_1X24, 0x2020);
  EXPECT_EQ(MEDIA_BUS_FMT_VUY8_1X24, 0x2024);
}

TEST_F(Video, StreamUp1080p60) {
  up(t1080p(), 148500000);
  EXPECT_EQ(s->pixel_clock, 148500000u);
  // 148500000 / (2200 x 1125) = 60.
  EXPECT_EQ(s->frame_rate, 60u);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_UP);
  EXPECT_EQ(input_status(sd()), 0u);
  // Comparing the full list fixes the order and rules out further writes. Bit 0x4 is pulsed, set
  // and then cleared, before the two output bits are cleared.
  EXPECT_EQ(hk::mmio().writes(kBase),
            (std::vector<std::pair<uint64_t, uint64_t>>{{MHDMIRX_PIO_OUT_SET, 0x80000},
                                                        {MHDMIRX_LNKSTA_CTRL_SET, 0x4},
                                                        {MHDMIRX_LNKSTA_CTRL_CLR, 0x4},
                                                        {MHDMIRX_PIO_OUT_CLR, 0x20000000},
                                                        {MHDMIRX_PIO_OUT_CLR, 0x40000000}}));
  const struct v4l2_mbus_framefmt f = active_format(sd());
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(f.field, V4L2_FIELD_NONE);
  EXPECT_EQ(f.code, 0x100eu);
  EXPECT_EQ(f.colorspace, V4L2_COLORSPACE_REC709);
  EXPECT_EQ(f.ycbcr_enc, V4L2_YCBCR_ENC_709);
  EXPECT_EQ(f.quantization, V4L2_QUANTIZATION_DEFAULT);
  EXPECT_EQ(f.xfer_func, V4L2_XFER_FUNC_709);
  const struct v4l2_dv_timings dv = timings();
  const struct v4l2_bt_timings& bt = dv.bt;
  EXPECT_EQ(dv.type, V4L2_DV_BT_656_1120);
  EXPECT_EQ(bt.width, 1920u);
  EXPECT_EQ(bt.height, 1080u);
  EXPECT_EQ(bt.interlaced, 0u);
  EXPECT_EQ(bt.polarities, V4L2_DV_VSYNC_POS_POL | V4L2_DV_HSYNC_POS_POL);
  EXPECT_EQ(bt.pixelclock, 148500000u);
  EXPECT_EQ(bt.hfrontporch, 88u);
  EXPECT_EQ(bt.hsync, 44u);
  EXPECT_EQ(bt.hbackporch, 148u);
  EXPECT_EQ(bt.vfrontporch, 4u);
  EXPECT_EQ(bt.vsync, 5u);
  EXPECT_EQ(bt.vbackporch, 36u);
  // These are unsigned fields, so a sum of 0 means that no field 1 value was published for a
  // progressive picture.
  EXPECT_EQ(bt.il_vfrontporch + bt.il_vsync + bt.il_vbackporch, 0u);
  EXPECT_EQ(bt.standards, V4L2_DV_BT_STD_CEA861);
  EXPECT_EQ(bt.flags, V4L2_DV_FL_IS_CE_VIDEO);
}

TEST_F(Video, StreamUpSendsASourceChangeEvent) {
  // The handle has to be open and subscribed before the stream comes up, since V4L2 queues events
  // only for existing subscriptions.
  hk::SubdevFh fh(&s->sd);
  ASSERT_EQ(fh.status(), 0);
  ASSERT_EQ(fh.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  up(t1080p(), 148500000);
  ASSERT_EQ(fh.pending(), 1);
  struct v4l2_event ev = {};
  ASSERT_EQ(fh.dqevent(&ev), 0);
  EXPECT_EQ(ev.type, V4L2_EVENT_SOURCE_CHANGE);
  EXPECT_EQ(ev.u.src_change.changes, V4L2_EVENT_SRC_CH_RESOLUTION);
  // The queue is empty again, so the single event pending after the next stream-up must be a new
  // one.
  EXPECT_EQ(fh.dqevent(&ev), -ENOENT);
  // A second stream-up is a second event.
  up(t1080p(), 148500000);
  EXPECT_EQ(fh.pending(), 1);
}

TEST_F(Video, StreamUpCodeFollowsTheOutputWidth) {
  // The stream carries 12 bits but the output is limited to 10, so the code is 0x201a and not the
  // 12-bit 0x2020. The pixel clock does not depend on this limit.
  s->max_bpc = 10;
  up(t1080p(), 297000000, MHDMIRX_CS_YUV422, 12);
  EXPECT_EQ(active_format(sd()).code, 0x201au);
  EXPECT_EQ(s->pixel_clock, 297000000u);
}

TEST_F(Video, StreamUpYuv420) {
  // 3840 x 2160 at 60 Hz, 4:2:0: the detector counts half the pixels.
  Timing t = {2200, 1920, 44, 88, 148, 2160, {2250, 0}, {8, 0}, {10, 0}, {72, 0}, false, true, true};
  up(t, 297000000, MHDMIRX_CS_YUV420, 8);
  const v4l2_dv_timings dv = timings();
  // The total is doubled from 2200, and so is the clock: 594000000 / (4400 x 2250) = 60. Doubling
  // just one of the two would give 30 or 120.
  EXPECT_EQ(s->timing.htotal, 4400);
  EXPECT_EQ(s->frame_rate, 60u);  // from the doubled pixel clock
  EXPECT_EQ(dv.bt.width, 3840u);
  EXPECT_EQ(dv.bt.pixelclock, 594000000u);
  EXPECT_EQ(active_format(sd()).code, 0x2100u);
  // For 4:2:0, bit 0x20000000 is set where the 1080p RGB stream clears it; 0x40000000 stays
  // cleared.
  EXPECT_THAT(writes_to(MHDMIRX_PIO_OUT_CLR), ElementsAre(0x40000000));
  EXPECT_THAT(writes_to(MHDMIRX_PIO_OUT_SET), ElementsAre(0x80000, 0x20000000));
}

TEST_F(Video, StreamUp8kPixelClockIs64Bit) {
  // 7680 x 4320 at 120 Hz, 4:2:0: 4.752 GHz.
  Timing t = {4500, 3840, 88, 176, 592, 4320, {4400, 0}, {16, 0}, {20, 0}, {44, 0}, false, true, true};
  // The reference clock still fits in 32 bits, but twice its value does not: 4752000000 would wrap
  // to 457032704 and spoil both the rate and the published clock.
  up(t, 2376000000u, MHDMIRX_CS_YUV420, 8);
  const v4l2_dv_timings dv = timings();
  EXPECT_EQ(s->frame_rate, 120u);
  EXPECT_EQ(dv.bt.pixelclock, 4752000000ull);
}

struct PixelDropCase {
  const char* name;
  Timing t;
  uint32_t width;
  uint32_t rate;
  uint64_t pixelclock;
};
class VideoPixelDrop : public Video, public ::testing::WithParamInterface<PixelDropCase> {};

// The detector counts 1440 pixels per line for these two formats, while the format and the DV
// timings must both announce 720.
TEST_P(VideoPixelDrop, PublishesHalfTheWidth) {
  const PixelDropCase& c = GetParam();
  up(c.t, 27000000);
  const v4l2_dv_timings dv = timings();
  const v4l2_mbus_framefmt f = active_format(sd());
  EXPECT_EQ(s->frame_rate, c.rate);
  EXPECT_EQ(f.width, c.width);
  EXPECT_EQ(dv.bt.width, c.width);
  EXPECT_EQ(f.field, V4L2_FIELD_ALTERNATE);
  EXPECT_EQ(dv.bt.interlaced, 1u);
  // The published clock is rebuilt from the rounded rate: 480i runs at about 59.94 fields, stored
  // as 60, which gives 1716 x 525 x 30 = 27027000 and not the 27000000 that came in.
  EXPECT_EQ(dv.bt.pixelclock, c.pixelclock);
  EXPECT_EQ(dv.bt.il_vfrontporch, c.t.vfp[1]);
  EXPECT_EQ(dv.bt.il_vsync, c.t.vsync[1]);
  EXPECT_EQ(dv.bt.il_vbackporch, c.t.vbp[1]);
  EXPECT_THAT(writes_to(MHDMIRX_PIO_OUT_CLR), ElementsAre(0x20000000, 0x40000000, 0x20000000));
  // Bit 0x40000000 is set here and in neither the progressive nor the 4:2:0 test, so it marks the
  // halved width.
  EXPECT_THAT(writes_to(MHDMIRX_PIO_OUT_SET), ElementsAre(0x80000, 0x40000000));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoPixelDrop,
    ::testing::Values(PixelDropCase{"Interlaced480i", t480i(), 720, 60, 1716ull * (262 + 263) * 30},
                      PixelDropCase{"Interlaced576i", t576i(), 720, 50,
                                    1728ull * (312 + 313) * 25}),
    RowName<PixelDropCase>);

TEST_F(Video, ProgressiveOrOtherRatesKeepTheFullWidth) {
  // The 480i lines as a progressive frame of 240 lines: 1440, field none.
  Timing t = t480i();
  t.interlaced = false;
  // A progressive timing with field 1 porches or sync is refused, so these go to 0 along with the
  // flag.
  t.vtotal[1] = t.vfp[1] = t.vsync[1] = t.vbp[1] = 0;
  up(t, 27000000);
  EXPECT_EQ(active_format(sd()).width, 1440u);
  EXPECT_EQ(active_format(sd()).field, V4L2_FIELD_NONE);
  EXPECT_THAT(writes_to(MHDMIRX_PIO_OUT_SET), ElementsAre(0x80000));
  // 1440 x 240 fields at 50 Hz are not a pixel-drop format.
  up(t480i(), 22500000);
  // 22500000 / (1716 x 525) is about 24.98 frames, so 50 fields after rounding. The lines match
  // 480i but the rate does not, and the width stays at 1440.
  EXPECT_EQ(s->frame_rate, 50u);
  EXPECT_EQ(active_format(sd()).width, 1440u);
}

// k and v are the two counters in thousands, rounded: 148500 becomes 149, and 449 becomes 0.
struct RefClockCase {
  const char* name;
  uint32_t frl_count, vid_count;
  uint32_t ref;    // ((f x v + k / 2) / k) x 100000, f = 4500
  uint32_t ratio;  // q / 100 rounded, q = 400000 / (pixel / 400000)
};
class VideoFrlRefClock : public Video, public ::testing::WithParamInterface<RefClockCase> {};

TEST_P(VideoFrlRefClock, StreamUpMeasuresTheReferenceClock) {
  const RefClockCase& c = GetParam();
  s->frl_mode = 1;
  s->color_space = MHDMIRX_CS_RGB;
  s->color_depth = 8;
  core->poke(MHDMIRX_FRL_CLK_CNT, c.frl_count);
  core->poke(MHDMIRX_FRL_VID_CLK_CNT, c.vid_count);
  // Valid with its colour fields at 0, which means RGB with 8 bits. The pixel clock therefore
  // equals the measured reference clock.
  set_packet_status(MHDMIRX_PKT_STA_AVI_VALID);
  ASSERT_EQ(accept(t1080p()), 0);
  hk::mmio().clear_trace();
  mhdmirx1_stream_up(s);
  EXPECT_EQ(s->ref_clock, c.ref);
  EXPECT_EQ(s->pixel_clock, c.ref);
  EXPECT_THAT(writes_to(MHDMIRX_FRL_VCKE_RATIO), ElementsAre(c.ratio));
  // With no measured clock, the ratio is still written, as 0, and the rate and published clock
  // must come out as 0 too.
  if (!c.ref) {
    EXPECT_EQ(s->frame_rate, 0u);
    EXPECT_EQ(timings().bt.pixelclock, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoFrlRefClock,
    ::testing::Values(
        // k 450, v 149: 1490.5 -> 1490; d 372, q 1075
        RefClockCase{"Ref149MHz", 450000, 148500, 149000000, 11},
        RefClockCase{"Ref297MHz", 450000, 297000, 297000000, 5},  // d 742, q 539 -> 5
        RefClockCase{"NoFrlClockCount", 449, 297000, 0, 0}),      // k 0: no clock, d 0
    RowName<RefClockCase>);

TEST_F(Video, FrlStreamUpWithoutPropertiesIsLogged) {
  s->frl_mode = 1;
  core->poke(MHDMIRX_FRL_CLK_CNT, 450000);
  core->poke(MHDMIRX_FRL_VID_CLK_CNT, 148500);
  set_packet_status(0);
  ASSERT_EQ(accept(t1080p()), 0);
  for (int i = 0; i < 12; i++) {
    // Without this reset the count would reach 8, the properties would fall back to RGB with
    // success, and the failures would stop.
    s->avi_retries = 0;
    mhdmirx1_stream_up(s);
  }
  // Twelve failures leave ten lines, so the message is rate limited. The stream still comes up
  // each time.
  EXPECT_EQ(hk::log().count("Failed get video properties!"), 10u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Failed get video properties!", dev_name(dev)));
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_UP);
  EXPECT_EQ(input_status(sd()), 0u);
}

TEST_F(Video, ClearAfterStreamUpEmptiesThePublishedData) {
  up(t1080p(), 148500000);
  mhdmirx1_clear(s);
  EXPECT_EQ(active_format(sd()).width, 0u);
  // Refused without a stream: the timings themselves are the member.
  EXPECT_EQ(s->dv_timings.bt.pixelclock, 0u);
}

}  // namespace
}  // namespace mhdmirx_test

namespace mhdmirx_test {
namespace {

TEST_F(Video, EmptyFrameGivesNoRate) {
  // Not reachable through an accepted timing; the division stays defined.
  memset(&s->timing, 0, sizeof(s->timing));
  // A non-zero clock makes sure that the rate of 0 comes from the empty frame and not from a
  // missing clock.
  s->ref_clock = 148500000;
  mhdmirx1_stream_up(s);
  EXPECT_EQ(s->frame_rate, 0u);
  EXPECT_EQ(timings().bt.pixelclock, 0u);
}

}  // namespace
}  // namespace mhdmirx_test
