// Controls, pad formats and the crop rules.

#include "camsen_rig.h"

#include <cstring>


namespace camsen_test {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Clearing the struct first matters: the whole-answer cases compare formats built here byte for
// byte, including members not named.
struct v4l2_mbus_framefmt mbus(uint32_t width, uint32_t height, uint32_t code,
                               uint32_t field) {
  struct v4l2_mbus_framefmt f = {};
  f.width = width;
  f.height = height;
  f.code = code;
  f.field = field;
  return f;
}

// Serves NearestModeTest, which isn't derived from PadTest and so lacks its crop() helper; the
// rectangle stays zero because it is used for reading.
struct v4l2_subdev_selection crop_request(uint32_t which) {
  struct v4l2_subdev_selection sel = {};
  sel.which = which;
  sel.target = V4L2_SEL_TGT_CROP;
  return sel;
}

// Brings the sensor up on board_ and then forgets the traffic and log of the probe, so a test's
// expectations cover its own actions alone.
class PadTest : public CamsenTest {
 protected:
  void SetUp() override {
    CamsenTest::SetUp();
    ASSERT_EQ(bring_up(board_), 0) << hk::log().dump();
    restart_record();
  }
  // Also called in the middle of tests, after a preparatory stream start or crop, to keep those
  // writes out of the next comparison.
  void restart_record() {
    clear_traffic();
    hk::log().clear();
  }
  // Leaves pad at 0, the image pad. An empty rectangle is passed when the request is going to be
  // filled in by get_selection.
  struct v4l2_subdev_selection crop(uint32_t which, struct v4l2_rect r, uint32_t flags = 0) {
    struct v4l2_subdev_selection sel = {};
    sel.which = which;
    sel.target = V4L2_SEL_TGT_CROP;
    sel.flags = flags;
    sel.r = r;
    return sel;
  }

  // A member rather than a local in SetUp, so a derived fixture can change it before the bring-up
  // reads it.
  Board board_;
};

/* Controls. */

struct CtrlCase {
  const char* name;
  uint32_t id;
  int32_t value;
  // Whole messages as sent: two address bytes, then the data. An empty list means the control must
  // cause no write.
  std::vector<Bytes> writes;
};

class CtrlWriteTest : public PadTest, public ::testing::WithParamInterface<CtrlCase> {};

// The comparison covers number, order and content of the messages, so an extra or repeated write
// fails as well as a wrong one.
TEST_P(CtrlWriteTest, WritesTheSensorAtOnceWhilePowered) {
  const CtrlCase& c = GetParam();
  EXPECT_EQ(set_ctrl(c.id, c.value), 0) << hk::log().dump();
  std::vector<Bytes> got;
  for (auto& m : write_messages()) got.push_back(m);
  EXPECT_EQ(got, c.writes);
  // The reference taken for the write is dropped again.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
}

// Gain is sent as value / 100 in the first byte and zero in the second: 2400 gives 24 (0x18),
// 24000 gives 240 (0xF0). 2450 is rounded to 2500 and sent as 0x19, and 30000 is limited to 24000.
// The flips share 0x3204, vertical as 0x02 and horizontal as 0x01. For a pattern, 0x3551 receives
// the entry of camsen_test_pattern_val, which is why menu item 4 is sent as 8 and item 3 as 3.
INSTANTIATE_TEST_SUITE_P(
    Ctrls, CtrlWriteTest,
    ::testing::Values(
        CtrlCase{"Gain2400", V4L2_CID_GAIN, 2400, {{0x35, 0x14, 0x18, 0x00}}},
        CtrlCase{"Gain24000", V4L2_CID_GAIN, 24000, {{0x35, 0x14, 0xF0, 0x00}}},
        // The framework rounds to the step of 100 first.
        CtrlCase{"Gain2450", V4L2_CID_GAIN, 2450, {{0x35, 0x14, 0x19, 0x00}}},
        CtrlCase{"GainAboveRange", V4L2_CID_GAIN, 30000, {{0x35, 0x14, 0xF0, 0x00}}},
        CtrlCase{"Gamma300", V4L2_CID_GAMMA, 300, {{0x35, 0xB9, 0x65, 0x32}}},
        CtrlCase{"VFlip", V4L2_CID_VFLIP, 1, {{0x32, 0x04, 0x02}}},
        CtrlCase{"HFlip", V4L2_CID_HFLIP, 1, {{0x32, 0x04, 0x01}}},
        CtrlCase{"ChessPattern", V4L2_CID_TEST_PATTERN, 4,
                 {{0x35, 0x50, 0x07}, {0x35, 0x51, 0x08}}},
        CtrlCase{"GradationPattern", V4L2_CID_TEST_PATTERN, 3,
                 {{0x35, 0x50, 0x07}, {0x35, 0x51, 0x03}}},
        // The current value does not reach the driver again.
        CtrlCase{"GainUnchanged", V4L2_CID_GAIN, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both flips live in one register, so a handler has to merge the other flip's state into its own
// write. The values go 0x02, 0x03, 0x01; writing one bit alone would show 0x01 in the second
// message and 0x00 in the third.
TEST_F(PadTest, FlipRegisterCombinesBothFlips) {
  ASSERT_EQ(set_ctrl(V4L2_CID_VFLIP, 1), 0);
  ASSERT_EQ(set_ctrl(V4L2_CID_HFLIP, 1), 0);
  ASSERT_EQ(set_ctrl(V4L2_CID_VFLIP, 0), 0);
  EXPECT_THAT(write_messages(), ElementsAre(Bytes{0x32, 0x04, 0x02}, Bytes{0x32, 0x04, 0x03},
                                            Bytes{0x32, 0x04, 0x01}));
}

// A flip refused while streaming (-EBUSY) or whose write failed on the bus
// leaves its refused value in ->val (5.10's control framework): the crop
// mirroring and the other flip's register write use the current values.
TEST_F(PadTest, ARefusedFlipMirrorsNothingAndTheOtherFlipWritesAlone) {
  struct Case {
    const char* what;
    bool streaming, nak;
    int result;
  } cases[] = {
      {"refused while streaming", true, false, -EBUSY},
      {"failed on the bus", false, true, -EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A left edge of 0 makes mirroring visible: with the vertical flip in effect, this crop would
    // be stored at 2472 - 1200 = 1272.
    auto sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {0, 16, 1200, 8});
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), 0);
    ASSERT_EQ(sensor()->crop.left, 0);
    if (c.streaming) {
      ASSERT_EQ(stream(true), 0);
    }
    // The refusal is set after the crop call and matches the start address of the flip write, so
    // the control change itself is what fails.
    if (c.nak) model_.nak_write_at(0x3204);
    EXPECT_EQ(set_ctrl(V4L2_CID_VFLIP, 1), c.result);
    if (c.streaming) {
      ASSERT_EQ(stream(false), 0);
    }
    // Cleared before the horizontal flip below, which writes the same register and has to succeed.
    model_.clear_faults();
    int32_t v = -1;
    // Reads the current value, which must still be 0 in both cases although 1 was requested.
    EXPECT_EQ(get_ctrl(V4L2_CID_VFLIP, &v), 0);
    EXPECT_EQ(v, 0);

    // The crop reads back unmirrored, and a new one is stored unmirrored.
    sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {});
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_selection, nullptr, &sel), 0);
    EXPECT_EQ(sel.r.left, 0);
    EXPECT_EQ(sel.r.top, 16);
    sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {0, 16, 1200, 8});
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), 0);
    EXPECT_EQ(sensor()->crop.left, 0);

    // HFLIP writes its own bit alone.
    restart_record();
    ASSERT_EQ(set_ctrl(V4L2_CID_HFLIP, 1), 0);
    // A 0x03 here would mean the refused vertical flip had leaked into the shared register.
    EXPECT_THAT(write_messages(), ElementsAre(Bytes{0x32, 0x04, 0x01}));
    // Puts the flip back so the second case starts from the same state as the first.
    ASSERT_EQ(set_ctrl(V4L2_CID_HFLIP, 0), 0);
  }
}

