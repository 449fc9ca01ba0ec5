// The sub-device operations: input status, streaming, codes, formats,
// timings and their capabilities, event subscriptions.
#include <cstring>

#include <hk/events.h>

#include "dprx_rig.h"

extern "C" {
#include <linux/v4l2-dv-timings.h>
#include <media/v4l2-event.h>
}

namespace dprx_test {
namespace {

using ::testing::ElementsAre;

class Subdev : public DprxTest {
 protected:
  void SetUp() override {
    DprxTest::SetUp();
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
  }

  // What the interrupt handler publishes for a stream, set directly.
  void publish(uint32_t width, uint32_t height, uint32_t fps) {
    state()->format.width = width;
    state()->format.height = height;
    state()->format.code = MEDIA_BUS_FMT_UYVY8_1X16;
    state()->frame_rate = fps;
    set_bit(MDPRXSS_VALID_STREAM, &state()->flags);
  }

  int query(v4l2_dv_timings* t) { return v4l2_subdev_call(sd(), video, query_dv_timings, t); }
};

TEST_F(Subdev, InputStatusFollowsTheStream) {
  u32 status = 0;
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  EXPECT_EQ(status, 0x10002u);
  describe_stream({});
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  EXPECT_EQ(status, 0u);
  core_->raise(MDPRXSS_INTR_STREAM_LOST);
  interrupt();
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  EXPECT_EQ(status, V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);
}

// Streaming is bookkeeping: on needs a stream, off always works, the core
// is not touched, and losing the stream does not clear it.
TEST_F(Subdev, StreamOnNeedsAStream) {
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
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);  // already on
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
  EXPECT_FALSE(streaming());
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), -EINVAL);
  EXPECT_TRUE(trace().empty());
}

// Three codes of the configured depth.
TEST_F(Subdev, CodesFollowTheConfiguredDepth) {
  struct Case {
    uint32_t bpc;
    std::vector<uint32_t> codes;
  } cases[] = {{8, {0x200f, 0x2024, 0x100e}}, {10, {0x201a, 0x2102, 0x1100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpc);
    state()->bpc = c.bpc;
    std::vector<uint32_t> got;
    for (uint32_t index = 0;; index++) {
      v4l2_subdev_mbus_code_enum code{};
      code.index = index;
      code.which = V4L2_SUBDEV_FORMAT_ACTIVE;
      int ret = sd()->ops->pad->enum_mbus_code(sd(), nullptr, &code);
      if (ret) {
        EXPECT_EQ(ret, -EINVAL);
        EXPECT_EQ(index, 3u);
        break;
      }
      got.push_back(code.code);
    }
    EXPECT_EQ(got, c.codes);
    v4l2_subdev_mbus_code_enum other{};
    other.pad = 1;
    EXPECT_EQ(sd()->ops->pad->enum_mbus_code(sd(), nullptr, &other), -EINVAL);
  }
  // The received depth does not change the list.
  Stream s;
  s.misc0 = 0x22;  // 8 bits per component
  describe_stream(s);
  v4l2_subdev_mbus_code_enum code{};
  EXPECT_EQ(sd()->ops->pad->enum_mbus_code(sd(), nullptr, &code), 0);
  EXPECT_EQ(code.code, 0x201au);
}

// Formats need a stream; set returns the active format unchanged.
TEST_F(Subdev, FormatsAreTheReceivedOnes) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  for (bool set : {false, true}) {
    for (u32 which : {V4L2_SUBDEV_FORMAT_TRY, V4L2_SUBDEV_FORMAT_ACTIVE}) {
      SCOPED_TRACE(which);
      hk::log().clear();
      v4l2_subdev_format f{};
      f.which = which;
      int ret = set ? sd()->ops->pad->set_fmt(sd(), fh.cfg(), &f)
                    : sd()->ops->pad->get_fmt(sd(), fh.cfg(), &f);
      EXPECT_EQ(ret, -EINVAL);
      EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Video not locked!\n", kDevice));
    }
  }

  describe_stream({});
  fh.try_fmt(0).width = 640;
  fh.try_fmt(0).code = MEDIA_BUS_FMT_RBG888_1X24;
  for (bool set : {false, true}) {
    SCOPED_TRACE(set);
    v4l2_subdev_format f{};
    f.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    f.format.width = 1234;
    f.format.code = MEDIA_BUS_FMT_VUY8_1X24;
    int ret = set ? sd()->ops->pad->set_fmt(sd(), fh.cfg(), &f)
                  : sd()->ops->pad->get_fmt(sd(), fh.cfg(), &f);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(memcmp(&f.format, &state()->format, sizeof(f.format)), 0);
    EXPECT_EQ(f.format.width, 1920u);
    EXPECT_EQ(f.format.code, static_cast<u32>(MEDIA_BUS_FMT_UYVY8_1X16));

    v4l2_subdev_format t{};
    t.which = V4L2_SUBDEV_FORMAT_TRY;
    t.format.width = 99;
    ret = set ? sd()->ops->pad->set_fmt(sd(), fh.cfg(), &t)
              : sd()->ops->pad->get_fmt(sd(), fh.cfg(), &t);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(t.format.width, 640u);
    EXPECT_EQ(t.format.code, static_cast<u32>(MEDIA_BUS_FMT_RBG888_1X24));

    v4l2_subdev_format bad{};
    bad.which = 2;
    EXPECT_EQ(sd()->ops->pad->get_fmt(sd(), fh.cfg(), &bad), -EINVAL);
  }
  EXPECT_EQ(state()->format.width, 1920u);
}

