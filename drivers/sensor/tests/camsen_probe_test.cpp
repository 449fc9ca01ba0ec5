// Probe: wiring checks, resources, power sequence, identification, and the
// release of everything on failure and at remove.
#include <algorithm>
#include <cstdio>

#include "camsen_rig.h"



namespace camsen_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Full power-up trace that a probe must leave, compared entry by entry in order. Supplies rise
// VDIG, VDDL, VANA1, VANA0 with a wait after each, and reset is released before the clock starts.
// The last three entries are the clock steps and their wait, and the clock fault cases cut them
// off with end() - 3, so anything appended here changes those cases too.
const std::vector<std::string> kPowerOn = {
    "nreset=0",     "discharge=1",  // requested as outputs
    "discharge=0",  "sleep 1000-2000", "VDIG on",  "sleep 4000-4001",
    "VDDL on",      "sleep 4000-4001", "VANA1 on", "sleep 4000-4001",
    "VANA0 on",     "sleep 4000-4001", "nreset=1", "sleep 5-1005",
    "clk prepare",  "clk enable",      "sleep 5000-6000",
};

// Mirror of the power-up: clock first, then reset, then the supplies in reverse order, and the
// discharge line raised last. Tests that fail after a complete power-up match this against the
// tail of their trace, so it must describe a full shutdown from the fully powered state.
const std::vector<std::string> kPowerOff = {
    "clk disable",     "clk unprepare",   "nreset=0",
    "sleep 4000-4001", "VANA0 off",       "sleep 4000-4001",
    "VANA1 off",       "sleep 4000-4001", "VDDL off",
    "sleep 4000-4001", "VDIG off",        "sleep 1000-2000",
    "discharge=1",
};

// The first list is taken by value, so the shared constants stay untouched while the copy is
// extended and returned.
std::vector<std::string> concat(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ProbeTest : public CamsenTest {};

TEST_F(ProbeTest, PowersUpIdentifiesAndLeavesTheSensorInStandby) {
  ASSERT_EQ(bring_up(), 0) << hk::log().dump();

  // Power-on, release from standby and the identification wait, then
  // standby again.
  EXPECT_THAT(power_script(),
              ElementsAreArray(concat(kPowerOn, {"sleep 10000-11000",
                                                 "sleep 150-1150"})));
  // The model ends in standby because 0x01 is the last value stored at this register.
  EXPECT_EQ(model_.reg(0x3000), 0x01);
  EXPECT_EQ(model_.reg(0x3010), 0x00);  // master mode never written
  // Order matters here: 0x00 takes the sensor out of standby so that it can be identified, and
  // 0x01 puts it back. An exact match also proves that probe stores nothing else in the sensor.
  EXPECT_THAT(stored(), ElementsAre(std::pair<uint16_t, uint8_t>{0x3000, 0x00},
                                    std::pair<uint16_t, uint8_t>{0x3000, 0x01}));
  // The first two reads are the chip id and the other six the serial number. The serial registers
  // are not contiguous: 0x380e is skipped, so serial index 2 is 0x380f and index 3 is 0x3810. The
  // fault cases below rely on that numbering.
  EXPECT_THAT(model_.reads(), ElementsAre(0x3816, 0x3817, 0x380c, 0x380d, 0x380f,
                                          0x3810, 0x3811, 0x3812));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "CAMSEN driver successfully loaded",
                                 "0-001a"));

  struct camsen* s = sensor();
  EXPECT_EQ(s->nlanes, 4u);
  EXPECT_EQ(s->xclk_freq, 37125000u);
  EXPECT_EQ(s->mode->width, 2472u);
  EXPECT_EQ(s->mode->height, 2064u);
  EXPECT_EQ(s->mode->reg_list.regs, mode_2448x2048_8bit_4l_regs);
  // The crop starts at the origin and covers the whole default mode.
  EXPECT_EQ(s->crop.left, 0);
  EXPECT_EQ(s->crop.top, 0);
  EXPECT_EQ(s->crop.width, 2472u);
  EXPECT_EQ(s->crop.height, 2064u);
  // Probe must leave all three flags clear, since none of the register tables has been sent to the
  // sensor yet.
  EXPECT_FALSE(s->common_regs_written || s->mode_regs_written ||
               s->selection_regs_written);
  EXPECT_STREQ(sd()->name, "CAMSEN");
  EXPECT_EQ(sd()->entity.function, MEDIA_ENT_F_CAM_SENSOR);
  // The mask keeps the check to these two flags, so other flags set on the sub-device do not
  // matter.
  EXPECT_EQ(sd()->flags & (V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS),
            V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS);
  ASSERT_EQ(sd()->entity.num_pads, 2u);
  EXPECT_EQ(sd()->entity.pads[0].flags, MEDIA_PAD_FL_SOURCE);
  EXPECT_EQ(sd()->entity.pads[1].flags, MEDIA_PAD_FL_SOURCE);

  // Powered with runtime suspend forbidden.
  EXPECT_TRUE(pm_runtime_enabled(dev()));
  EXPECT_TRUE(hk::pm_runtime_powered(dev()));
  // The one usage count held after probe is what keeps the device powered. Running the pending
  // work below would let an idle device suspend, and the second powered check shows that it does
  // not.
  EXPECT_EQ(hk::pm_runtime_usage(dev()), 1);
  hk::run_pending();
  EXPECT_TRUE(hk::pm_runtime_powered(dev()));
}

