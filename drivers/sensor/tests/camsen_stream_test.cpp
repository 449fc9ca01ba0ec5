// Stream start and stop: the lazy register groups, the window list, the
// runtime-PM reference, and suspend and resume while streaming.

#include "camsen_rig.h"


namespace camsen_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

// Builds the message of a one-byte register write: reg1(0x3124, 0xA8) gives 0x31, 0x24, 0xA8.
Bytes reg1(uint16_t address, uint8_t value) {
  return {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), value};
}

// A register list goes out as one message per entry, not as bursts, so each entry becomes its own
// three-byte message.
void append_list(Messages& out, const struct camsen_reg* regs, size_t n) {
  for (size_t i = 0; i < n; i++) out.push_back(reg1(regs[i].address, regs[i].val));
}

// The window list of the default crop in the four-lane full-frame mode.
const Messages kDefaultWindow = {
    reg1(0x3104, 0x00), reg1(0x3120, 0x00), reg1(0x3121, 0x00), reg1(0x3122, 0x00),
    reg1(0x3123, 0x00), reg1(0x3124, 0xA8), reg1(0x3125, 0x09), reg1(0x3126, 0x10),
    reg1(0x3127, 0x08), reg1(0x30D0, 0xA8), reg1(0x30D1, 0x09), reg1(0x30D2, 0xA8),
    reg1(0x30D3, 0x09), reg1(0x30D4, 0xA6), reg1(0x30D5, 0x08), reg1(0x30D6, 0x00),
};

// Trigger mode, standby release, master-mode start.
const Messages kRelease = {reg1(0x3400, 0x02), reg1(0x3000, 0x00), reg1(0x3010, 0x00)};

// The control values applied once the common lists are in: gain 0,
// gamma 100, both flips off, test pattern off.
const Messages kControlSetup = {
    {0x35, 0x14, 0x00, 0x00}, {0x35, 0xB9, 0x01, 0x02}, reg1(0x3204, 0x00),
    reg1(0x3204, 0x00),       reg1(0x3550, 0x02),
};

Messages concat(std::initializer_list<Messages> parts) {
  Messages out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Expected writes of a start with no group written yet. The control values sit between the pattern
// generator list and the mode list, and the release comes last. With 32 mode registers and the
// 16-entry window that makes 80 + 11 + 16 + 5 + 32 + 16 + 3 = 163 messages.
Messages first_start(const struct camsen_mode& mode, const Messages& window) {
  Messages out;
  append_list(out, mode_common_regs, 80);
  append_list(out, default_settings_regs, 11);
  append_list(out, patternGen_regs, 16);
  out.insert(out.end(), kControlSetup.begin(), kControlSetup.end());
  append_list(out, mode.reg_list.regs, mode.reg_list.num_regs);
  out.insert(out.end(), window.begin(), window.end());
  out.insert(out.end(), kRelease.begin(), kRelease.end());
  return out;
}

// Starts from a probed, stopped sensor with empty records. The tests change the driver only
// through its stream, pad and power-management entry points and then look at the messages sent and
// the state kept.
class StreamTest : public CamsenTest {
 protected:
  void SetUp() override {
    CamsenTest::SetUp();
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
    restart_record();
  }
  // Empties the bus, model, power and log records. The driver's flags and the register contents
  // stay, so what follows still depends on earlier starts.
  void restart_record() {
    clear_traffic();
    clear_power();
    hk::log().clear();
  }
  int set_crop(int32_t left, int32_t top, uint32_t width, uint32_t height) {
    struct v4l2_subdev_selection sel = {};
    sel.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    sel.target = V4L2_SEL_TGT_CROP;
    sel.r = {left, top, width, height};
    return v4l2_subdev_call(sd(), pad, set_selection, nullptr, &sel);
  }
  // The driver selects the mode from the requested size; 1236 x 1032 gives the binning mode. The
  // 8-bit grey code suits the default mono board.
  int set_size(uint32_t width, uint32_t height) {
    struct v4l2_subdev_format fmt = {};
    fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    fmt.format.width = width;
    fmt.format.height = height;
    fmt.format.code = MEDIA_BUS_FMT_Y8_1X8;
    return v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt);
  }
  // Makes the device runtime-suspendable and lets it suspend.
  void allow_runtime_suspend() {
    // Drops the usage reference that keeps runtime PM forbidden. That reference is why the other
    // tests see a count of 1 when stopped and 2 when streaming.
    pm_runtime_allow(dev());
    hk::run_pending();
  }
};