// Switching a pattern on takes two messages, 0x3550 = 0x07 and then the pattern number in 0x3551;
// switching it off writes 0x02 to 0x3550 and leaves 0x3551 as it was. Gamma sends both of its
// bytes for either value, hence five messages in total.
TEST_F(PadTest, PatternOffAndGammaBackTo100) {
  ASSERT_EQ(set_ctrl(V4L2_CID_TEST_PATTERN, 1), 0);
  ASSERT_EQ(set_ctrl(V4L2_CID_TEST_PATTERN, 0), 0);
  ASSERT_EQ(set_ctrl(V4L2_CID_GAMMA, 300), 0);
  ASSERT_EQ(set_ctrl(V4L2_CID_GAMMA, 100), 0);
  EXPECT_THAT(write_messages(),
              ElementsAre(Bytes{0x35, 0x50, 0x07}, Bytes{0x35, 0x51, 0x01},
                          Bytes{0x35, 0x50, 0x02}, Bytes{0x35, 0xB9, 0x65, 0x32},
                          Bytes{0x35, 0xB9, 0x01, 0x02}));
}

// Two different refusals meet here. The pattern is turned down by the driver, with -EIO and a log
// line, while the flips are grabbed by camsen_set_stream and the control framework answers -EBUSY.
TEST_F(PadTest, WhileStreamingPatternIsRefusedAndFlipsAreBusy) {
  ASSERT_EQ(stream(true), 0);
  restart_record();
  EXPECT_EQ(set_ctrl(V4L2_CID_TEST_PATTERN, 4), -EIO);
  EXPECT_TRUE(hk::log().contains(
      LOGLEVEL_INFO,
      "ctrl(id:0x9f0903,val:0x4) test pattern changes can only be handeled while streaming is "
      "disabled\n",
      "0-001a"));
  EXPECT_EQ(set_ctrl(V4L2_CID_VFLIP, 1), -EBUSY);
  EXPECT_EQ(set_ctrl(V4L2_CID_HFLIP, 1), -EBUSY);
  // Checked before the gain is set, so it proves that none of the three refused controls touched
  // the bus.
  EXPECT_TRUE(bus_->transfers().empty());
  int32_t v = -1;
  // A refused control must keep its old value; otherwise a later setup would apply a setting the
  // caller was told had failed.
  EXPECT_EQ(get_ctrl(V4L2_CID_TEST_PATTERN, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(get_ctrl(V4L2_CID_VFLIP, &v), 0);
  EXPECT_EQ(v, 0);
  // Gain still goes through.
  EXPECT_EQ(set_ctrl(V4L2_CID_GAIN, 100), 0);
  EXPECT_THAT(write_messages(), ElementsAre(Bytes{0x35, 0x14, 0x01, 0x00}));
  ASSERT_EQ(stream(false), 0);
  // Succeeds because stopping the stream releases the grab on the flips.
  EXPECT_EQ(set_ctrl(V4L2_CID_VFLIP, 1), 0);
}

TEST_F(PadTest, ControlsWhileSuspendedWaitForTheNextStart) {
  // Allowing runtime PM lets the usage count fall from 1 to 0, and running the pending work then
  // carries out the suspend.
  pm_runtime_allow(dev());
  hk::run_pending();
  ASSERT_FALSE(hk::pm_runtime_powered(dev()));
  restart_record();
  // With the sensor suspended a control call stores its value and returns 0. It must neither wake
  // the device nor leave a usage reference behind, which the checks after the three calls confirm.
  EXPECT_EQ(set_ctrl(V4L2_CID_GAIN, 2400), 0);
  EXPECT_EQ(set_ctrl(V4L2_CID_VFLIP, 1), 0);
  EXPECT_EQ(set_ctrl(V4L2_CID_TEST_PATTERN, 2), 0);
  EXPECT_TRUE(bus_->transfers().empty());
  EXPECT_FALSE(hk::pm_runtime_powered(dev()));
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 0);

  ASSERT_EQ(stream(true), 0);
  // The control setup follows the three fixed lists.
  auto writes = write_messages();
  // Guards the iterator arithmetic below. The count is strictly greater because the mode list, the
  // window and the start sequence follow the control setup.
  ASSERT_GT(writes.size(), 80u + 11 + 16 + 6);
  // The fixed lists take one message per entry, 80 + 11 + 16 = 107, so the setup occupies messages
  // 107 to 112. It appears in handler order: gain, gamma, the two flips, pattern. 0x3204 is
  // written twice with the same 0x02, since each flip's handler sends the combined value.
  std::vector<Bytes> setup(writes.begin() + 107, writes.begin() + 113);
  EXPECT_THAT(setup, ElementsAre(Bytes{0x35, 0x14, 0x18, 0x00}, Bytes{0x35, 0xB9, 0x01, 0x02},
                                 Bytes{0x32, 0x04, 0x02}, Bytes{0x32, 0x04, 0x02},
                                 Bytes{0x35, 0x50, 0x07}, Bytes{0x35, 0x51, 0x02}));
}

// A control set after a stream stop but before the runtime suspend runs
// finds the sensor powered but not in use: the value must reach the sensor
// at the next stream start even when that start finds it still powered.
TEST_F(PadTest, AControlSetBeforeTheSuspendRunsReachesTheNextStart) {
  // Starts from a suspended sensor so that the first stream start below is a full one and leaves
  // common_regs_written set.
  pm_runtime_allow(dev());
  hk::pm_runtime_flush();
  ASSERT_FALSE(hk::pm_runtime_powered(dev()));
  ASSERT_EQ(stream(true), 0);
  ASSERT_EQ(stream(false), 0);  // the idle check waits in the queue
  ASSERT_TRUE(hk::pm_runtime_powered(dev()));
  restart_record();
  EXPECT_EQ(set_ctrl(V4L2_CID_GAIN, 2400), 0);
  EXPECT_TRUE(bus_->transfers().empty()) << "not in use: nothing written yet";

  // camsen_start_streaming runs the control setup only while common_regs_written is false, and the
  // first start set that flag without a power loss since. The gain message can therefore appear
  // only if the control change itself caused a new setup or write.
  ASSERT_EQ(stream(true), 0);
  EXPECT_THAT(write_messages(), ::testing::Contains(Bytes{0x35, 0x14, 0x18, 0x00}));
  ASSERT_EQ(stream(false), 0);
}

TEST_F(PadTest, ControlWriteFailuresAreIoErrors) {
  model_.nak_write_at(0x3514);
  // The bus model refuses with -ENXIO, but camsen_write_reg turns this into -EIO, and that is what
  // the control call returns. The value then reads back as 0, the one in effect before.
  EXPECT_EQ(set_ctrl(V4L2_CID_GAIN, 2400), -EIO);
  int32_t v = -1;
  EXPECT_EQ(get_ctrl(V4L2_CID_GAIN, &v), 0);
  EXPECT_EQ(v, 0);
  model_.nak_write_at(0x3550);
  EXPECT_EQ(set_ctrl(V4L2_CID_TEST_PATTERN, 1), 0);  // 0x3550 unchecked, 0x3551 fine
  // Switching off consists of the single write to 0x3550, so here its failure does reach the
  // caller.
  EXPECT_EQ(set_ctrl(V4L2_CID_TEST_PATTERN, 0), -EIO);
  // Failed writes must give back their PM reference too; a leak would leave the count above 1 and
  // keep the sensor from suspending.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
}

// Writing is rejected by the framework because of the read-only flag, hence -EACCES rather than a
// driver error. The volatile flag makes it ask the driver for the value on a read instead of using
// a cached one.
TEST_F(PadTest, SerialControlsAreReadOnly) {
  EXPECT_EQ(set_ctrl(CAMSEN_CID_SERIAL_LOW, 1), -EACCES);
  EXPECT_EQ(set_ctrl(CAMSEN_CID_SERIAL_HIGH, 1), -EACCES);
  struct v4l2_ctrl* low = v4l2_ctrl_find(sd()->ctrl_handler, CAMSEN_CID_SERIAL_LOW);
  ASSERT_NE(low, nullptr);
  EXPECT_STREQ(low->name, "Camera Serial - Low");
  EXPECT_EQ(low->flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE),
            V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE);
  // The full unsigned 32-bit range, 2^32 - 1, which would not fit a signed 32-bit limit.
  EXPECT_EQ(low->maximum, 4294967295LL);
  struct v4l2_ctrl* high = v4l2_ctrl_find(sd()->ctrl_handler, CAMSEN_CID_SERIAL_HIGH);
  ASSERT_NE(high, nullptr);
  EXPECT_STREQ(high->name, "Camera Serial - High");
}