// init_cfg: a new node's try format is the active one, whether a stream
// is described or not; a try request on a node opened while a stream is
// locked answers that stream's format.
TEST_F(Subdev, ANewNodeStartsFromTheActiveFormat) {
  state()->format.width = 800;
  state()->format.height = 600;
  {
    hk::SubdevFh fh(sd());
    EXPECT_EQ(fh.try_fmt(0).width, 800u);
    EXPECT_EQ(fh.try_fmt(0).height, 600u);
  }
  describe_stream({});
  v4l2_subdev_pad_config cfg{};
  cfg.try_fmt.width = 77;
  EXPECT_EQ(sd()->ops->pad->init_cfg(sd(), &cfg), 0);
  EXPECT_EQ(memcmp(&cfg.try_fmt, &state()->format, sizeof(cfg.try_fmt)), 0);

  hk::SubdevFh fh(sd());
  for (auto set : {false, true}) {
    SCOPED_TRACE(set ? "set" : "get");
    v4l2_mbus_framefmt f{};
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
  uint32_t key_w, key_h, key_fps;
  uint32_t width, height, interlaced;
  uint64_t pclk;
  uint32_t hfp, hs, hbp, vfp, vs, vbp, ivfp, ivs, ivbp, std, flags, vic, hvic;
};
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

void expect_timing(const v4l2_dv_timings& t, const Timing& w) {
  v4l2_dv_timings want{};
  want.type = V4L2_DV_BT_656_1120;
  v4l2_bt_timings& bt = want.bt;
  bt.width = w.width;
  bt.height = w.height;
  bt.interlaced = w.interlaced;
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

TEST_F(Subdev, EnumeratesTheTimingTable) {
  for (uint32_t i = 0; i < 22; i++) {
    SCOPED_TRACE(i);
    v4l2_enum_dv_timings e{};
    e.index = i;
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, enum_dv_timings, &e), 0);
    expect_timing(e.timings, kTimings[i]);
  }
  v4l2_enum_dv_timings past{};
  past.index = 22;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_dv_timings, &past), -EINVAL);
  v4l2_enum_dv_timings other{};
  other.pad = 1;
  EXPECT_EQ(sd()->ops->pad->enum_dv_timings(sd(), &other), -EINVAL);
}

// The first entry whose key matches (interlaced ones by their field
// height); others are out of range.
TEST_F(Subdev, LooksUpTheReceivedTiming) {
  v4l2_dv_timings t{};
  EXPECT_EQ(sd()->ops->video->query_dv_timings(sd(), nullptr), -EINVAL);
  EXPECT_EQ(query(&t), -ENOLINK);
  for (const auto& w : kTimings) {
    SCOPED_TRACE(std::to_string(w.key_w) + "x" + std::to_string(w.key_h) + "@" +
                 std::to_string(w.key_fps));
    publish(w.key_w, w.key_h, w.key_fps);
    memset(&t, 0, sizeof(t));
    ASSERT_EQ(query(&t), 0);
    expect_timing(t, w);
  }
  struct Miss {
    uint32_t w, h, fps;
  } misses[] = {{1600, 900, 60}, {1920, 1080, 55}, {1920, 1080, 24}, {1280, 720, 0}};
  for (const auto& m : misses) {
    SCOPED_TRACE(m.w);
    publish(m.w, m.h, m.fps);
    EXPECT_EQ(query(&t), -ERANGE);
    v4l2_subdev_format f{};
    f.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    EXPECT_EQ(sd()->ops->pad->get_fmt(sd(), nullptr, &f), 0);  // formats still work
  }
}

// Through the interrupt: 1080p60 is VIC 16; a 24 Hz stream rounds to 25.
TEST_F(Subdev, ReceivedStreamsFindTheirTiming) {
  v4l2_dv_timings t{};
  describe_stream({11, 40, 20, 4, 1920, 1080, 2200, 1125, 0x22});
  ASSERT_EQ(query(&t), 0);
  EXPECT_EQ(t.bt.cea861_vic, 16);
  expect_timing(t, kTimings[7]);
  describe_stream({11, 40, 10, 4, 1920, 1080, 2750, 1125, 0x22});
  EXPECT_EQ(state()->frame_rate, 25u);
  ASSERT_EQ(query(&t), 0);
  expect_timing(t, kTimings[4]);
  describe_stream({11, 40, 20, 4, 1600, 900, 2200, 1125, 0x22});
  EXPECT_EQ(query(&t), -ERANGE);
}

TEST_F(Subdev, ReportsTheTimingCapabilities) {
  v4l2_dv_timings_cap cap;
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

TEST_F(Subdev, OnlySourceChangeEventsCanBeSubscribed) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  v4l2_event_subscription sub{};
  sub.type = V4L2_EVENT_SOURCE_CHANGE;
  EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), 0);
  EXPECT_TRUE(hk::event_subscribed(&fh.fh()->vfh, V4L2_EVENT_SOURCE_CHANGE, 0));
  EXPECT_EQ(v4l2_subdev_call(sd(), core, unsubscribe_event, &fh.fh()->vfh, &sub), 0);
  EXPECT_FALSE(hk::event_subscribed(&fh.fh()->vfh, V4L2_EVENT_SOURCE_CHANGE, 0));
  for (u32 type : {V4L2_EVENT_CTRL, V4L2_EVENT_EOS, V4L2_EVENT_FRAME_SYNC}) {
    sub.type = type;
    EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), -EINVAL);
  }
}

}  // namespace
}  // namespace dprx_test