TEST_F(ProbeTest, TwoLanesSelectTheTwoLaneTables) {
  // A default board has four lanes, so changing data_lanes alone is enough to move the driver to
  // the other table.
  Board board;
  board.data_lanes = "1 2";
  ASSERT_EQ(bring_up(board), 0) << hk::log().dump();
  EXPECT_EQ(sensor()->nlanes, 2u);
  EXPECT_EQ(sensor()->mode->reg_list.regs, mode_2448x2048_8bit_2l_regs);
}

TEST_F(ProbeTest, RemovePowersOffAndReleasesEverything) {
  ASSERT_EQ(bring_up(), 0);
  // The device pointer is fetched while the sensor is still on the bus, because it is needed after
  // the removal.
  struct device* d = dev();
  // Drops the events recorded during probe; without this the trace would begin with the power-up
  // and the exact match below would fail.
  clear_power();
  bus_->remove();
  EXPECT_THAT(power_script(), ElementsAreArray(kPowerOff));
  EXPECT_EQ(hk::power_resources_held(d), 0);
}

// One sensor variant with the media bus code and the mode table the driver must choose for it.
struct ColourCase {
  bool mono;
  uint32_t code;
  const struct camsen_mode* table;
};

class ColourTest : public CamsenTest,
                   public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, MonochromeBitSelectsTheCodeAndTable) {
  Board board;
  board.mono = GetParam().mono;
  ASSERT_EQ(bring_up(board), 0) << hk::log().dump();
  EXPECT_EQ(sensor()->is_color, !GetParam().mono);
  EXPECT_EQ(sensor()->fmt_code, GetParam().code);
  // Compares addresses, not contents: the selected mode must be the first entry of the expected
  // table itself, so a table with equal values would not pass.
  EXPECT_EQ(sensor()->mode, &GetParam().table[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ColourTest,
    ::testing::Values(ColourCase{true, MEDIA_BUS_FMT_Y8_1X8, supported_modes_8bit_4l},
                      ColourCase{false, MEDIA_BUS_FMT_SRGGB8_1X8,
                                 supported_modes_8bit_color_4l}));

// With every serial bit set, the first three bytes give 6 + 2 + 6 = 14 bits and the last three
// give 24, which makes 38. The result is 0x3FFF above 0x123456.
TEST_F(ProbeTest, SerialNumberPacksThirtyEightBits) {
  Board board;
  board.serial = {0xff, 0xff, 0xff, 0x12, 0x34, 0x56};
  ASSERT_EQ(bring_up(board), 0);
  EXPECT_EQ(sensor()->serial, 0x3FFF123456ull);
  int32_t low = 0, high = 0;
  EXPECT_EQ(get_ctrl(CAMSEN_CID_SERIAL_LOW, &low), 0);
  EXPECT_EQ(get_ctrl(CAMSEN_CID_SERIAL_HIGH, &high), 0);
  // The 38-bit value is split over two 32-bit controls: the low one holds 0xFF123456 and the high
  // one the remaining six bits, 0x3F. The low control is signed and has its top bit set, so it
  // reads as negative and is cast before the comparison.
  EXPECT_EQ(static_cast<uint32_t>(low), 0xFF123456u);
  EXPECT_EQ(high, 0x3F);
}

TEST_F(ProbeTest, SerialBitsComeFromTheirOwnFields) {
  // Only the fields that carry serial bits: s0[7:2], s1[1:0], s2[7:2].
  Board board;
  // Sets exactly the bits outside the three fields: 0x03 is bits 1:0 and 0xfc is bits 7:2. If any
  // of them leaked into the result, the serial would not be zero.
  board.serial = {0x03, 0xfc, 0x03, 0x00, 0x00, 0x00};
  ASSERT_EQ(bring_up(board), 0);
  EXPECT_EQ(sensor()->serial, 0ull);
  // The first sensor has to be taken down before the same fixture can bring up a second one.
  tear_down();
  // Sets the lowest bit of each field. The three fields land at bits 32, 30 and 24, and the last
  // byte supplies bit 0.
  board.serial = {0x04, 0x01, 0x04, 0x00, 0x00, 0x01};
  ASSERT_EQ(bring_up(board), 0);
  EXPECT_EQ(sensor()->serial, (1ull << 32) | (1ull << 30) | (1ull << 24) | 1);
}

// A board with one wiring fault, the error probe must return and the message it must log. The name
// becomes the suffix of the generated test name, so it must be unique and a valid identifier.
struct WiringCase {
  const char* name;
  Board board;
  int error;
  const char* message;
};

// Starts from a default board and applies a single change, so each case fails for that change
// alone. It takes a plain function pointer, which the lambdas can convert to because they capture
// nothing.
Board with(void (*change)(Board&)) {
  Board b;
  change(b);
  return b;
}

class WiringTest : public CamsenTest,
                   public ::testing::WithParamInterface<WiringCase> {};

TEST_P(WiringTest, FailsWithItsMessageAndHoldsNothing) {
  const WiringCase& c = GetParam();
  EXPECT_EQ(bring_up(c.board), c.error);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, "0-001a")) << hk::log().dump();
  // One message from the driver (the graph code adds its own when there
  // is no port at all).
  size_t driver_errors = 0;
  // Each comparison adds 0 or 1, which counts the error lines logged for this device. Lines from
  // other sources carry a different device name and are left out.
  for (const auto& l : hk::log().lines())
    driver_errors += l.level == LOGLEVEL_ERR && l.device == "0-001a";
  EXPECT_EQ(driver_errors, 1u) << hk::log().dump();
  // Wiring is checked before anything is powered.
  EXPECT_TRUE(hk::power_events().empty() ||
              std::none_of(hk::power_events().begin(), hk::power_events().end(),
                           [](const hk::PowerEvent& e) {
                             // Only a supply being switched on counts as a violation here; GPIO
                             // events in the trace would not fail the check.
                             return e.kind == hk::PowerEvent::Kind::SupplyOn;
                           }));
  EXPECT_FALSE(hk::bound(dev()));
  EXPECT_EQ(hk::power_resources_held(dev()), 0);
}