TEST_F(PadTest, ControlsAreCreatedAsDescribed) {
  struct v4l2_ctrl_handler* hdl = sd()->ctrl_handler;
  // Sharing the sensor mutex with the handler is what lets the stream code call the underscored
  // control functions while holding it. A separate lock would leave those calls unprotected.
  EXPECT_EQ(hdl->lock, &sensor()->mutex);
  const struct {
    uint32_t id;
    int64_t min, max, def;
    uint64_t step;
  } ctrls[] = {
      {V4L2_CID_GAIN, 0, 24000, 0, 100},
      {V4L2_CID_GAMMA, 100, 300, 100, 200},
      {V4L2_CID_HFLIP, 0, 1, 0, 1},
      {V4L2_CID_VFLIP, 0, 1, 0, 1},
  };
  for (const auto& c : ctrls) {
    struct v4l2_ctrl* ctrl = v4l2_ctrl_find(hdl, c.id);
    ASSERT_NE(ctrl, nullptr) << c.id;
    EXPECT_EQ(ctrl->minimum, c.min);
    EXPECT_EQ(ctrl->maximum, c.max);
    EXPECT_EQ(ctrl->default_value, c.def);
    EXPECT_EQ(ctrl->step, c.step);
  }
  // The flag tells user space that changing a flip can alter the layout of the image data.
  EXPECT_TRUE(sensor()->hflip->flags & V4L2_CTRL_FLAG_MODIFY_LAYOUT);
  EXPECT_TRUE(sensor()->vflip->flags & V4L2_CTRL_FLAG_MODIFY_LAYOUT);
  struct v4l2_ctrl* pattern = v4l2_ctrl_find(hdl, V4L2_CID_TEST_PATTERN);
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(pattern->type, V4L2_CTRL_TYPE_MENU);
  // Items 0 to 4 make five, the same number as camsen_test_pattern_val has entries; a menu item
  // beyond that would index past its end.
  EXPECT_EQ(pattern->maximum, 4);
  EXPECT_EQ(pattern->menu_skip_mask, 0u);
  EXPECT_STREQ(pattern->qmenu[3], "Gradation Pattern");
  EXPECT_STREQ(pattern->qmenu[4], "Chess Pattern");
  // Gain, gamma, two flips, the pattern and the two serial numbers. A control added to the driver
  // has to be counted here.
  EXPECT_EQ(hdl->nr_of_controls, 7u);
}