TEST_F(StreamTest, FirstStartWritesAndChecksEveryGroup) {
  ASSERT_EQ(stream(true), 0) << hk::log().dump();
  EXPECT_THAT(write_messages(),
              ElementsAreArray(first_start(supported_modes_8bit_4l[0], kDefaultWindow)));

  // Every fixed list and the window list is read back in order after it
  // is written.
  std::vector<uint16_t> checked;
  for (const auto* list : {&mode_common_regs[0], &default_settings_regs[0], &patternGen_regs[0]}) {
    // The loop sees only pointers, so the length is chosen by comparing addresses: 80, 11 or 16
    // entries.
    size_t n = list == mode_common_regs ? 80 : list == default_settings_regs ? 11 : 16;
    for (size_t i = 0; i < n; i++) checked.push_back(list[i].address);
  }
  for (const auto& r : mode_2448x2048_8bit_4l_regs) checked.push_back(r.address);
  // Rebuilds the address from the first two message bytes, so 0x31 and 0x04 become 0x3104. The
  // control values and the release are not read back and therefore do not appear in `checked`.
  for (const auto& m : kDefaultWindow) checked.push_back(static_cast<uint16_t>(m[0] << 8 | m[1]));
  EXPECT_THAT(model_.reads(), ElementsAreArray(checked));

  // The first wait is fixed at 10 ms, while the second is the default of a module parameter that
  // StreamOnSleepIsAParameter overrides.
  ASSERT_EQ(hk::clock().sleeps().size(), 2u);
  EXPECT_EQ(hk::clock().sleeps()[0].min_us, 10000u);
  EXPECT_EQ(hk::clock().sleeps()[0].max_us, 11000u);
  EXPECT_EQ(hk::clock().sleeps()[1].min_us, 350u);
  EXPECT_EQ(hk::clock().sleeps()[1].max_us, 351u);

  struct camsen* s = sensor();
  EXPECT_TRUE(s->streaming);
  EXPECT_TRUE(s->common_regs_written && s->mode_regs_written && s->selection_regs_written);
  EXPECT_TRUE(s->vflip->flags & V4L2_CTRL_FLAG_GRABBED);
  EXPECT_TRUE(s->hflip->flags & V4L2_CTRL_FLAG_GRABBED);
  // One reference comes from forbidden runtime PM and one from the stream.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 2);
}

// Standby comes first and master mode stops after it, with one wait in the whole sequence. No
// supply or clock event appears, because the remaining usage reference keeps the sensor powered.
TEST_F(StreamTest, StopEntersStandbyThenStopsMasterMode) {
  ASSERT_EQ(stream(true), 0);
  restart_record();
  ASSERT_EQ(stream(false), 0);
  EXPECT_THAT(write_messages(), ElementsAre(reg1(0x3000, 0x01), reg1(0x3010, 0x01)));
  EXPECT_THAT(power_script(), ElementsAre("sleep 150-1150"));
  EXPECT_FALSE(sensor()->streaming);
  EXPECT_FALSE(sensor()->vflip->flags & V4L2_CTRL_FLAG_GRABBED);
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
}

// A request for the current state returns 0 without bus traffic. It must not take a second runtime
// reference either, since a single stop gives back only one.
TEST_F(StreamTest, RepeatedStateRequestsSendNothing) {
  ASSERT_EQ(stream(false), 0);
  ASSERT_EQ(stream(true), 0);
  restart_record();
  EXPECT_EQ(stream(true), 0);
  EXPECT_TRUE(bus_->transfers().empty());
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 2);
}