// Each entry departs from the default board in one property. With two link frequencies the message
// names the first of them, and the -2 in the reset GPIO message is -ENOENT, the same error the
// case expects from probe.
INSTANTIATE_TEST_SUITE_P(
    Probe, WiringTest,
    ::testing::Values(
        WiringCase{"NoEndpoint", with([](Board& b) { b.endpoint = false; }), -EINVAL,
                   "endpoint node not found\n"},
        WiringCase{"OneLane", with([](Board& b) { b.data_lanes = "1"; }), -EINVAL,
                   "only 2 and 4 data lanes are currently supported\n"},
        WiringCase{"ThreeLanes", with([](Board& b) { b.data_lanes = "1 2 3"; }), -EINVAL,
                   "only 2 and 4 data lanes are currently supported\n"},
        WiringCase{"NoLanes", with([](Board& b) { b.data_lanes = ""; }), -EINVAL,
                   "only 2 and 4 data lanes are currently supported\n"},
        WiringCase{"NoLinkFrequency", with([](Board& b) { b.link_frequencies = ""; }),
                   -EINVAL, "link-frequency property not found in DT\n"},
        WiringCase{"TwoLinkFrequencies",
                   with([](Board& b) { b.link_frequencies = "594000000 600000000"; }),
                   -EINVAL, "Link frequency not supported: 594000000\n"},
        WiringCase{"OtherLinkFrequency",
                   with([](Board& b) { b.link_frequencies = "600000000"; }), -EINVAL,
                   "Link frequency not supported: 600000000\n"},
        WiringCase{"NoClock", with([](Board& b) { b.clock = false; }), -ENOENT,
                   "failed to get xclk\n"},
        WiringCase{"ClockRate", with([](Board& b) { b.clock_hz = 24000000; }), -EINVAL,
                   "xclk frequency not supported: 24000000 Hz\n"},
        WiringCase{"NoGpios", with([](Board& b) { b.gpios = false; }), -ENOENT,
                   "failed to get reset GPIO (-2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, ClockRateIsCheckedBeforeAnySupplyIsRequested) {
  Board board;
  board.clock_hz = 24000000;
  EXPECT_EQ(bring_up(board), -EINVAL);
  // Zero requests seen is stricter than the wiring test, which looks for supplies being enabled:
  // here the driver must give up before it even asks for a regulator or a GPIO.
  EXPECT_EQ(hk::faults().seen("regulator"), 0u);
  EXPECT_EQ(hk::faults().seen("gpio"), 0u);
}

struct SensorFaultCase {
  const char* name;
  // Receives both the sensor model and the bus, so a case can fail one register or disturb the
  // transfer itself.
  void (*inject)(CamsenModel& model, hk::I2cBus& bus);
  Board board;
  int error;
  const char* message;
};

class SensorFaultTest : public CamsenTest,
                        public ::testing::WithParamInterface<SensorFaultCase> {};

// Performs the bring-up by hand, because the fault needs an existing bus but must be in place
// before add() triggers the probe.
TEST_P(SensorFaultTest, PowersOffAndFails) {
  const SensorFaultCase& c = GetParam();
  // The faults go in before the bus registers the sensor.
  model_.set_id(c.board.model, c.board.mono);
  tree_ = hk::DeviceTree::from_source(board_dts(c.board));
  ASSERT_TRUE(tree_);
  bus_ = std::make_unique<hk::I2cBus>(tree_->find("/i2c"));
  bus_->attach(kAddr, model_);
  model_.set_serial(c.board.serial);
  c.inject(model_, *bus_);
  ASSERT_EQ(hk::load_module("camsen"), 0);
  loaded_ = true;
  // Adding the bus succeeds even when the sensor's probe fails, so the probe error is read
  // separately below.
  ASSERT_EQ(bus_->add(), 0);

  EXPECT_EQ(hk::probe_result(dev()), c.error);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, "0-001a")) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Error during probe()\n", "0-001a"));
  // Powered on, then off again in full.
  auto script = power_script();
  // Guards the iterator arithmetic below: with a shorter trace, end() minus the size would point
  // before the beginning. Only the tail is compared, because what precedes the shutdown depends on
  // where the fault struck.
  ASSERT_GE(script.size(), kPowerOff.size());
  EXPECT_THAT(std::vector<std::string>(script.end() - kPowerOff.size(), script.end()),
              ElementsAreArray(kPowerOff));
  EXPECT_EQ(hk::power_resources_held(dev()), 0);
}