// Subscription must depend on both the event type and the control id: a control the sensor doesn't
// have and an event type other than control events are each refused with -EINVAL.
TEST_F(PadTest, ControlEventsOfOwnControlsCanBeSubscribed) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  struct v4l2_event_subscription sub = {};
  sub.type = V4L2_EVENT_CTRL;
  sub.id = V4L2_CID_GAIN;
  EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), 0);
  EXPECT_TRUE(hk::event_subscribed(&fh.fh()->vfh, V4L2_EVENT_CTRL, V4L2_CID_GAIN));
  sub.id = V4L2_CID_BRIGHTNESS;
  EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), -EINVAL);
  sub.type = V4L2_EVENT_SOURCE_CHANGE;
  EXPECT_EQ(v4l2_subdev_call(sd(), core, subscribe_event, &fh.fh()->vfh, &sub), -EINVAL);
  // The request is restored to the pair that was accepted, since unsubscribing looks it up by type
  // and id.
  sub.type = V4L2_EVENT_CTRL;
  sub.id = V4L2_CID_GAIN;
  EXPECT_EQ(v4l2_subdev_call(sd(), core, unsubscribe_event, &fh.fh()->vfh, &sub), 0);
  EXPECT_FALSE(hk::event_subscribed(&fh.fh()->vfh, V4L2_EVENT_CTRL, V4L2_CID_GAIN));
}

/* Formats. */

TEST_F(PadTest, MediaBusCodesPerPad) {
  // Pad 0 is the image and pad 1 the metadata, with one code apiece, so index 1 already ends the
  // enumeration. Pad 2 doesn't exist and must be refused rather than treated as one of the others.
  struct Case {
    uint32_t pad, index;
    int ret;
    uint32_t code;
  } cases[] = {
      {0, 0, 0, MEDIA_BUS_FMT_Y8_1X8},
      {0, 1, -EINVAL, 0},
      {1, 0, 0, MEDIA_BUS_FMT_SENSOR_DATA},
      {1, 1, -EINVAL, 0},
      {2, 0, -EINVAL, 0},
  };
  for (const auto& c : cases) {
    struct v4l2_subdev_mbus_code_enum e = {};
    e.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    e.pad = c.pad;
    e.index = c.index;
    EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_mbus_code, nullptr, &e), c.ret)
        << c.pad << "/" << c.index;
    if (c.ret == 0) {
      EXPECT_EQ(e.code, c.code);
    }
  }
}

TEST_F(PadTest, FrameSizesPerCodeAndPad) {
  // The code has to match the pad as well as the part: each pad's valid code is refused on the
  // other one. The metadata pad offers the single size 16384 x 1.
  struct Case {
    uint32_t pad, code, index;
    int ret;
    uint32_t width, height;
  } cases[] = {
      {0, MEDIA_BUS_FMT_Y8_1X8, 0, 0, 2472, 2064},
      {0, MEDIA_BUS_FMT_Y8_1X8, 1, 0, 1236, 1032},
      {0, MEDIA_BUS_FMT_Y8_1X8, 2, -EINVAL, 0, 0},
      // A monochrome part refuses the colour code.
      {0, MEDIA_BUS_FMT_SRGGB8_1X8, 0, -EINVAL, 0, 0},
      {0, MEDIA_BUS_FMT_SENSOR_DATA, 0, -EINVAL, 0, 0},
      {1, MEDIA_BUS_FMT_SENSOR_DATA, 0, 0, 16384, 1},
      {1, MEDIA_BUS_FMT_SENSOR_DATA, 1, -EINVAL, 0, 0},
      {1, MEDIA_BUS_FMT_Y8_1X8, 0, -EINVAL, 0, 0},
      {2, MEDIA_BUS_FMT_SENSOR_DATA, 0, -EINVAL, 0, 0},
  };
  for (const auto& c : cases) {
    struct v4l2_subdev_frame_size_enum e = {};
    e.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    e.pad = c.pad;
    e.code = c.code;
    e.index = c.index;
    EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_frame_size, nullptr, &e), c.ret)
        << c.pad << "/" << c.code << "/" << c.index;
    // After a refusal the size members have no defined content, so just the return code is
    // checked.
    if (c.ret) continue;
    // Minimum and maximum agree because the sensor offers fixed sizes, not ranges.
    EXPECT_EQ(e.min_width, c.width);
    EXPECT_EQ(e.max_width, c.width);
    EXPECT_EQ(e.min_height, c.height);
    EXPECT_EQ(e.max_height, c.height);
  }
}