TEST_F(StreamTest, LaterStartsRewriteOnlyWhatChanged) {
  ASSERT_EQ(stream(true), 0);
  ASSERT_EQ(stream(false), 0);

  restart_record();
  ASSERT_EQ(stream(true), 0);
  // The group flags survive a stop, so a restart with unchanged settings sends only the three
  // release messages.
  EXPECT_THAT(write_messages(), ElementsAreArray(kRelease));
  ASSERT_EQ(stream(false), 0);

  // A crop change: the window list only.
  ASSERT_EQ(set_crop(0, 0, 2464, 2000), 0);
  restart_record();
  ASSERT_EQ(stream(true), 0);
  // 2464 is 0x09A0 and 2000 is 0x07D0, both stored low byte first. The frame total is 2000 plus
  // the mode's 150 blanking lines, 2150 or 0x0866. Register 0x3104 also changes from 0x00 to 0x03
  // for this crop.
  Messages window = {
      reg1(0x3104, 0x03), reg1(0x3120, 0x00), reg1(0x3121, 0x00), reg1(0x3122, 0x00),
      reg1(0x3123, 0x00), reg1(0x3124, 0xA0), reg1(0x3125, 0x09), reg1(0x3126, 0xD0),
      reg1(0x3127, 0x07), reg1(0x30D0, 0xA0), reg1(0x30D1, 0x09), reg1(0x30D2, 0xA0),
      reg1(0x30D3, 0x09), reg1(0x30D4, 0x66), reg1(0x30D5, 0x08), reg1(0x30D6, 0x00),
  };
  EXPECT_THAT(write_messages(), ElementsAreArray(concat({window, kRelease})));
  ASSERT_EQ(stream(false), 0);

  // Another mode: the mode list and the window list of the new full frame.
  ASSERT_EQ(set_size(1236, 1032), 0);
  restart_record();
  ASSERT_EQ(stream(true), 0);
  Messages mode;
  append_list(mode, mode_1224x1024_8bit_4l_binning_regs, 32);
  // 1236 x 1032 at the origin; V = 12 + 76 + 32 + 56 + 1032 = 1208.
  Messages binning_window = {
      reg1(0x3104, 0x00), reg1(0x3120, 0x00), reg1(0x3121, 0x00), reg1(0x3122, 0x00),
      reg1(0x3123, 0x00), reg1(0x3124, 0xD4), reg1(0x3125, 0x04), reg1(0x3126, 0x08),
      reg1(0x3127, 0x04), reg1(0x30D0, 0xD4), reg1(0x30D1, 0x04), reg1(0x30D2, 0xD4),
      reg1(0x30D3, 0x04), reg1(0x30D4, 0xB8), reg1(0x30D5, 0x04), reg1(0x30D6, 0x00),
  };
  EXPECT_THAT(write_messages(), ElementsAreArray(concat({mode, binning_window, kRelease})));
}

// Both calls succeed during streaming but only update driver state and clear the written flags.
// The running stream keeps its registers; the cleared flags make the next start send the new mode
// and window.
TEST_F(StreamTest, FormatAndCropChangesWhileStreamingWaitForTheNextStart) {
  ASSERT_EQ(stream(true), 0);
  restart_record();
  ASSERT_EQ(set_crop(8, 16, 1200, 8), 0);
  ASSERT_EQ(set_size(1236, 1032), 0);
  EXPECT_TRUE(bus_->transfers().empty());
  EXPECT_FALSE(sensor()->mode_regs_written);
  EXPECT_FALSE(sensor()->selection_regs_written);
}