// Serial messages count registers from 0 in read order, so refusing 0x3810 reports reg 3 and
// refusing 0x3812 reports reg 5. The short transfer returns no bus error of its own, yet must
// surface as -EIO (-5) like a refused read.
INSTANTIATE_TEST_SUITE_P(
    Probe, SensorFaultTest,
    ::testing::Values(
        SensorFaultCase{"StandbyRelease",
                        [](CamsenModel& m, hk::I2cBus&) { m.nak_write_at(0x3000); },
                        Board(), -EIO, "camsen_probe failed to disable standby\n"},
        SensorFaultCase{"ChipIdReg0",
                        [](CamsenModel& m, hk::I2cBus&) { m.nak_read_at(0x3816); },
                        Board(), -EIO, "failed to read chip id reg 0, with error -5\n"},
        SensorFaultCase{"ChipIdReg1",
                        [](CamsenModel& m, hk::I2cBus&) { m.nak_read_at(0x3817); },
                        Board(), -EIO, "failed to read chip id reg 1, with error -5\n"},
        SensorFaultCase{"ChipIdShortTransfer",
                        [](CamsenModel&, hk::I2cBus& bus) {
                          // The id read after the standby write completes
                          // only its address message.
                          bus.inject({hk::I2cFault::Kind::Short, 1, 0, kAddr, 1});
                        },
                        Board(), -EIO, "failed to read chip id reg 0, with error -5\n"},
        SensorFaultCase{"SerialReg3",
                        [](CamsenModel& m, hk::I2cBus&) { m.nak_read_at(0x3810); },
                        Board(), -EIO, "failed to read chip serial reg 3, with error -5\n"},
        SensorFaultCase{"SerialReg5",
                        [](CamsenModel& m, hk::I2cBus&) { m.nak_read_at(0x3812); },
                        Board(), -EIO,
                        "failed to read chip serial reg 5, with error -5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, ChipIdMismatchNamesBothModels) {
  Board board;
  // The XOR flips bit 9 and bit 0, so the id is wrong whatever value the constant has.
  board.model = CAMSEN_CHIP_ID ^ 0x201;  // differs in the high and low parts
  EXPECT_EQ(bring_up(board), -EIO);
  char expected[64];
  // The message gives the expected id first and the one read from the sensor second.
  std::snprintf(expected, sizeof(expected), "chip id mismatch: %x!=%x\n",
                CAMSEN_CHIP_ID, board.model);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, expected, "0-001a")) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Error during probe()\n", "0-001a"));
  EXPECT_EQ(hk::power_resources_held(dev()), 0);
}