TEST_F(PadTest, ActiveFormats) {
  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  fmt.pad = 0;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, nullptr, &fmt), 0);
  EXPECT_EQ(fmt.format.width, 2472u);
  EXPECT_EQ(fmt.format.height, 2064u);
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_Y8_1X8));
  EXPECT_EQ(fmt.format.field, V4L2_FIELD_NONE);
  EXPECT_EQ(fmt.format.colorspace, V4L2_COLORSPACE_RAW);
  EXPECT_EQ(fmt.format.ycbcr_enc, V4L2_YCBCR_ENC_601);
  EXPECT_EQ(fmt.format.quantization, V4L2_QUANTIZATION_FULL_RANGE);
  EXPECT_EQ(fmt.format.xfer_func, V4L2_XFER_FUNC_NONE);

  // Cleared so that values left from the image pad can't satisfy the metadata checks.
  fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  fmt.pad = 1;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, nullptr, &fmt), 0);
  EXPECT_EQ(fmt.format.width, 16384u);
  EXPECT_EQ(fmt.format.height, 1u);
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_SENSOR_DATA));

  // An active metadata request is answered and changes nothing.
  fmt.format.width = 100;
  // The requested width of 100 comes back as 16384: the active metadata format is fixed, and a set
  // call behaves like a get.
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  EXPECT_EQ(fmt.format.width, 16384u);

  fmt.pad = 2;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, nullptr, &fmt), -EINVAL);
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), -EINVAL);
}

// An active answer is the whole format: the members the pad defines, and
// zero in every other one, whatever bytes the request carried.
struct WholeAnswerCase {
  const char* name;
  uint32_t pad;
  // Selects set_fmt instead of get_fmt. No case sets the image pad, because such a request is
  // meant to influence the answer.
  bool set;
  struct v4l2_mbus_framefmt expected;  // every member not named is zero
};

struct v4l2_mbus_framefmt image_format() {
  struct v4l2_mbus_framefmt f = mbus(2472, 2064, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
  f.colorspace = V4L2_COLORSPACE_RAW;
  f.ycbcr_enc = V4L2_YCBCR_ENC_601;
  f.quantization = V4L2_QUANTIZATION_FULL_RANGE;
  f.xfer_func = V4L2_XFER_FUNC_NONE;
  return f;
}

// GoogleTest finds this overload through the namespace and prints the case name in failure output
// instead of the raw bytes of the struct.
void PrintTo(const WholeAnswerCase& c, std::ostream* os) { *os << c.name; }

class WholeAnswerTest : public PadTest, public ::testing::WithParamInterface<WholeAnswerCase> {};

TEST_P(WholeAnswerTest, ActiveFormatCarriesNoneOfTheRequestsBytes) {
  const WholeAnswerCase& c = GetParam();
  struct v4l2_subdev_format fmt;
  // Every byte starts as 0xff, so a member the driver forgets to fill, or a reserved one it
  // forgets to clear, shows up as a difference.
  memset(&fmt, 0xff, sizeof(fmt));
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  fmt.pad = c.pad;
  if (c.set)
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  else
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, nullptr, &fmt), 0);

  EXPECT_EQ(fmt.format.width, c.expected.width);
  EXPECT_EQ(fmt.format.height, c.expected.height);
  EXPECT_EQ(fmt.format.code, c.expected.code);
  EXPECT_EQ(fmt.format.field, c.expected.field);
  EXPECT_EQ(fmt.format.colorspace, c.expected.colorspace);
  EXPECT_EQ(fmt.format.ycbcr_enc, c.expected.ycbcr_enc);
  EXPECT_EQ(fmt.format.quantization, c.expected.quantization);
  EXPECT_EQ(fmt.format.xfer_func, c.expected.xfer_func);
  EXPECT_EQ(fmt.format.flags, 0u);
  for (uint16_t r : fmt.format.reserved)
    EXPECT_EQ(r, 0u);
  // The member checks above tell which field is wrong; this one covers the complete struct, so a
  // member left out of that list is caught too.
  EXPECT_EQ(memcmp(&fmt.format, &c.expected, sizeof(fmt.format)), 0);

  // Answering changes nothing in the active state.
  struct camsen* s = sensor();
  // The metadata set call carried a width and code of all ones. If it were applied to the image
  // state, the mode, code or crop checked here would change.
  EXPECT_EQ(s->mode, &supported_modes_8bit_4l[0]);
  EXPECT_EQ(s->fmt_code, static_cast<uint32_t>(MEDIA_BUS_FMT_Y8_1X8));
  EXPECT_EQ(s->crop.width, 2472u);
  EXPECT_EQ(s->crop.height, 2064u);
}

INSTANTIATE_TEST_SUITE_P(
    Pads, WholeAnswerTest,
    ::testing::Values(
        WholeAnswerCase{"GetImage", 0, false, image_format()},
        WholeAnswerCase{"GetMetadata", 1, false,
                        mbus(16384, 1, MEDIA_BUS_FMT_SENSOR_DATA, V4L2_FIELD_NONE)},
        WholeAnswerCase{"SetMetadata", 1, true,
                        mbus(16384, 1, MEDIA_BUS_FMT_SENSOR_DATA, V4L2_FIELD_NONE)}),
    [](const auto& info) { return std::string(info.param.name); });

// A try format on the metadata pad is stored as sent, every byte of it.
TEST_F(PadTest, TryMetadataFormatIsStoredAsSent) {
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  struct v4l2_subdev_format fmt;
  memset(&fmt, 0xff, sizeof(fmt));
  fmt.which = V4L2_SUBDEV_FORMAT_TRY;
  fmt.pad = 1;
  // Copied before the call, since set_fmt may overwrite the request and the comparison needs the
  // original bytes.
  const struct v4l2_mbus_framefmt sent = fmt.format;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, fh.cfg(), &fmt), 0);
  EXPECT_EQ(memcmp(&fmt.format, &sent, sizeof(sent)), 0);
  // Index 1 is the metadata pad's slot in the file handle's try state; the stored copy has to
  // match, not just the answer.
  EXPECT_EQ(memcmp(&fh.cfg()[1].try_fmt, &sent, sizeof(sent)), 0);
}