TEST_F(StreamTest, RuntimeSuspendClearsTheWrittenGroups) {
  ASSERT_EQ(stream(true), 0);
  ASSERT_EQ(stream(false), 0);
  restart_record();
  allow_runtime_suspend();
  EXPECT_FALSE(hk::pm_runtime_powered(dev()));
  EXPECT_EQ(power_script().front(), "clk disable");
  EXPECT_EQ(power_script().back(), "discharge=1");
  // Powering off loses the register contents, so the flags must be cleared with it. If one stayed
  // set, the next start would skip a group the sensor no longer holds.
  EXPECT_FALSE(sensor()->common_regs_written || sensor()->mode_regs_written ||
               sensor()->selection_regs_written);

  // The next start powers up and writes every group again.
  restart_record();
  ASSERT_EQ(stream(true), 0) << hk::log().dump();
  EXPECT_TRUE(hk::pm_runtime_powered(dev()));
  EXPECT_EQ(power_script().front(), "discharge=0");
  EXPECT_THAT(write_messages(),
              ElementsAreArray(first_start(supported_modes_8bit_4l[0], kDefaultWindow)));

  // Stopping lets it suspend again.
  ASSERT_EQ(stream(false), 0);
  // The stop only queues the idle check; the suspend happens when pending work runs.
  hk::run_pending();
  EXPECT_FALSE(hk::pm_runtime_powered(dev()));
}

TEST_F(StreamTest, TheStreamKeepsTheSensorPowered) {
  ASSERT_EQ(stream(true), 0);
  allow_runtime_suspend();
  EXPECT_TRUE(hk::pm_runtime_powered(dev()));
  // With runtime PM allowed, the one remaining reference is the stream's own, and it alone
  // prevents the suspend.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
  ASSERT_EQ(stream(false), 0);
  EXPECT_TRUE(hk::pm_runtime_powered(dev()));  // the idle check is queued
  hk::run_pending();
  EXPECT_FALSE(hk::pm_runtime_powered(dev()));
}

TEST_F(StreamTest, RemoveWhileStreamingPowersOff) {
  ASSERT_EQ(stream(true), 0);
  // Taken before the removal because dev() looks the device up through the bus client, which is
  // gone afterwards.
  struct device* d = dev();
  restart_record();
  bus_->remove();
  // Removal without a prior stop still runs the full power-off, from the clock to the discharge
  // line, and leaves no power resource held.
  EXPECT_EQ(power_script().front(), "clk disable");
  EXPECT_EQ(power_script().back(), "discharge=1");
  EXPECT_EQ(hk::power_resources_held(d), 0);
}

TEST_F(StreamTest, RuntimeResumeFailureIsReturned) {
  allow_runtime_suspend();
  ASSERT_FALSE(hk::pm_runtime_powered(dev()));
  hk::faults().fail("regulator_enable");
  restart_record();
  EXPECT_EQ(stream(true), -EIO);
  EXPECT_FALSE(sensor()->streaming);
  // Allowing runtime PM removed the other reference, so 0 shows that the failed start gave back
  // the one it took.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 0);
  EXPECT_TRUE(bus_->transfers().empty());
}

// `errors` is the complete set of error lines expected, not a sample, because the test also
// compares the count. An empty list means that no error line may appear.
struct StartFault {
  const char* name;
  uint16_t address;
  bool readback;  // corrupt the read-back instead of refusing the write
  std::vector<std::string> errors;
};

class StartFaultTest : public StreamTest, public ::testing::WithParamInterface<StartFault> {};

TEST_P(StartFaultTest, StopsTheStartWithItsMessage) {
  const StartFault& c = GetParam();
  if (c.readback)
    model_.corrupt_readback(c.address, 0x5a);
  else
    model_.nak_write_at(c.address);
  // Whether a write is refused or a read-back differs, the caller sees the same -EIO.
  EXPECT_EQ(stream(true), -EIO);
  for (const auto& e : c.errors)
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, e, "0-001a")) << e << "\n" << hk::log().dump();
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), c.errors.size()) << hk::log().dump();
  // A mismatch adds one info line from the register check, and a refused write adds none.
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_INFO), c.readback ? 1u : 0u);
  EXPECT_FALSE(sensor()->streaming);
  EXPECT_FALSE(sensor()->vflip->flags & V4L2_CTRL_FLAG_GRABBED);
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
  // No stop sequence follows a failed start.
  EXPECT_NE(write_messages().back(), reg1(0x3000, 0x01));
}