TEST_F(ProbeTest, StandbyFailureAfterIdentificationIsOnlyLogged) {
  // Standby release, two id reads and six serial reads come first.
  bus_setup_fault_ = hk::I2cFault{hk::I2cFault::Kind::Nak, 0, -ENXIO, kAddr, 9};
  EXPECT_EQ(bring_up(), 0) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "camsen_probe failed to enable standby\n",
                                 "0-001a"));
  // The register keeps the 0x00 from the standby release, and the probe still succeeds.
  EXPECT_EQ(model_.reg(0x3000), 0x00);
}

struct ProviderFaultCase {
  const char* name;
  const char* kind;
  // Which request of this kind fails, counted from 1.
  int nth;
  const char* message;
  // Compared as a whole, so it must list the steps done before the failure as well as those that
  // undo them.
  std::vector<std::string> script;  // power events and sleeps of the probe
};

class ProviderFaultTest : public CamsenTest,
                          public ::testing::WithParamInterface<ProviderFaultCase> {};

TEST_P(ProviderFaultTest, FailsWithItsMessageAndUndoesThePowerSteps) {
  const ProviderFaultCase& c = GetParam();
  hk::faults().fail(c.kind, c.nth);
  EXPECT_EQ(bring_up(), -EIO);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, "0-001a")) << hk::log().dump();
  EXPECT_THAT(power_script(), ElementsAreArray(c.script));
  EXPECT_FALSE(hk::bound(dev()));
  EXPECT_EQ(hk::power_resources_held(dev()), 0);
}