TEST_F(PadTest, ActiveFormatPicksTheNearestModeAndResetsTheCrop) {
  auto sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {8, 16, 1200, 8});
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), 0);
  // The start sets the three register flags. The sensor stays powered after the stop because of
  // the usage reference these tests hold, so the flags are still set when the format changes.
  ASSERT_EQ(stream(true), 0);
  ASSERT_EQ(stream(false), 0);

  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  // By sum of differences the request is 64 + 32 = 96 away from the binning mode and 1172 + 1064 =
  // 2236 from the full frame.
  fmt.format = mbus(1300, 1000, MEDIA_BUS_FMT_SRGGB8_1X8, V4L2_FIELD_ANY);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  // The code is corrected to the part's, the size to the binning mode.
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_Y8_1X8));
  EXPECT_EQ(fmt.format.width, 1236u);
  EXPECT_EQ(fmt.format.height, 1032u);
  EXPECT_EQ(fmt.format.field, V4L2_FIELD_NONE);
  struct camsen* s = sensor();
  EXPECT_EQ(s->mode, &supported_modes_8bit_4l[1]);
  EXPECT_EQ(s->crop.left, 0);
  EXPECT_EQ(s->crop.top, 0);
  EXPECT_EQ(s->crop.width, 1236u);
  EXPECT_EQ(s->crop.height, 1032u);
  // A new mode makes the mode list and the window stale, but the common settings don't depend on
  // the mode. Clearing their flag as well would repeat the fixed lists and the control setup at
  // the next start for nothing.
  EXPECT_FALSE(s->mode_regs_written);
  EXPECT_FALSE(s->selection_regs_written);
  EXPECT_TRUE(s->common_regs_written);
  EXPECT_TRUE(bus_->transfers().size() > 0);
}

// The mode v4l2_find_nearest_size picks: the smallest sum of differences,
// and of two equally near modes the later one (5.10 skips an entry only when
// it is farther), so a request halfway between the full frame and the
// binning mode of a monochrome part gets the binning mode; the crop follows
// the mode picked.
struct NearestCase {
  const char* name;
  // Space-separated lane numbers as handed to the board; the test body recognises two lanes by
  // comparing with exactly "1 2".
  const char* lanes;
  uint32_t width, height;
  int mode;  // index in the monochrome table of the lane count
};

// Built on CamsenTest because the lane count has to be set before the bring-up, which PadTest
// would already have done with its default board.
class NearestModeTest : public CamsenTest, public ::testing::WithParamInterface<NearestCase> {};

TEST_P(NearestModeTest, ActiveFormatTakesTheNearestModeLaterOfEquals) {
  const NearestCase& c = GetParam();
  Board board;
  board.data_lanes = c.lanes;
  ASSERT_EQ(bring_up(board), 0) << hk::log().dump();
  const struct camsen_mode* table =
      std::string(c.lanes) == "1 2" ? supported_modes_8bit_2l : supported_modes_8bit_4l;
  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  fmt.format = mbus(c.width, c.height, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  // Compares addresses, not sizes: the two-lane and four-lane tables hold the same sizes, so this
  // alone proves that the table for the right lane count is in use.
  EXPECT_EQ(sensor()->mode, &table[c.mode]);
  EXPECT_EQ(fmt.format.width, table[c.mode].width);
  EXPECT_EQ(fmt.format.height, table[c.mode].height);
  auto sel = crop_request(V4L2_SUBDEV_FORMAT_ACTIVE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_selection, nullptr, &sel), 0);
  EXPECT_EQ(sel.r.width, table[c.mode].width);
  EXPECT_EQ(sel.r.height, table[c.mode].height);
  // A try request picks the same mode.
  hk::SubdevFh fh(sd());
  ASSERT_EQ(fh.status(), 0);
  fmt.which = V4L2_SUBDEV_FORMAT_TRY;
  fmt.format = mbus(c.width, c.height, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, fh.cfg(), &fmt), 0);
  EXPECT_EQ(fmt.format.width, table[c.mode].width);
}

// 1854 x 1548 is 618 + 516 = 1134 away from both modes, which is the tie. One pixel wider gives
// 1133 to the full frame against 1135 to binning, and one narrower the reverse, so these rows pin
// the switch to a single pixel.
INSTANTIATE_TEST_SUITE_P(
    Modes, NearestModeTest,
    ::testing::Values(NearestCase{"HalfwayFourLanes", "1 2 3 4", 1854, 1548, 1},
                      NearestCase{"HalfwayTwoLanes", "1 2", 1854, 1548, 1},
                      NearestCase{"JustPastHalfway", "1 2 3 4", 1855, 1548, 0},
                      NearestCase{"JustBeforeHalfway", "1 2 3 4", 1853, 1548, 1},
                      NearestCase{"FullFrame", "1 2 3 4", 2472, 2064, 0},
                      NearestCase{"Binning", "1 2", 1236, 1032, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PadTest, ActiveFormatOfTheSameModeKeepsTheCrop) {
  auto sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {8, 16, 1200, 8});
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), 0);
  ASSERT_EQ(stream(true), 0);
  ASSERT_EQ(stream(false), 0);
  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  // The size differs from the mode's but is still nearest to the full frame, 72 + 36 = 108 away
  // against 2232 for binning, so the mode stays the same.
  fmt.format = mbus(2400, 2100, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  EXPECT_EQ(fmt.format.width, 2472u);
  EXPECT_EQ(sensor()->crop.left, 8);
  EXPECT_EQ(sensor()->crop.width, 1200u);
  // With both flags still set, the next stream start skips these registers. Resetting the crop or
  // the flags here would lose the user's window or cost a needless rewrite.
  EXPECT_TRUE(sensor()->mode_regs_written);
  EXPECT_TRUE(sensor()->selection_regs_written);
}

class ColourPadTest : public PadTest {
 protected:
  void SetUp() override {
    // Must come before PadTest::SetUp, which brings the sensor up with board_ as it is at that
    // moment.
    board_.mono = false;
    PadTest::SetUp();
  }
};

TEST_F(ColourPadTest, FullFrameRequestKeepsTheCrop) {
  auto sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {8, 16, 1200, 8});
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), 0);
  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  // This is the mode already active on a colour part, so the request must leave the 1200-wide crop
  // in place.
  fmt.format = mbus(2472, 2064, MEDIA_BUS_FMT_SRGGB8_1X8, V4L2_FIELD_NONE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_SRGGB8_1X8));
  EXPECT_EQ(sensor()->crop.width, 1200u);
  EXPECT_EQ(sensor()->mode, &supported_modes_8bit_color_4l[0]);
}