// A refused list write gives two lines, one from the list writer and one from its caller. Trigger
// and master mode are single register writes and give one. A window mismatch gives only the info
// line, so its list is empty.
INSTANTIATE_TEST_SUITE_P(
    Stream, StartFaultTest,
    ::testing::Values(
        StartFault{"CommonWrite", 0x3016, false,
                   {"Failed to write reg 0x3016. error = -5\n",
                    "camsen_start_streaming failed to set common settings\n"}},
        StartFault{"CommonCheck", 0x3016, true,
                   {"camsen_start_streaming failed to check common registers\n"}},
        StartFault{"DefaultsWrite", 0x3240, false,
                   {"Failed to write reg 0x3240. error = -5\n",
                    "camsen_start_streaming failed to set default parameters\n"}},
        StartFault{"DefaultsCheck", 0x3240, true,
                   {"camsen_start_streaming failed to check parameter registers\n"}},
        StartFault{"PatternWrite", 0x355E, false,
                   {"Failed to write reg 0x355e. error = -5\n",
                    "camsen_start_streaming failed to setup pattern generator\n"}},
        StartFault{"PatternCheck", 0x355E, true,
                   {"camsen_start_streaming failed to check pattern generator registers\n"}},
        StartFault{"ModeWrite", 0x3904, false,
                   {"Failed to write reg 0x3904. error = -5\n",
                    "camsen_start_streaming failed to set mode\n"}},
        StartFault{"ModeCheck", 0x3904, true,
                   {"camsen_start_streaming failed to check mode registers\n"}},
        StartFault{"WindowWrite", 0x3125, false,
                   {"Failed to write reg 0x3125. error = -5\n",
                    "camsen_write_selection_regs failed to set selection\n"}},
        StartFault{"WindowCheck", 0x3125, true, {}},
        StartFault{"Trigger", 0x3400, false,
                   {"camsen_start_streaming failed to enable trigger mode\n"}},
        StartFault{"MasterMode", 0x3010, false,
                   {"camsen_start_streaming failed to enable master mode operation\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, StandbyReleaseFailureIsAnIoError) {
  // The standby register is first written by the release step.
  model_.nak_write_at(0x3000);
  // The trigger-mode write precedes this step and succeeds, so the failure comes from the standby
  // write.
  EXPECT_EQ(stream(true), -EIO);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR,
                                 "camsen_start_streaming failed to disable standby\n"));
  EXPECT_FALSE(sensor()->streaming);
}

TEST_F(StreamTest, MismatchLineNamesRegisterAndValues) {
  model_.corrupt_readback(0x3016, 0x51);
  EXPECT_EQ(stream(true), -EIO);
  EXPECT_TRUE(hk::log().contains(
      LOGLEVEL_INFO, "REG-VALUE-MISMATCH for Reg: 3016 -> Read value: 51 - Expected value: 50\n"));
  // The common list is written in full before its check begins, and the check then ends at the
  // third register, where 0x51 is read instead of 0x50.
  EXPECT_THAT(model_.reads(), ElementsAre(0x3014, 0x3015, 0x3016));
}

// A group's flag is set only after its read-back matches. Here the common flag is set and the mode
// flag is not, so the retry skips the common lists and control values and sends 32 + 16 + 3 = 51
// messages.
TEST_F(StreamTest, FailedStartResumesWithTheFirstUnwrittenGroup) {
  model_.corrupt_readback(0x3904, 0x00);
  ASSERT_EQ(stream(true), -EIO);
  EXPECT_TRUE(sensor()->common_regs_written);
  EXPECT_FALSE(sensor()->mode_regs_written);
  // The corrupted read-back has to be lifted first, or the retry would fail at the same register.
  model_.clear_faults();
  restart_record();
  ASSERT_EQ(stream(true), 0);
  Messages expected;
  append_list(expected, mode_2448x2048_8bit_4l_regs, 32);
  EXPECT_THAT(write_messages(), ElementsAreArray(concat({expected, kDefaultWindow, kRelease})));
}

// Both messages appear, so a failed standby write does not keep the master-mode stop from being
// tried. The stop still returns 0, clears the streaming state and releases its runtime reference,
// which leaves the device free to suspend later.
TEST_F(StreamTest, StopFailuresAreOnlyLogged) {
  ASSERT_EQ(stream(true), 0);
  model_.nak_write_at(0x3000);
  model_.nak_write_at(0x3010);
  EXPECT_EQ(stream(false), 0);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "camsen_stop_streaming failed to enable standby\n"));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR,
                                 "camsen_stop_streaming failed to stop master mode operation\n"));
  EXPECT_FALSE(sensor()->streaming);
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
}