// A failed step is not undone itself, only those before it. When the second enable fails, VDIG
// alone is switched off; when the first fails, no supply appears and the two equal sleeps are the
// one after discharge=0 and the one before discharge=1. A failed clock enable still needs "clk
// unprepare", while a failed prepare does not. Supplies are requested in another order than they
// are enabled: VDIG is the third request but the first to be switched on.
INSTANTIATE_TEST_SUITE_P(
    Probe, ProviderFaultTest,
    ::testing::Values(
        ProviderFaultCase{"ThirdSupply", "regulator", 3,
                          "failed to get regulator VDIG: -5", {}},
        ProviderFaultCase{"DischargeGpio", "gpio", 2, "failed to get discharge GPIO (-5)",
                          {"nreset=0"}},
        ProviderFaultCase{"SecondSupplyEnable", "regulator_enable", 2,
                          "camsen_power_on: failed to enable regulator",
                          {"nreset=0", "discharge=1", "discharge=0", "sleep 1000-2000",
                           "VDIG on", "sleep 4000-4001", "VDIG off", "sleep 1000-2000",
                           "discharge=1"}},
        ProviderFaultCase{"FirstSupplyEnable", "regulator_enable", 1,
                          "camsen_power_on: failed to enable regulator",
                          {"nreset=0", "discharge=1", "discharge=0", "sleep 1000-2000",
                           "sleep 1000-2000", "discharge=1"}},
        ProviderFaultCase{"ClockEnable", "clk_enable", 1,
                          "camsen_power_on: failed to enable clock\n",
                          concat(std::vector<std::string>(kPowerOn.begin(),
                                                          kPowerOn.end() - 3),
                                 {"clk prepare", "clk unprepare", "nreset=0",
                                  "sleep 4000-4001", "VANA0 off", "sleep 4000-4001",
                                  "VANA1 off", "sleep 4000-4001", "VDDL off",
                                  "sleep 4000-4001", "VDIG off", "sleep 1000-2000",
                                  "discharge=1"})},
        ProviderFaultCase{"ClockPrepare", "clk_prepare", 1,
                          "camsen_power_on: failed to enable clock\n",
                          concat(std::vector<std::string>(kPowerOn.begin(),
                                                          kPowerOn.end() - 3),
                                 {"nreset=0", "sleep 4000-4001", "VANA0 off",
                                  "sleep 4000-4001", "VANA1 off", "sleep 4000-4001",
                                  "VDDL off", "sleep 4000-4001", "VDIG off",
                                  "sleep 1000-2000", "discharge=1"})}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure in the steps that follow identification, when the sensor is already fully powered.
struct LateFaultCase {
  const char* name;
  const char* kind;
  const char* message;
};

class LateFaultTest : public CamsenTest,
                      public ::testing::WithParamInterface<LateFaultCase> {};

TEST_P(LateFaultTest, PowersOffAfterTheSensorWasIdentified) {
  const LateFaultCase& c = GetParam();
  hk::faults().fail(c.kind);
  EXPECT_EQ(bring_up(), -EIO);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, "0-001a")) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Error during probe()\n", "0-001a"));
  auto script = power_script();
  ASSERT_GE(script.size(), kPowerOff.size());
  EXPECT_THAT(std::vector<std::string>(script.end() - kPowerOff.size(), script.end()),
              ElementsAreArray(kPowerOff));
  // A failed probe must not leave a sub-device behind that could still be bound to a device that
  // is gone.
  EXPECT_TRUE(hk::async_subdevs().empty());
  EXPECT_FALSE(hk::bound(dev()));
}