TEST_F(ColourPadTest, OnlyTheColourCodeAndFullFrame) {
  struct v4l2_subdev_mbus_code_enum e = {};
  e.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, enum_mbus_code, nullptr, &e), 0);
  EXPECT_EQ(e.code, static_cast<uint32_t>(MEDIA_BUS_FMT_SRGGB8_1X8));
  struct v4l2_subdev_frame_size_enum fse = {};
  fse.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  fse.code = MEDIA_BUS_FMT_SRGGB8_1X8;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_frame_size, nullptr, &fse), 0);
  fse.index = 1;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_frame_size, nullptr, &fse), -EINVAL);
  fse.index = 0;
  fse.code = MEDIA_BUS_FMT_Y8_1X8;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, enum_frame_size, nullptr, &fse), -EINVAL);
  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  // Asks for the monochrome code and the binning size together. Both are replaced, the code by the
  // part's own and the size by the one entry of the colour table.
  fmt.format = mbus(1236, 1032, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  EXPECT_EQ(fmt.format.width, 2472u);
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_SRGGB8_1X8));
}

TEST_F(PadTest, TryStateIsPerFileHandle) {
  hk::SubdevFh fh(sd());  // the driver's open initialises the try state
  ASSERT_EQ(fh.status(), 0);
  struct v4l2_subdev_pad_config* cfg_ = fh.cfg();
  EXPECT_EQ(cfg_[0].try_fmt.width, 2472u);
  EXPECT_EQ(cfg_[0].try_fmt.height, 2064u);
  EXPECT_EQ(cfg_[0].try_fmt.code, static_cast<uint32_t>(MEDIA_BUS_FMT_Y8_1X8));
  EXPECT_EQ(cfg_[0].try_fmt.field, V4L2_FIELD_NONE);
  EXPECT_EQ(cfg_[1].try_fmt.width, 16384u);
  EXPECT_EQ(cfg_[1].try_fmt.code, static_cast<uint32_t>(MEDIA_BUS_FMT_SENSOR_DATA));
  EXPECT_EQ(cfg_[0].try_crop.width, 2472u);
  EXPECT_EQ(cfg_[0].try_crop.height, 2064u);

  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_TRY;
  fmt.format = mbus(1000, 1000, 0x1234, V4L2_FIELD_ANY);
  // An unknown code and a size nearest to the binning mode (236 + 32 = 268) are corrected in the
  // handle's state, while the active mode checked below stays at the full frame.
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, cfg_, &fmt), 0);
  EXPECT_EQ(cfg_[0].try_fmt.width, 1236u);
  EXPECT_EQ(cfg_[0].try_fmt.code, static_cast<uint32_t>(MEDIA_BUS_FMT_Y8_1X8));
  EXPECT_EQ(sensor()->mode, &supported_modes_8bit_4l[0]);

  // A try format with a foreign code reads back with the part's code.
  cfg_[0].try_fmt.code = MEDIA_BUS_FMT_SRGGB8_1X8;
  fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_TRY;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, cfg_, &fmt), 0);
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_Y8_1X8));
  EXPECT_EQ(fmt.format.width, 1236u);

  // The metadata pad stores any try format and reads it back as metadata.
  fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_TRY;
  fmt.pad = 1;
  fmt.format = mbus(640, 2, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, cfg_, &fmt), 0);
  EXPECT_EQ(cfg_[1].try_fmt.width, 640u);
  // Only the code is replaced on reading; the width of 640 that doesn't match the fixed metadata
  // size is returned as stored.
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, cfg_, &fmt), 0);
  EXPECT_EQ(fmt.format.width, 640u);
  EXPECT_EQ(fmt.format.code, static_cast<uint32_t>(MEDIA_BUS_FMT_SENSOR_DATA));

  // A try crop goes to the handle only.
  auto sel = crop(V4L2_SUBDEV_FORMAT_TRY, {10, 13, 1000, 5});
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, cfg_, &sel), 0);
  EXPECT_EQ(cfg_[0].try_crop.left, 8);
  EXPECT_EQ(cfg_[0].try_crop.top, 16);
  EXPECT_EQ(sensor()->crop.width, 2472u);
  // No stream has been started since the bring-up, so the flag was false before. The unchanged
  // crop width above is the stronger sign that the active window was left alone.
  EXPECT_TRUE(sensor()->selection_regs_written == false);
  sel = crop(V4L2_SUBDEV_FORMAT_TRY, {});
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_selection, cfg_, &sel), 0);
  EXPECT_EQ(sel.r.left, 8);
  EXPECT_EQ(sel.r.width, 1200u);
}

/* Crop. */

struct CropCase {
  const char* name;
  bool binning;
  bool vflip, hflip;
  uint32_t flags;
  // The rectangle asked for, the one answered to the caller, and the one kept in sensor->crop. The
  // last two differ when a flip is on, because the caller sees image coordinates and the sensor
  // needs its own.
  struct v4l2_rect request, returned, stored;
};

class CropTest : public PadTest, public ::testing::WithParamInterface<CropCase> {};