TEST_F(StreamTest, SystemSleepWhileStreamingStopsAndRestarts) {
  ASSERT_EQ(stream(true), 0);
  restart_record();
  ASSERT_EQ(hk::system_sleep(dev(), hk::SleepTransition::Suspend), 0);
  EXPECT_THAT(write_messages(), ElementsAre(reg1(0x3000, 0x01), reg1(0x3010, 0x01)));
  // System suspend sends the stop sequence but keeps `streaming` set, which tells resume to start
  // again. Power stays on, so the group flags remain valid and the resume needs only the release
  // messages.
  EXPECT_TRUE(sensor()->streaming);
  EXPECT_TRUE(sensor()->common_regs_written && sensor()->mode_regs_written &&
              sensor()->selection_regs_written);
  EXPECT_TRUE(hk::pm_runtime_powered(dev()));

  restart_record();
  ASSERT_EQ(hk::system_sleep(dev(), hk::SleepTransition::Resume), 0);
  EXPECT_THAT(write_messages(), ElementsAreArray(kRelease));
  EXPECT_TRUE(sensor()->streaming);
  hk::run_pending();
  // The count is still 2 after pending work has run, so the sleep cycle neither drops the stream's
  // reference nor adds another.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 2);
}

// Covers suspend to RAM and the two hibernation pairs. Since nothing was streaming, the callbacks
// return 0 without using the bus.
TEST_F(StreamTest, SystemSleepWhenStoppedTouchesNothing) {
  for (auto [down, up] : {std::pair{hk::SleepTransition::Suspend, hk::SleepTransition::Resume},
                          std::pair{hk::SleepTransition::Freeze, hk::SleepTransition::Thaw},
                          std::pair{hk::SleepTransition::Poweroff, hk::SleepTransition::Restore}}) {
    EXPECT_EQ(hk::system_sleep(dev(), down), 0);
    EXPECT_EQ(hk::system_sleep(dev(), up), 0);
  }
  EXPECT_TRUE(bus_->transfers().empty());
}

TEST_F(StreamTest, ResumeFailureStopsAndReleasesTheStream) {
  ASSERT_EQ(stream(true), 0);
  ASSERT_EQ(hk::system_sleep(dev(), hk::SleepTransition::Suspend), 0);
  // 0x3400 is the first register of the release, so the restart fails at once.
  model_.nak_write_at(0x3400);
  restart_record();
  EXPECT_EQ(hk::system_sleep(dev(), hk::SleepTransition::Resume), -EIO);
  // Unlike a failed stream(true), a failed resume does send the stop sequence.
  EXPECT_THAT(write_messages(), ElementsAre(reg1(0x3000, 0x01), reg1(0x3010, 0x01)));
  EXPECT_FALSE(sensor()->streaming);
  // The stream's runtime reference and the flip grabs go with it.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
  EXPECT_FALSE(sensor()->vflip->flags & V4L2_CTRL_FLAG_GRABBED);
  EXPECT_FALSE(sensor()->hflip->flags & V4L2_CTRL_FLAG_GRABBED);
  // A later start works as usual.
  model_.clear_faults();
  // Starting and stopping once more shows that the references balance: the count returns to 1.
  EXPECT_EQ(stream(true), 0);
  EXPECT_EQ(stream(false), 0);
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
}