INSTANTIATE_TEST_SUITE_P(
    Probe, LateFaultTest,
    ::testing::Values(LateFaultCase{"EntityPads", "pad_init", "failed to init entity pads: -5\n"},
                      LateFaultCase{"Registration", "async_register",
                                    "failed to register sensor sub-device: -5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, RegistersTheSubdeviceForAsyncBinding) {
  ASSERT_EQ(bring_up(), 0);
  EXPECT_EQ(hk::async_subdev(dev()), sd());
  EXPECT_EQ(sd()->dev, dev());
  // The sub-device must lead back to its I2C client.
  EXPECT_EQ(v4l2_get_subdevdata(sd()), client());
  tear_down();
  EXPECT_TRUE(hk::async_subdevs().empty());
}

// Sweeps over the acquisitions of probe, failing them one at a time, and checks after each run
// that nothing stays held. This covers failure points that have no case of their own above.
TEST_F(ProbeTest, EveryAcquisitionFailureReleasesEverything) {
  hk::ProbeFaults p;
  p.probe = [&] {
    // Each run starts with an empty trace, so the supply count in the check below covers that run
    // alone.
    clear_power();
    return bring_up();
  };
  // There may be no client in a given run, so the device is looked up only when one exists.
  p.dev = [&]() -> const device* { return client() ? dev() : nullptr; };
  p.undo = [&] { tear_down(); };
  p.kinds = {"alloc", "regulator", "gpio", "clk", "clk_prepare", "clk_enable",
             "regulator_enable", "pad_init", "async_register"};
  // The error differs by where the probe failed; any error will do.
  p.result = [](const hk::InjectedFault&) { return std::nullopt; };
  p.check = [&](const hk::InjectedFault* f, int) {
    // A null fault means that nothing was injected in this run, so there is no cleanup to check.
    if (!f)
      return;
    if (client()) {
      EXPECT_EQ(hk::power_resources_held(dev()), 0) << f->kind;
    }
    // Whatever was switched on was switched off again.
    int supplies = 0;
    // Counts enables against disables: a supply left on gives a positive sum, and one switched off
    // without having been on gives a negative sum.
    for (const auto& e : hk::power_events()) {
      if (e.kind == hk::PowerEvent::Kind::SupplyOn) supplies++;
      if (e.kind == hk::PowerEvent::Kind::SupplyOff) supplies--;
    }
    EXPECT_EQ(supplies, 0) << f->kind << " #" << f->index;
  };
  auto runs = hk::check_probe_faults(p);
  // The control handler and the sub-device registration were among them.
  std::vector<std::string> failed = hk::fault_kinds(runs);
  // Guards against a sweep that stops early: registration comes late in probe, so its presence
  // shows that the earlier steps were passed. The -12 in the control message is -ENOMEM, which
  // comes from a failed allocation.
  EXPECT_NE(std::find(failed.begin(), failed.end(), "async_register"), failed.end());
  EXPECT_TRUE(hk::logged(runs, "camsen_init_controls control init failed (-12)\n"));
}

}  // namespace
}  // namespace camsen_test

namespace camsen_test {
namespace {

TEST_F(ProbeTest, TheDocumentedBoardProbes) {
  // The model is prepared by hand because the tree comes from a prebuilt blob instead of a Board.
  // The id must match or probe would stop at identification, and it has to be set before the bus
  // is added.
  model_.set_id(CAMSEN_CHIP_ID, false);
  // Only the last byte is set, and it forms the lowest eight bits of the serial, hence the 7
  // expected below.
  model_.set_serial({0, 0, 0, 0, 0, 7});
  tree_ = hk::DeviceTree::load(hk::dtb("camsen-board.dtb"));
  ASSERT_TRUE(tree_);
  bus_ = std::make_unique<hk::I2cBus>(tree_->find("/i2c"));
  bus_->attach(kAddr, model_);
  ASSERT_EQ(hk::load_module("camsen"), 0);
  loaded_ = true;
  ASSERT_EQ(bus_->add(), 0);
  ASSERT_TRUE(hk::bound(dev())) << hk::log().dump();
  EXPECT_EQ(sensor()->serial, 7u);
  EXPECT_EQ(sensor()->nlanes, 4u);
  EXPECT_EQ(hk::module_info("camsen", "description"),
            std::vector<std::string>{"Sony CAMSEN sensor driver"});
  EXPECT_EQ(hk::module_info("camsen", "license"), std::vector<std::string>{"GPL v2"});
  EXPECT_STREQ(dev()->driver->name, "camsen");
}

}  // namespace
}  // namespace camsen_test