// Checks three things per case: the adjusted rectangle in the answer, the possibly mirrored one in
// the driver state, and that reading it back undoes the mirroring.
TEST_P(CropTest, FollowsTheAlignmentRules) {
  const CropCase& c = GetParam();
  // The mode comes first because a change of mode resets the crop and sets the limits that the
  // request is checked against.
  if (c.binning) {
    struct v4l2_subdev_format fmt = {};
    fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    fmt.format = mbus(1236, 1032, MEDIA_BUS_FMT_Y8_1X8, V4L2_FIELD_NONE);
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  }
  ASSERT_EQ(set_ctrl(V4L2_CID_VFLIP, c.vflip), 0);
  ASSERT_EQ(set_ctrl(V4L2_CID_HFLIP, c.hflip), 0);
  // Forced to true without a stream start, so that finding it false afterwards proves
  // set_selection marked the window stale.
  sensor()->selection_regs_written = true;

  auto sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, c.request, c.flags);
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), 0);
  EXPECT_EQ(sel.r.left, c.returned.left);
  EXPECT_EQ(sel.r.top, c.returned.top);
  EXPECT_EQ(sel.r.width, c.returned.width);
  EXPECT_EQ(sel.r.height, c.returned.height);
  const struct v4l2_rect& s = sensor()->crop;
  EXPECT_EQ(s.left, c.stored.left);
  EXPECT_EQ(s.top, c.stored.top);
  EXPECT_EQ(s.width, c.stored.width);
  EXPECT_EQ(s.height, c.stored.height);
  EXPECT_FALSE(sensor()->selection_regs_written);

  // Reading it back mirrors it the same way.
  auto back = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {});
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_selection, nullptr, &back), 0);
  EXPECT_EQ(back.r.left, c.returned.left);
  EXPECT_EQ(back.r.top, c.returned.top);
  EXPECT_EQ(back.r.width, c.returned.width);
  EXPECT_EQ(back.r.height, c.returned.height);
}

constexpr uint32_t GE = V4L2_SEL_FLAG_GE;
constexpr uint32_t LE = V4L2_SEL_FLAG_LE;

// Cropped widths are multiples of 16 and at least 1200, heights multiples of 8. The full width of
// 2472 isn't a multiple of 16, so it is accepted with the full height alone; with 2000 lines it
// becomes 2464. Mirroring subtracts from the mode size: with both flips the left edge is 2472 -
// 1296 - 104 = 1072 and the top 2064 - 400 - 200 = 1464. In BinningVFlip the stored left of 32
// reads back as 1236 - 1200 - 32 = 4, not the 0 requested.
INSTANTIATE_TEST_SUITE_P(
    Crop, CropTest,
    ::testing::Values(
        CropCase{"FullFrame", false, false, false, 0, {0, 0, 2472, 2064}, {0, 0, 2472, 2064},
                 {0, 0, 2472, 2064}},
        CropCase{"FullFrameFlipped", false, true, true, 0, {0, 0, 2472, 2064},
                 {0, 0, 2472, 2064}, {0, 0, 2472, 2064}},
        CropCase{"WidestAligned", false, false, false, 0, {0, 0, 2472, 2000},
                 {0, 0, 2464, 2000}, {0, 0, 2464, 2000}},
        CropCase{"NearestAndMinimum", false, false, false, 0, {10, 13, 1000, 5},
                 {8, 16, 1200, 8}, {8, 16, 1200, 8}},
        CropCase{"VFlipMirrorsLeft", false, true, false, 0, {0, 0, 1200, 8}, {0, 0, 1200, 8},
                 {1272, 0, 1200, 8}},
        CropCase{"HFlipMirrorsTop", false, false, true, 0, {0, 0, 1200, 8}, {0, 0, 1200, 8},
                 {0, 2056, 1200, 8}},
        CropCase{"BothFlips", false, true, true, 0, {100, 200, 1300, 400},
                 {104, 200, 1296, 400}, {1072, 1464, 1296, 400}},
        CropCase{"GreaterOrEqual", false, false, false, GE, {10, 13, 1000, 5},
                 {8, 8, 1200, 16}, {8, 8, 1200, 16}},
        CropCase{"LessOrEqual", false, false, false, LE, {10, 13, 1500, 21},
                 {8, 8, 1488, 24}, {8, 8, 1488, 24}},
        CropCase{"NegativeOrigin", false, false, false, 0, {-100, -7, 1200, 8},
                 {0, 0, 1200, 8}, {0, 0, 1200, 8}},
        CropCase{"PositionLimited", false, false, false, 0, {2000, 2060, 1200, 8},
                 {1272, 2056, 1200, 8}, {1272, 2056, 1200, 8}},
        CropCase{"HugeSizeIsTheLargest", false, false, false, GE,
                 {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0, 2464, 2064}, {0, 0, 2464, 2064}},
        CropCase{"BinningFullFrame", true, false, false, 0, {0, 0, 1236, 1032},
                 {0, 0, 1236, 1032}, {0, 0, 1236, 1032}},
        CropCase{"BinningWidest", true, false, false, 0, {0, 0, 1236, 1000},
                 {0, 0, 1232, 1000}, {0, 0, 1232, 1000}},
        // The origin rounds to 40, beyond the last position that fits (32).
        CropCase{"BinningVFlip", true, true, false, 0, {0, 0, 1200, 512}, {4, 0, 1200, 512},
                 {32, 0, 1200, 512}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PadTest, SelectionTargets) {
  struct v4l2_subdev_selection sel = {};
  // All three targets report the full frame here, the default mode having that size, and none of
  // them depends on the crop.
  for (uint32_t target : {V4L2_SEL_TGT_CROP_DEFAULT, V4L2_SEL_TGT_CROP_BOUNDS,
                          V4L2_SEL_TGT_NATIVE_SIZE}) {
    sel = {};
    sel.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    sel.target = target;
    ASSERT_EQ(v4l2_subdev_call(sd(), pad, get_selection, nullptr, &sel), 0);
    EXPECT_EQ(sel.r.left, 0);
    EXPECT_EQ(sel.r.top, 0);
    EXPECT_EQ(sel.r.width, 2472u);
    EXPECT_EQ(sel.r.height, 2064u);
  }
  sel = {};
  sel.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  sel.target = V4L2_SEL_TGT_COMPOSE;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, get_selection, nullptr, &sel), -EINVAL);
  // Only the image pad's crop can be set.
  sel = crop(V4L2_SUBDEV_FORMAT_ACTIVE, {0, 0, 1200, 8});
  sel.pad = 1;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), -EINVAL);
  sel.pad = 0;
  sel.target = V4L2_SEL_TGT_CROP_BOUNDS;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel), -EINVAL);
  // Neither refused call may have altered the active window.
  EXPECT_EQ(sensor()->crop.width, 2472u);
}

}  // namespace
}  // namespace camsen_test