TEST_F(StreamTest, StreamOnSleepIsAParameter) {
  // Module parameters are given at load time and bring_up() passes none, so the board is rebuilt
  // by hand. `model_` keeps the identity it got from the first bring-up.
  tear_down();
  ASSERT_EQ(hk::load_module("camsen", {{"streamon_sleep_us", "1000"}, {"power_sleep_us", "10"}}), 0);
  // Set by hand so that TearDown() unloads the module.
  loaded_ = true;
  tree_ = hk::DeviceTree::from_source(board_dts(Board()));
  bus_ = std::make_unique<hk::I2cBus>(tree_->find("/i2c"));
  bus_->attach(kAddr, model_);
  // Clearing before the bus is added makes the script begin with the probe's power-up, which the
  // indexes 4 and 5 depend on.
  clear_power();
  ASSERT_EQ(bus_->add(), 0);
  ASSERT_TRUE(hk::bound(dev())) << hk::log().dump();
  EXPECT_EQ(power_script()[4], "VDIG on");
  EXPECT_EQ(power_script()[5], "sleep 10-11");
  clear_power();
  ASSERT_EQ(stream(true), 0);
  // The upper bound is the parameter plus one, so 1000 gives 1000-1001. The 10 ms wait does not
  // follow the parameter.
  EXPECT_THAT(power_script(), ElementsAre("sleep 10000-11000", "sleep 1000-1001"));
}

}  // namespace
}  // namespace camsen_test

namespace camsen_test {
namespace {

// Has no bring-up in SetUp(), because the lane count must be set in the Board before the sensor is
// probed.
class TwoLaneTest : public CamsenTest {};

TEST_F(TwoLaneTest, StartUsesTheTwoLaneListsAndTotals) {
  Board board;
  board.data_lanes = "1 2";
  ASSERT_EQ(bring_up(board), 0) << hk::log().dump();
  clear_traffic();
  ASSERT_EQ(stream(true), 0);
  auto writes = write_messages();
  ASSERT_EQ(writes.size(), 80u + 11 + 16 + 5 + 32 + 16 + 3);
  // The mode list starts after 80 + 11 + 16 + 5 = 112 messages, and the window list follows 32
  // later at 144.
  for (size_t i = 0; i < 32; i++)
    EXPECT_EQ(writes[112 + i], reg1(mode_2448x2048_8bit_2l_regs[i].address,
                                    mode_2448x2048_8bit_2l_regs[i].val));
  // V = 4 + 22 + 10 + 86 + 2064 = 2186.
  EXPECT_EQ(writes[144 + 13], reg1(0x30D4, 0x8A));
  EXPECT_EQ(writes[144 + 14], reg1(0x30D5, 0x08));
  EXPECT_EQ(writes[144 + 15], reg1(0x30D6, 0x00));

  // The binning mode of two lanes: 8 + 44 + 20 + 56 + 1032 = 1160.
  ASSERT_EQ(stream(false), 0);
  struct v4l2_subdev_format fmt = {};
  fmt.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  fmt.format.width = 1236;
  fmt.format.height = 1032;
  fmt.format.code = MEDIA_BUS_FMT_Y8_1X8;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, set_fmt, nullptr, &fmt), 0);
  // The same size request must resolve inside the two-lane table, not the four-lane one.
  EXPECT_EQ(sensor()->mode, &supported_modes_8bit_2l[1]);
  clear_traffic();
  ASSERT_EQ(stream(true), 0);
  writes = write_messages();
  // Only the mode and window lists and the release are sent, since the common group was written by
  // the first start. The mode list now begins at index 0 and the window list at 32, and 1160 is
  // 0x0488.
  ASSERT_EQ(writes.size(), 32u + 16 + 3);
  EXPECT_EQ(writes[0], reg1(0x303C, 0x10));
  EXPECT_EQ(writes[32 + 13], reg1(0x30D4, 0x88));
  EXPECT_EQ(writes[32 + 14], reg1(0x30D5, 0x04));
}

}  // namespace
}  // namespace camsen_test
