// The layer's I2C bus, power providers, runtime PM and control framework,
// driven directly.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <hk/hk.h>
#include <hk/i2c.h>
#include <hk/pm.h>
#include <hk/power.h>
#include <hk/devices.h>

#include <string>
#include <vector>

extern "C" {
#include <linux/clk.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/gpio/consumer.h>
#include <linux/i2c.h>
#include <linux/platform_device.h>
#include <linux/pm_runtime.h>
#include <linux/regulator/consumer.h>
#include <linux/spinlock.h>
#include <media/v4l2-common.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-fwnode.h>
#include <linux/of.h>
#include <linux/property.h>
}

namespace {

using ::testing::ElementsAre;

/* I2C. */

class Echo : public hk::I2cTarget {
 public:
  int write(std::span<const uint8_t> data) override {
    last.assign(data.begin(), data.end());
    return refuse_writes ? -ENXIO : 0;
  }
  int read(std::span<uint8_t> data) override {
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(0xa0 + i);
    return 0;
  }
  std::vector<uint8_t> last;
  bool refuse_writes = false;
};

class I2c : public hk::KernelTest {};

TEST_F(I2c, TransfersReachTheTargetAndAreRecorded) {
  hk::I2cBus bus(nullptr, 3);
  Echo echo;
  bus.attach(0x50, echo);
  uint8_t out[2] = {0x12, 0x34}, in[3] = {};
  struct i2c_msg msgs[2] = {{0x50, 0, 2, out}, {0x50, I2C_M_RD, 3, in}};
  EXPECT_EQ(i2c_transfer(bus.adapter(), msgs, 2), 2);
  EXPECT_THAT(echo.last, ElementsAre(0x12, 0x34));
  EXPECT_THAT(in, ElementsAre(0xa0, 0xa1, 0xa2));
  ASSERT_EQ(bus.transfers().size(), 1u);
  EXPECT_THAT(bus.transfers()[0].msgs,
              ElementsAre(hk::I2cMessage{0x50, false, {0x12, 0x34}},
                          hk::I2cMessage{0x50, true, {0xa0, 0xa1, 0xa2}}));

  // Nobody at 0x51: the address is not acknowledged.
  msgs[0].addr = 0x51;
  EXPECT_EQ(i2c_transfer(bus.adapter(), msgs, 2), -ENXIO);
  EXPECT_TRUE(bus.transfers().back().msgs.empty());
  // A target's NAK ends the transfer with its error.
  msgs[0].addr = 0x50;
  echo.refuse_writes = true;
  EXPECT_EQ(i2c_transfer(bus.adapter(), msgs, 2), -ENXIO);
}

TEST_F(I2c, InjectedFaultsWaitForTheirAddressAndTurn) {
  hk::I2cBus bus(nullptr);
  Echo a, b;
  bus.attach(0x10, a);
  bus.attach(0x20, b);
  struct i2c_client ca = {}, cb = {};
  ca.addr = 0x10;
  ca.adapter = bus.adapter();
  cb.addr = 0x20;
  cb.adapter = bus.adapter();
  char byte = 1;

  bus.inject({hk::I2cFault::Kind::Nak, 0, -EREMOTEIO, 0x20, 1});
  EXPECT_EQ(i2c_master_send(&ca, &byte, 1), 1);   // other address
  EXPECT_EQ(i2c_master_send(&cb, &byte, 1), 1);   // skipped once
  EXPECT_EQ(i2c_master_send(&cb, &byte, 1), -EREMOTEIO);
  EXPECT_EQ(i2c_master_send(&cb, &byte, 1), 1);   // used up

  // A short transfer reports fewer messages; a one-message send then
  // reports nothing sent.
  bus.inject({hk::I2cFault::Kind::Short, 0});
  EXPECT_EQ(i2c_master_send(&ca, &byte, 1), 0);
  char in[2];
  bus.inject({hk::I2cFault::Kind::Short, 0});
  EXPECT_EQ(i2c_master_recv(&ca, in, 2), 0);
  EXPECT_EQ(i2c_master_recv(&ca, in, 2), 2);
}

/* Power providers. */

const char* kConsumerTree = R"(/dts-v1/;
/ {
	osc: osc { #clock-cells = <0>; clock-frequency = <24000000>; };
	pll: pll { #clock-cells = <0>; clock-frequency = <300000000>; };
	gpio: gpio { gpio-controller; #gpio-cells = <2>; };
	vdd: vdd { };
	consumer {
		clocks = <&osc>, <&pll>;
		clock-names = "ref", "core";
		vdd-supply = <&vdd>;
		reset-gpios = <&gpio 3 1>;
		enable-gpio = <&gpio 4 0>;
	};
};
)";

class Power : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    tree = hk::DeviceTree::from_source(kConsumerTree);
    ASSERT_TRUE(tree) << hk::last_dtc_error();
    device_initialize(&dev);
    dev.release = [](struct device*) {};
    dev_set_name(&dev, "consumer");
    dev.of_node = tree->find("/consumer");
  }
  void TearDown() override {
    put_device(&dev);
    tree.reset();
    hk::KernelTest::TearDown();
  }
  std::unique_ptr<hk::DeviceTree> tree;
  struct device dev = {};
};

TEST_F(Power, GpioValuesAreLogicalAndRecorded) {
  struct gpio_desc* reset = gpiod_get(&dev, "reset", GPIOD_OUT_HIGH);
  struct gpio_desc* enable = gpiod_get(&dev, "enable", GPIOD_OUT_LOW);
  ASSERT_FALSE(IS_ERR(reset));
  ASSERT_FALSE(IS_ERR(enable));
  EXPECT_TRUE(gpiod_is_active_low(reset));
  EXPECT_EQ(gpiod_get_raw_value(reset), 0);  // active low: asserted is 0 V
  gpiod_set_value_cansleep(reset, 0);
  EXPECT_EQ(gpiod_get_raw_value(reset), 1);
  gpiod_set_value(enable, 1);
  EXPECT_EQ(hk::gpio_value(&dev, "enable"), 1);
  EXPECT_THAT(hk::gpio_history("consumer", "reset"), ElementsAre(1, 0));
  EXPECT_THAT(hk::gpio_history("consumer", "enable"), ElementsAre(0, 1));

  // One line, one owner; a missing line is -ENOENT, or NULL when optional.
  EXPECT_EQ(PTR_ERR(gpiod_get(&dev, "reset", GPIOD_IN)), -EBUSY);
  EXPECT_EQ(PTR_ERR(gpiod_get(&dev, "power", GPIOD_OUT_LOW)), -ENOENT);
  EXPECT_EQ(gpiod_get_optional(&dev, "power", GPIOD_OUT_LOW), nullptr);
  hk::faults().fail("gpio", 1, -EPROBE_DEFER);
  gpiod_put(enable);
  EXPECT_EQ(PTR_ERR(gpiod_get(&dev, "enable", GPIOD_OUT_LOW)), -EPROBE_DEFER);
  gpiod_put(reset);
  EXPECT_EQ(hk::power_resources_held(&dev), 0);
}

TEST_F(Power, RegulatorsAndClocksRecordTheirOrder) {
  struct regulator* vdd = regulator_get(&dev, "vdd");
  struct regulator* vio = regulator_get(&dev, "vio");  // not described: dummy
  struct clk* ref = clk_get(&dev, "ref");
  struct clk* core = clk_get(&dev, "core");
  ASSERT_FALSE(IS_ERR(vdd) || IS_ERR(vio) || IS_ERR(ref) || IS_ERR(core));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_WARNING, "supply vio not found, using dummy regulator\n",
                                 "consumer"));
  EXPECT_EQ(clk_get_rate(ref), 24000000u);
  EXPECT_EQ(clk_get_rate(core), 300000000u);
  EXPECT_EQ(PTR_ERR(clk_get(&dev, "bus")), -ENOENT);

  EXPECT_EQ(regulator_enable(vdd), 0);
  EXPECT_EQ(clk_prepare_enable(core), 0);
  EXPECT_TRUE(hk::supply_enabled(&dev, "vdd"));
  EXPECT_TRUE(hk::clock_enabled(&dev, "core"));
  clk_disable_unprepare(core);
  EXPECT_EQ(regulator_disable(vdd), 0);
  using K = hk::PowerEvent::Kind;
  std::vector<std::pair<K, std::string>> seen;
  for (const auto& e : hk::power_events()) seen.emplace_back(e.kind, e.name);
  EXPECT_THAT(seen, ElementsAre(std::pair{K::SupplyOn, std::string("vdd")},
                                std::pair{K::ClockPrepare, std::string("core")},
                                std::pair{K::ClockEnable, std::string("core")},
                                std::pair{K::ClockDisable, std::string("core")},
                                std::pair{K::ClockUnprepare, std::string("core")},
                                std::pair{K::SupplyOff, std::string("vdd")}));

  // Injected failures of enabling leave nothing enabled.
  hk::faults().fail("clk_enable");
  EXPECT_EQ(clk_prepare_enable(ref), -EIO);
  hk::faults().fail("regulator_enable", 1, -ETIMEDOUT);
  EXPECT_EQ(regulator_enable(vio), -ETIMEDOUT);
  EXPECT_FALSE(hk::clock_enabled(&dev, "ref"));
  EXPECT_FALSE(hk::supply_enabled(&dev, "vio"));

  clk_put(ref);
  clk_put(core);
  regulator_put(vdd);
  regulator_put(vio);
  EXPECT_EQ(hk::power_resources_held(&dev), 0);
}

// Getting a supply, a clock or a GPIO allocates with GFP_KERNEL in 5.10
// (core.c create_regulator(), clk.c alloc_clk(), gpiolib.c
// gpiod_request_commit()'s kstrdup_const), and preparing a clock or enabling
// a supply takes a mutex: under a spin lock each fails the test with its
// name. clk_enable() takes a spin lock only and may be called there.
TEST_F(Power, GettingAndPreparingMaySleepEnablingAClockDoesNot) {
  struct clk* ref = nullptr;
  struct regulator* vdd = nullptr;
  struct gpio_desc* reset = nullptr;
  struct Case {
    const char* name;
    std::function<void()> call, undo;
  } cases[] = {
      {"clk_get", [&] { ref = clk_get(&dev, "ref"); }, [&] { clk_put(ref); }},
      {"clk_get", [&] { ref = devm_clk_get(&dev, "ref"); }, [&] { hk::devres_release(&dev, ref); }},
      {"regulator_get", [&] { vdd = regulator_get(&dev, "vdd"); }, [&] { regulator_put(vdd); }},
      {"regulator_get", [&] { vdd = devm_regulator_get(&dev, "vdd"); },
       [&] { hk::devres_release(&dev, vdd); }},
      {"gpiod_get", [&] { reset = gpiod_get(&dev, "reset", GPIOD_OUT_LOW); },
       [&] { gpiod_put(reset); }},
      {"gpiod_get", [&] { reset = devm_gpiod_get(&dev, "reset", GPIOD_OUT_LOW); },
       [&] { devm_gpiod_put(&dev, reset); }},
  };
  DEFINE_SPINLOCK(lock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NONFATAL_FAILURE(
        {
          spin_lock(&lock);
          c.call();
          spin_unlock(&lock);
        },
        std::string("invalid context: ") + c.name + " under spin lock lock taken at");
    c.undo();
  }
  ref = clk_get(&dev, "ref");
  vdd = regulator_get(&dev, "vdd");
  ASSERT_FALSE(IS_ERR(ref) || IS_ERR(vdd));
  EXPECT_NONFATAL_FAILURE(
      {
        spin_lock(&lock);
        (void)clk_prepare(ref);
        spin_unlock(&lock);
      },
      "invalid context: clk_prepare under spin lock");
  EXPECT_NONFATAL_FAILURE(
      {
        spin_lock(&lock);
        (void)regulator_enable(vdd);
        spin_unlock(&lock);
      },
      "invalid context: regulator_enable under spin lock");
  unsigned long flags;
  spin_lock_irqsave(&lock, flags);
  EXPECT_EQ(clk_enable(ref), 0);
  clk_disable(ref);
  spin_unlock_irqrestore(&lock, flags);
  clk_unprepare(ref);
  EXPECT_EQ(regulator_disable(vdd), 0);
  clk_put(ref);
  regulator_put(vdd);
  EXPECT_EQ(hk::power_resources_held(&dev), 0);
}

// As 5.10's regulator_bulk_enable(): every consumer is tried; on any failure
// the first failure (array order) is returned, each failed supply logged
// and every consumer that did enable is disabled again.
TEST_F(Power, BulkEnableTriesEveryConsumerAndUndoesTheOthers) {
  struct regulator_bulk_data supplies[] = {{"vdd", nullptr, 0}, {"vio", nullptr, 0},
                                           {"vcore", nullptr, 0}};
  for (auto& s : supplies) {
    s.consumer = regulator_get(&dev, s.supply);
    ASSERT_FALSE(IS_ERR(s.consumer));
  }
  struct Case {
    const char* what;
    // nth regulator_enable, error; a later plan counts only the calls the
    // earlier ones let through.
    std::vector<std::pair<int, int>> failures;
    int result;
    std::vector<std::string> logged;
    std::vector<std::string> events;
  } cases[] = {
      {"the second fails", {{2, -EIO}}, -EIO, {"Failed to enable vio: -EIO\n"},
       {"+vdd", "+vcore", "-vdd", "-vcore"}},
      {"the first and the last fail", {{1, -ETIMEDOUT}, {2, -EBUSY}}, -ETIMEDOUT,
       {"Failed to enable vdd: -ETIMEDOUT\n", "Failed to enable vcore: -EBUSY\n"},
       {"+vio", "-vio"}},
      {"none fails", {}, 0, {}, {"+vdd", "+vio", "+vcore"}},
  };
  using K = hk::PowerEvent::Kind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hk::log().clear();
    hk::clear_power_events();
    hk::faults().clear();
    for (const auto& f : c.failures) hk::faults().fail("regulator_enable", f.first, f.second);
    EXPECT_EQ(regulator_bulk_enable(3, supplies), c.result);
    std::vector<std::string> logged;
    for (const auto& l : hk::log().lines())
      if (l.level == LOGLEVEL_ERR) logged.push_back(l.text);
    EXPECT_EQ(logged, c.logged);
    std::vector<std::string> events;
    for (const auto& e : hk::power_events())
      events.push_back((e.kind == K::SupplyOn ? "+" : "-") + e.name);
    EXPECT_EQ(events, c.events);
  }
  regulator_bulk_disable(3, supplies);
  for (auto& s : supplies) {
    EXPECT_FALSE(hk::supply_enabled(&dev, s.supply));
    regulator_put(s.consumer);
  }
}

/* Runtime PM. */

struct PmCounts {
  int suspends = 0, resumes = 0, resume_error = 0;
} pm_counts;

int count_suspend(struct device*) {
  pm_counts.suspends++;
  return 0;
}
int count_resume(struct device*) {
  pm_counts.resumes++;
  return pm_counts.resume_error;
}


class RuntimePm : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    pm_counts = {};
    pm.runtime_suspend = count_suspend;
    pm.runtime_resume = count_resume;
    drv.name = "counting";
    drv.pm = &pm;
    dev.driver = &drv;
  }
  struct dev_pm_ops pm = {};
  struct device_driver drv = {};
  struct device dev = {};
};

// runtime.c rpm_resume() resumes the parent first, holding a reference
// on it meanwhile; a parent with runtime PM disabled, or that ignores its
// children, is left alone; a parent that fails to resume makes the child's
// resume -EBUSY. An active child keeps its parent from suspending
// (rpm_check_suspend_allowed(): -EBUSY); the child's suspend asks the
// parent to idle. A child without callbacks (pm_runtime_no_callbacks)
// under an active or disabled parent is active at once (1).
TEST_F(RuntimePm, AChildResumesItsParentFirstAndKeepsItFromSuspending) {
  struct Case {
    const char* what;
    bool parent_enabled, ignore_children, child_no_callbacks, parent_active;
    int parent_resume_error;
    int get_result;
    int parent_resumes;
    bool child_active;
  } cases[] = {
      {"a suspended parent", true, false, false, false, 0, 0, 1, true},
      {"a parent that fails to resume", true, false, false, false, -EIO, -EBUSY, 1, false},
      {"a disabled parent", false, false, false, false, 0, 0, 0, true},
      {"a parent that ignores its children", true, true, false, false, 0, 0, 0, true},
      {"no callbacks, an active parent", true, false, true, true, 0, 1, 0, true},
      {"no callbacks, a suspended parent", true, false, true, false, 0, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pm_counts = {};
    struct device parent = {};
    parent.driver = &drv;  // counts its callbacks
    struct device child = {};
    child.parent = &parent;
    parent.power.ignore_children = c.ignore_children;
    if (c.parent_active) {
      ASSERT_EQ(pm_runtime_set_active(&parent), 0);
    }
    if (c.parent_enabled) pm_runtime_enable(&parent);
    if (c.child_no_callbacks) pm_runtime_no_callbacks(&child);
    pm_runtime_enable(&child);
    pm_counts.resume_error = c.parent_resume_error;
    EXPECT_EQ(pm_runtime_get_sync(&child), c.get_result);
    EXPECT_EQ(pm_counts.resumes, c.parent_resumes);
    EXPECT_EQ(pm_runtime_status_suspended(&child), !c.child_active);
    EXPECT_EQ(hk::pm_runtime_usage(&parent), 0) << "the reference is given back";
    if (c.child_active && c.parent_enabled && !c.ignore_children) {
      // The active child keeps the parent up.
      EXPECT_EQ(pm_runtime_idle(&parent), -EBUSY);
      EXPECT_EQ(pm_request_idle(&parent), -EBUSY);
      pm_runtime_put_sync(&child);
      EXPECT_TRUE(pm_runtime_status_suspended(&child));
      hk::run_pending();  // the parent's idle request
      EXPECT_TRUE(pm_runtime_status_suspended(&parent));
      EXPECT_EQ(pm_counts.suspends, 1);
    } else {
      pm_runtime_put_sync(&child);
      hk::run_pending();
    }
    pm_runtime_disable(&child);
    if (c.parent_enabled) pm_runtime_disable(&parent);
  }
}

TEST_F(RuntimePm, CallbacksRunWhenTheCountAllows) {
  EXPECT_FALSE(pm_runtime_enabled(&dev));
  EXPECT_EQ(pm_runtime_get_if_in_use(&dev), -EINVAL);
  ASSERT_EQ(pm_runtime_set_active(&dev), 0);
  pm_runtime_enable(&dev);
  pm_runtime_forbid(&dev);
  EXPECT_EQ(hk::pm_runtime_usage(&dev), 1);

  // In use: references nest; dropping them leaves the forbid count.
  EXPECT_EQ(pm_runtime_get_if_in_use(&dev), 1);
  EXPECT_EQ(pm_runtime_get_sync(&dev), 1);  // already active
  pm_runtime_put(&dev);
  pm_runtime_put(&dev);
  hk::run_pending();
  EXPECT_EQ(pm_counts.suspends, 0);

  // Allowed: the queued idle check suspends once the work runs.
  pm_runtime_allow(&dev);
  EXPECT_EQ(pm_counts.suspends, 0);
  hk::run_pending();
  EXPECT_EQ(pm_counts.suspends, 1);
  EXPECT_TRUE(pm_runtime_suspended(&dev));
  EXPECT_EQ(pm_runtime_get_if_in_use(&dev), 0);

  // A reference taken before the work runs keeps it powered.
  EXPECT_EQ(pm_runtime_get_sync(&dev), 0);
  EXPECT_EQ(pm_counts.resumes, 1);
  pm_runtime_put(&dev);
  EXPECT_EQ(pm_runtime_get_sync(&dev), 1);
  hk::run_pending();
  EXPECT_EQ(pm_counts.suspends, 1);
  pm_runtime_put_noidle(&dev);
  hk::run_pending();
  EXPECT_EQ(pm_counts.suspends, 1);  // no idle check was queued
  pm_runtime_get_noresume(&dev);
  EXPECT_EQ(pm_runtime_put_sync(&dev), 0);  // the idle check runs at once
  EXPECT_EQ(pm_counts.suspends, 2);

  pm_runtime_disable(&dev);
  EXPECT_EQ(pm_runtime_get_sync(&dev), -EACCES);
  pm_runtime_put_noidle(&dev);
}

// A suspend callback that sleeps: the queued idle request runs meanwhile,
// in its own context, and finds the device in transition (5.10's rpm_idle:
// not RPM_ACTIVE gives -EAGAIN), so the device suspends once.
int sleeping_suspend(struct device*) {
  pm_counts.suspends++;
  msleep(5);
  return 0;
}

TEST_F(RuntimePm, AnIdleRequestDuringASuspendCallbackFindsItInTransition) {
  pm.runtime_suspend = sleeping_suspend;
  ASSERT_EQ(pm_runtime_set_active(&dev), 0);
  pm_runtime_enable(&dev);
  pm_runtime_get_noresume(&dev);
  pm_runtime_put(&dev);  // an idle request waits on the PM queue
  pm_runtime_get_noresume(&dev);
  EXPECT_EQ(pm_runtime_put_sync(&dev), 0);  // suspends, sleeping in the callback
  hk::run_pending();
  EXPECT_EQ(pm_counts.suspends, 1);
  EXPECT_TRUE(pm_runtime_suspended(&dev));
  pm_runtime_disable(&dev);
}

TEST_F(RuntimePm, ResumeErrorsStickUntilTheStatusIsSet) {
  pm_runtime_enable(&dev);
  pm_counts.resume_error = -EIO;
  EXPECT_EQ(pm_runtime_get_sync(&dev), -EIO);
  pm_runtime_put_noidle(&dev);
  pm_counts.resume_error = 0;
  EXPECT_EQ(pm_runtime_get_sync(&dev), -EINVAL);
  pm_runtime_put_noidle(&dev);
  pm_runtime_disable(&dev);
  pm_runtime_set_suspended(&dev);
  pm_runtime_enable(&dev);
  EXPECT_EQ(pm_runtime_get_sync(&dev), 0);
  EXPECT_EQ(pm_counts.resumes, 2);  // the sticky error called nothing
  pm_runtime_put_sync(&dev);
  pm_runtime_disable(&dev);
}

TEST_F(RuntimePm, SystemSleepHoldsAReferenceAndDisablesRuntimePm) {
  ASSERT_EQ(pm_runtime_set_active(&dev), 0);
  pm_runtime_enable(&dev);
  EXPECT_EQ(hk::system_sleep(&dev, hk::SleepTransition::Suspend), 0);
  EXPECT_EQ(hk::pm_runtime_usage(&dev), 1);
  EXPECT_FALSE(pm_runtime_enabled(&dev));
  EXPECT_EQ(hk::system_sleep(&dev, hk::SleepTransition::Resume), 0);
  EXPECT_TRUE(pm_runtime_enabled(&dev));
  EXPECT_EQ(hk::pm_runtime_usage(&dev), 0);
  hk::pm_runtime_flush();
  EXPECT_EQ(pm_counts.suspends, 1);
  pm_runtime_disable(&dev);
}

// As 5.10's rpm_resume(), pm_runtime_enable() and __pm_runtime_set_status().
TEST_F(RuntimePm, StatusRulesOfTheKernel) {
  // A disabled device that is active: -EACCES, not 1.
  ASSERT_EQ(pm_runtime_set_active(&dev), 0);
  EXPECT_EQ(pm_runtime_get_sync(&dev), -EACCES);
  pm_runtime_put_noidle(&dev);
  // Unless only a system sleep in progress disabled it.
  pm_runtime_enable(&dev);
  ASSERT_EQ(hk::system_sleep(&dev, hk::SleepTransition::Suspend), 0);
  EXPECT_EQ(pm_runtime_get_sync(&dev), 1);
  pm_runtime_put_noidle(&dev);
  ASSERT_EQ(hk::system_sleep(&dev, hk::SleepTransition::Resume), 0);
  hk::pm_runtime_flush();

  // An enable without a disable warns and changes nothing.
  hk::log().clear();
  pm_runtime_enable(&dev);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_WARNING, "Unbalanced pm_runtime_enable!\n"));
  pm_runtime_disable(&dev);
  EXPECT_FALSE(pm_runtime_enabled(&dev)) << "the extra enable was not counted";

  // The status may be set while a runtime error is set, even when enabled.
  pm_runtime_set_suspended(&dev);
  pm_runtime_enable(&dev);
  pm_counts.resume_error = -EIO;
  EXPECT_EQ(pm_runtime_get_sync(&dev), -EIO);
  pm_runtime_put_noidle(&dev);
  EXPECT_EQ(pm_runtime_set_active(&dev), 0);
  EXPECT_EQ(pm_runtime_get_sync(&dev), 1) << "the error is cleared";
  pm_runtime_put_noidle(&dev);
  // Without an error an enabled device refuses.
  EXPECT_EQ(pm_runtime_set_active(&dev), -EAGAIN);
  pm_runtime_disable(&dev);
}

// As 5.10's pm_request_idle(): queued only for an enabled, unused, active
// device.
TEST_F(RuntimePm, IdleRequestsAreQueuedOnlyWhenTheDeviceCouldSuspend) {
  EXPECT_EQ(pm_request_idle(&dev), -EACCES);
  pm_runtime_enable(&dev);
  EXPECT_EQ(pm_request_idle(&dev), -EAGAIN) << "suspended";
  ASSERT_EQ(pm_runtime_get_sync(&dev), 0);
  EXPECT_EQ(pm_request_idle(&dev), -EAGAIN) << "in use";
  pm_runtime_put_noidle(&dev);
  EXPECT_EQ(pm_request_idle(&dev), 0);
  EXPECT_EQ(pm_counts.suspends, 0) << "asynchronous";
  hk::pm_runtime_flush();
  EXPECT_EQ(pm_counts.suspends, 1);
  pm_runtime_disable(&dev);
}

// The driver core's bracket, as 5.10's dd.c driver_probe_device() and
// __device_release_driver() and power/runtime.c pm_runtime_reinit().
struct PmDriver {
  int probe_result = 0;
  bool enable = true;
  std::vector<std::string> calls;
} pm_driver;

int pm_driver_probe(struct platform_device* pdev) {
  pm_driver.calls.push_back("probe");
  pm_runtime_set_active(&pdev->dev);
  if (pm_driver.enable) pm_runtime_enable(&pdev->dev);
  if (pm_driver.probe_result && pm_driver.enable) pm_runtime_disable(&pdev->dev);
  return pm_driver.probe_result;
}
int pm_driver_remove(struct platform_device* pdev) {
  pm_driver.calls.push_back(pm_runtime_status_suspended(&pdev->dev) ? "remove, suspended"
                                                                     : "remove, active");
  pm_runtime_disable(&pdev->dev);
  return 0;
}
int pm_driver_suspend(struct device*) {
  pm_driver.calls.push_back("runtime_suspend");
  return 0;
}
int pm_driver_resume(struct device*) {
  pm_driver.calls.push_back("runtime_resume");
  return 0;
}

class DriverCore : public hk::KernelTest {};

// core.c device_link_add(): no link for a missing or identical pair; a
// stateless link between the same two devices is one link with a
// reference per add; device_link_del() drops a reference; a device going
// away (device_del(): device_links_purge()) takes its links along. Managed
// links are not modelled and fail the test.
TEST_F(DriverCore, StatelessDeviceLinksCountTheirReferences) {
  struct device a = {}, b = {};
  for (auto* d : {&a, &b}) {
    device_initialize(d);
    d->release = [](struct device*) {};
  }
  dev_set_name(&a, "cons");
  dev_set_name(&b, "supp");
  ASSERT_EQ(device_add(&a), 0);
  ASSERT_EQ(device_add(&b), 0);
  EXPECT_EQ(device_link_add(nullptr, &b, DL_FLAG_STATELESS), nullptr);
  EXPECT_EQ(device_link_add(&a, &a, DL_FLAG_STATELESS), nullptr);
  struct device_link* l1 = device_link_add(&a, &b, DL_FLAG_STATELESS);
  struct device_link* l2 = device_link_add(&a, &b, DL_FLAG_STATELESS);
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(hk::device_links(), (std::vector<hk::DeviceLink>{{"cons", "supp", 2}}));
  device_link_del(l1);
  EXPECT_EQ(hk::device_links(), (std::vector<hk::DeviceLink>{{"cons", "supp", 1}}));
  device_link_del(l2);
  EXPECT_TRUE(hk::device_links().empty());
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(device_link_add(&a, &b, DL_FLAG_AUTOREMOVE_CONSUMER), nullptr),
                          "only stateless links are modelled");
  struct device c = {};
  device_initialize(&c);
  c.release = [](struct device*) {};
  dev_set_name(&c, "third");
  ASSERT_EQ(device_add(&c), 0);
  ASSERT_NE(device_link_add(&a, &b, DL_FLAG_STATELESS), nullptr);
  ASSERT_NE(device_link_add(&c, &a, DL_FLAG_STATELESS), nullptr);
  // A reverse dependency, direct or through another consumer: no link.
  EXPECT_EQ(device_link_add(&b, &a, DL_FLAG_STATELESS), nullptr);
  EXPECT_EQ(device_link_add(&b, &c, DL_FLAG_STATELESS), nullptr);
  EXPECT_EQ(hk::device_links().size(), 2u);
  device_unregister(&a);  // the consumer of one link, the supplier of the other
  EXPECT_TRUE(hk::device_links().empty());
  device_unregister(&b);
  device_unregister(&c);
}

TEST_F(DriverCore, RuntimePmAroundProbeAndRemove) {
  struct Case {
    const char* what;
    int probe_result;
    bool enable;
    bool flush;  // let the idle request run before the unbind
    std::vector<std::string> calls;
    bool active_after;
  } cases[] = {
      {"idle after probe, suspended before remove", 0, true, true,
       {"probe", "runtime_suspend", "runtime_resume", "runtime_suspend", "remove, suspended"},
       false},
      {"the unbind suspends an idle device", 0, true, false,
       {"probe", "runtime_suspend", "remove, suspended"}, false},
      {"runtime PM never enabled", 0, false, true, {"probe", "remove, active"}, false},
      {"failed probe", -EIO, true, true, {"probe"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pm_driver = {};
    pm_driver.probe_result = c.probe_result;
    pm_driver.enable = c.enable;
    auto tree = hk::DeviceTree::from_source(
        "/dts-v1/;\n/ { pmdev { compatible = \"hk,pm-bracket\"; }; };\n");
    ASSERT_TRUE(tree) << hk::last_dtc_error();
    static const struct of_device_id ids[] = {{"", "", "hk,pm-bracket", nullptr}, {}};
    static struct dev_pm_ops ops = {};
    ops.runtime_suspend = pm_driver_suspend;
    ops.runtime_resume = pm_driver_resume;
    struct platform_driver drv = {};
    drv.probe = pm_driver_probe;
    drv.remove = pm_driver_remove;
    drv.driver.name = "pm-bracket";
    drv.driver.of_match_table = ids;
    drv.driver.pm = &ops;
    ASSERT_EQ(platform_driver_register(&drv), 0);
    tree->populate();
    struct platform_device* pdev = hk::find_platform_device("pmdev");
    ASSERT_NE(pdev, nullptr);
    if (c.flush) hk::pm_runtime_flush();
    platform_driver_unregister(&drv);
    hk::pm_runtime_flush();
    EXPECT_EQ(pm_driver.calls, c.calls);
    EXPECT_EQ(hk::pm_runtime_powered(&pdev->dev), c.active_after)
        << "pm_runtime_reinit marks a disabled device suspended";
    tree->depopulate();
  }
}

/* Endpoints and sizes. */

TEST(Fwnode, CsiEndpointLanesAndLinkFrequencies) {
  auto tree = hk::DeviceTree::from_source(R"(/dts-v1/;
/ { cam { port { ep: endpoint {
	data-lanes = <1 2 3 4 5>; clock-lanes = <0>; clock-noncontinuous;
	link-frequencies = /bits/ 64 <594000000 297000000>; }; }; };
    other { port { endpoint { bus-type = <5>; data-lanes = <1>; }; }; }; };
)");
  ASSERT_TRUE(tree) << hk::last_dtc_error();
  struct v4l2_fwnode_endpoint ep = {};
  ep.bus_type = V4L2_MBUS_CSI2_DPHY;
  struct fwnode_handle* fw = of_fwnode_handle(tree->find("/cam/port/endpoint"));
  ASSERT_EQ(v4l2_fwnode_endpoint_alloc_parse(fw, &ep), 0);
  EXPECT_EQ(ep.bus.mipi_csi2.num_data_lanes, 4u);  // a CSI-2 bus has four at most
  EXPECT_EQ(ep.bus.mipi_csi2.flags, V4L2_MBUS_CSI2_NONCONTINUOUS_CLOCK);
  ASSERT_EQ(ep.nr_of_link_frequencies, 2u);
  EXPECT_EQ(ep.link_frequencies[0], 594000000u);
  EXPECT_EQ(ep.link_frequencies[1], 297000000u);
  v4l2_fwnode_endpoint_free(&ep);
  EXPECT_EQ(ep.link_frequencies, nullptr);

  // A parallel endpoint is not a CSI-2 one.
  struct v4l2_fwnode_endpoint other = {};
  other.bus_type = V4L2_MBUS_CSI2_DPHY;
  EXPECT_EQ(v4l2_fwnode_endpoint_alloc_parse(
                of_fwnode_handle(tree->find("/other/port/endpoint")), &other),
            -ENXIO);
}

// As 5.10's __v4l2_fwnode_endpoint_parse() and
// v4l2_fwnode_endpoint_parse_csi2_bus(): "bus-type" absent or 0 guesses;
// lane-polarities hold exactly 1 + the lanes.
TEST(Fwnode, BusTypeGuessAndLanePolarityCount) {
  auto tree = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
  a { port { endpoint { data-lanes = <1 2>; lane-polarities = <0 1 0>; }; }; };
  b { port { endpoint { data-lanes = <1 2>; lane-polarities = <0 1>; }; }; };
  c { port { endpoint { data-lanes = <1 2>; lane-polarities = <0 1 0 1>; }; }; };
  d { port { endpoint { bus-type = <0>; data-lanes = <1 2>; }; }; };
  e { port { ee: endpoint { remote-endpoint = <&ee>; }; }; };
  f { port { endpoint { bus-type = <9>; }; }; };
  g { port { endpoint { bus-type = <5>; }; }; };
};
)");
  ASSERT_TRUE(tree) << hk::last_dtc_error();
  struct Case {
    const char* path;
    enum v4l2_mbus_type expect;  // the type the caller asks for
    int result;
    enum v4l2_mbus_type type;    // the type after the parse
    unsigned int lanes;
  } cases[] = {
      {"/a/port/endpoint", V4L2_MBUS_CSI2_DPHY, 0, V4L2_MBUS_CSI2_DPHY, 2},
      {"/b/port/endpoint", V4L2_MBUS_CSI2_DPHY, -EINVAL, V4L2_MBUS_CSI2_DPHY, 2},
      {"/c/port/endpoint", V4L2_MBUS_CSI2_DPHY, -EINVAL, V4L2_MBUS_CSI2_DPHY, 2},
      {"/d/port/endpoint", V4L2_MBUS_CSI2_DPHY, 0, V4L2_MBUS_CSI2_DPHY, 2},
      {"/d/port/endpoint", V4L2_MBUS_UNKNOWN, 0, V4L2_MBUS_CSI2_DPHY, 2},
      {"/e/port/endpoint", V4L2_MBUS_UNKNOWN, 0, V4L2_MBUS_UNKNOWN, 0},
      {"/f/port/endpoint", V4L2_MBUS_UNKNOWN, -EINVAL, V4L2_MBUS_UNKNOWN, 0},
      {"/g/port/endpoint", V4L2_MBUS_CSI2_DPHY, -ENXIO, V4L2_MBUS_CSI2_DPHY, 0},
      {"/g/port/endpoint", V4L2_MBUS_UNKNOWN, 0, V4L2_MBUS_PARALLEL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " expecting " + std::to_string(c.expect));
    struct v4l2_fwnode_endpoint ep = {};
    ep.bus_type = c.expect;
    struct device_node* np = tree->find(c.path);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(v4l2_fwnode_endpoint_parse(of_fwnode_handle(np), &ep), c.result);
    EXPECT_EQ(ep.bus_type, c.type);
    EXPECT_EQ(ep.bus.mipi_csi2.num_data_lanes, c.lanes);
    if (c.result == 0 && c.lanes) {
      EXPECT_EQ(ep.bus.mipi_csi2.data_lanes[1], 2);
    }
  }
  struct v4l2_fwnode_endpoint ep = {};
  ep.bus_type = V4L2_MBUS_CSI2_DPHY;
  ASSERT_EQ(v4l2_fwnode_endpoint_parse(of_fwnode_handle(tree->find("/a/port/endpoint")), &ep), 0);
  EXPECT_EQ(ep.bus.mipi_csi2.lane_polarities[0], false);
  EXPECT_EQ(ep.bus.mipi_csi2.lane_polarities[1], true);
  EXPECT_EQ(ep.bus.mipi_csi2.lane_polarities[2], false);
}

// As 5.10's __v4l2_find_nearest_size(): the smallest sum of differences;
// "if (error > min_error) continue" lets the later of equals win; an exact
// match stops the search.
TEST(NearestSize, SmallestSumOfDifferencesLaterOfEquals) {
  struct Size {
    u32 width, height;
    int tag;
  } sizes[] = {{2472, 2064, 0}, {1236, 1032, 1}, {640, 480, 2}, {480, 640, 3},
               {640, 480, 4}};
  struct Case {
    s32 width, height;
    size_t entries;
    int tag;
  } cases[] = {
      {1300, 1000, 5, 1},
      {5000, 5000, 5, 0},
      {560, 560, 5, 4},   // 2, 3 and 4 are 160 away: the last of them
      {560, 560, 4, 3},   // 2 and 3 are: the later one
      {640, 480, 5, 2},   // exact: the search ends there
      {480, 640, 5, 3},
      {1854, 1548, 5, 1}, // halfway between 0 and 1 (1134 each): the later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto* best = v4l2_find_nearest_size(sizes, c.entries, width, height, c.width, c.height);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->tag, c.tag);
  }
  EXPECT_EQ(v4l2_find_nearest_size(sizes, 0, width, height, 480, 640), nullptr);
}

/* Controls. */

struct Applied {
  std::vector<std::pair<u32, s32>> calls;
  int fail = 0;
} applied;

int record_s_ctrl(struct v4l2_ctrl* ctrl) {
  applied.calls.emplace_back(ctrl->id, ctrl->val);
  return applied.fail;
}

int serial_volatile(struct v4l2_ctrl* ctrl) {
  ctrl->val = 0x1234;
  return 0;
}

const struct v4l2_ctrl_ops record_ops = {nullptr, nullptr, record_s_ctrl};
const struct v4l2_ctrl_ops volatile_ops = {serial_volatile, nullptr, nullptr};

const char* const kModes[] = {"Off", "Fast", "", "Slow", nullptr};

class Ctrls : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    applied = {};
    ASSERT_EQ(v4l2_ctrl_handler_init(&hdl, 4), 0);
    mutex_init(&lock);
    hdl.lock = &lock;
    gain = v4l2_ctrl_new_std(&hdl, &record_ops, V4L2_CID_GAIN, 0, 1000, 10, 100);
    flip = v4l2_ctrl_new_std(&hdl, &record_ops, V4L2_CID_HFLIP, 0, 1, 1, 0);
    struct v4l2_ctrl_config mode_cfg = {};
    mode_cfg.ops = &record_ops;
    mode_cfg.id = V4L2_CID_USER_BASE + 0x1100;
    mode_cfg.name = "Mode";
    mode_cfg.type = V4L2_CTRL_TYPE_MENU;
    mode_cfg.max = 3;
    mode_cfg.def = 1;
    mode_cfg.menu_skip_mask = 1u << 2;
    mode_cfg.qmenu = kModes;
    mode = v4l2_ctrl_new_custom(&hdl, &mode_cfg, nullptr);
    struct v4l2_ctrl_config ro_cfg = {};
    ro_cfg.ops = &volatile_ops;
    ro_cfg.id = V4L2_CID_USER_BASE + 0x1101;
    ro_cfg.name = "Serial";
    ro_cfg.type = V4L2_CTRL_TYPE_INTEGER;
    ro_cfg.max = 0xffffffff;
    ro_cfg.step = 1;
    ro_cfg.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE;
    serial = v4l2_ctrl_new_custom(&hdl, &ro_cfg, nullptr);
    ASSERT_EQ(hdl.error, 0);
  }
  void TearDown() override {
    v4l2_ctrl_handler_free(&hdl);
    hk::KernelTest::TearDown();
  }
  int set(u32 id, s32 value, s32* result = nullptr) {
    struct v4l2_control c = {id, value};
    int ret = v4l2_s_ctrl(nullptr, &hdl, &c);
    if (result) *result = c.value;
    return ret;
  }
  s32 get(u32 id) {
    struct v4l2_control c = {id, 0};
    EXPECT_EQ(v4l2_g_ctrl(&hdl, &c), 0);
    return c.value;
  }
  struct v4l2_ctrl_handler hdl = {};
  struct mutex lock;
  struct v4l2_ctrl *gain, *flip, *mode, *serial;
};

TEST_F(Ctrls, IntegersAreClampedAndRoundedAndOnlyChangesReachTheDriver) {
  s32 v;
  EXPECT_EQ(set(V4L2_CID_GAIN, 104, &v), 0);
  EXPECT_EQ(v, 100);  // rounds to the current value: no call
  EXPECT_EQ(set(V4L2_CID_GAIN, 105, &v), 0);
  EXPECT_EQ(v, 110);
  EXPECT_EQ(set(V4L2_CID_GAIN, 5000, &v), 0);
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(set(V4L2_CID_GAIN, -3, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(set(V4L2_CID_HFLIP, 7, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_THAT(applied.calls, ElementsAre(std::pair<u32, s32>{V4L2_CID_GAIN, 110},
                                         std::pair<u32, s32>{V4L2_CID_GAIN, 1000},
                                         std::pair<u32, s32>{V4L2_CID_GAIN, 0},
                                         std::pair<u32, s32>{V4L2_CID_HFLIP, 1}));
  // A driver error keeps the old value.
  applied.fail = -EIO;
  EXPECT_EQ(set(V4L2_CID_GAIN, 500), -EIO);
  EXPECT_EQ(get(V4L2_CID_GAIN), 0);
}

TEST_F(Ctrls, MenusReadOnlyGrabbedAndVolatile) {
  EXPECT_EQ(get(V4L2_CID_USER_BASE + 0x1100), 1);
  EXPECT_EQ(set(V4L2_CID_USER_BASE + 0x1100, 4), -ERANGE);
  EXPECT_EQ(set(V4L2_CID_USER_BASE + 0x1100, 2), -EINVAL);  // skipped item
  EXPECT_EQ(set(V4L2_CID_USER_BASE + 0x1100, 3), 0);
  EXPECT_EQ(set(V4L2_CID_USER_BASE + 0x1101, 1), -EACCES);
  EXPECT_EQ(static_cast<u32>(get(V4L2_CID_USER_BASE + 0x1101)), 0x1234u);
  EXPECT_EQ(set(V4L2_CID_BRIGHTNESS, 1), -EINVAL);  // not in the handler

  mutex_lock(&lock);
  __v4l2_ctrl_grab(flip, true);
  mutex_unlock(&lock);
  EXPECT_EQ(set(V4L2_CID_HFLIP, 1), -EBUSY);
  v4l2_ctrl_grab(flip, false);
  EXPECT_EQ(set(V4L2_CID_HFLIP, 1), 0);
}

// As 5.10's set_ctrl_lock()/__v4l2_ctrl_s_ctrl() and try_or_set_cluster():
// the request is copied into ->val first and nothing copies it back, so a
// refused value stays in ->val while ->cur.val keeps the old one.
TEST_F(Ctrls, ARefusedValueStaysInValButNotInCur) {
  enum How { kIoctl, kDriver };
  struct Case {
    const char* what;
    How how;
    bool grab;
    int s_ctrl_error;
    s32 request;
    int result;
    s32 val_after;
  } cases[] = {
      {"grabbed, from the node", kIoctl, true, 0, 1, -EBUSY, 1},
      {"grabbed, from the driver", kDriver, true, 0, 1, -EBUSY, 1},
      {"s_ctrl fails, from the node", kIoctl, false, -EIO, 1, -EIO, 1},
      {"s_ctrl fails, from the driver", kDriver, false, -EIO, 1, -EIO, 1},
      {"rounded before s_ctrl", kIoctl, false, -EIO, 7, -EIO, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    applied = {};
    applied.fail = c.s_ctrl_error;
    mutex_lock(&lock);
    __v4l2_ctrl_grab(flip, c.grab);
    mutex_unlock(&lock);
    int ret;
    if (c.how == kIoctl) {
      ret = set(V4L2_CID_HFLIP, c.request);
    } else {
      mutex_lock(&lock);
      ret = __v4l2_ctrl_s_ctrl(flip, c.request);
      mutex_unlock(&lock);
    }
    EXPECT_EQ(ret, c.result);
    EXPECT_EQ(flip->val, c.val_after);
    EXPECT_EQ(flip->cur.val, 0);
    EXPECT_EQ(v4l2_ctrl_g_ctrl(flip), 0);
    EXPECT_EQ(applied.calls.size(), c.grab ? 0u : 1u) << "s_ctrl runs only when not grabbed";
  }
  v4l2_ctrl_grab(flip, false);

  // A menu index that validation refuses stays in ->val as well.
  EXPECT_EQ(set(V4L2_CID_USER_BASE + 0x1100, 4), -ERANGE);
  EXPECT_EQ(mode->val, 4);
  EXPECT_EQ(mode->cur.val, 1);
  // A read-only control is refused before its ->val is touched.
  serial->val = 7;
  EXPECT_EQ(set(V4L2_CID_USER_BASE + 0x1101, 1), -EACCES);
  EXPECT_EQ(serial->val, 7);
  // The answer of g_volatile_ctrl stays in ->val (5.10's get_ctrl()).
  EXPECT_EQ(static_cast<u32>(get(V4L2_CID_USER_BASE + 0x1101)), 0x1234u);
  EXPECT_EQ(serial->val, 0x1234);
  // A driver may set its own read-only control (a volatile one never
  // changes its current value).
  mutex_lock(&lock);
  EXPECT_EQ(__v4l2_ctrl_s_ctrl(serial, 5), 0);
  mutex_unlock(&lock);
  EXPECT_EQ(serial->val, 5);
}

// As 5.10's try_or_set_cluster(): s_ctrl runs on the cluster's master with
// the members that were not set holding their current values.
TEST_F(Ctrls, AClusterIsSetThroughItsMaster) {
  struct v4l2_ctrl* pair[] = {gain, flip};
  v4l2_ctrl_cluster(2, pair);
  gain->val = 555;  // a stale value, replaced by the current one
  EXPECT_EQ(set(V4L2_CID_HFLIP, 1), 0);
  EXPECT_THAT(applied.calls, ElementsAre(std::pair<u32, s32>{V4L2_CID_GAIN, 100}));
  EXPECT_EQ(flip->cur.val, 1);
  EXPECT_EQ(gain->cur.val, 100);
}

TEST_F(Ctrls, SetupAppliesEveryWritableControlInOrder) {
  ASSERT_EQ(set(V4L2_CID_GAIN, 300), 0);
  applied = {};
  mutex_lock(&lock);
  EXPECT_EQ(__v4l2_ctrl_handler_setup(&hdl), 0);
  mutex_unlock(&lock);
  EXPECT_THAT(applied.calls, ElementsAre(std::pair<u32, s32>{V4L2_CID_GAIN, 300},
                                         std::pair<u32, s32>{V4L2_CID_HFLIP, 0},
                                         std::pair<u32, s32>{V4L2_CID_USER_BASE + 0x1100, 1}));
  // The first error stops the setup.
  applied = {};
  applied.fail = -EIO;
  EXPECT_EQ(v4l2_ctrl_handler_setup(&hdl), -EIO);
  EXPECT_EQ(applied.calls.size(), 1u);
}

TEST_F(Ctrls, TheFirstCreationErrorSticks) {
  struct v4l2_ctrl_handler h = {};
  ASSERT_EQ(v4l2_ctrl_handler_init(&h, 2), 0);
  EXPECT_EQ(v4l2_ctrl_new_std(&h, &record_ops, V4L2_CID_GAIN, 0, 10, 1, 11), nullptr);
  EXPECT_EQ(h.error, -ERANGE);
  EXPECT_EQ(v4l2_ctrl_new_std(&h, &record_ops, V4L2_CID_CONTRAST, 0, 10, 1, 1), nullptr);
  EXPECT_EQ(h.error, -ERANGE);
  v4l2_ctrl_handler_free(&h);

  hk::faults().fail("alloc", 3);  // handler table, gain, then contrast
  ASSERT_EQ(v4l2_ctrl_handler_init(&h, 2), 0);
  EXPECT_NE(v4l2_ctrl_new_std(&h, &record_ops, V4L2_CID_GAIN, 0, 10, 1, 1), nullptr);
  EXPECT_EQ(v4l2_ctrl_new_std(&h, &record_ops, V4L2_CID_CONTRAST, 0, 10, 1, 1), nullptr);
  EXPECT_EQ(h.error, -ENOMEM);
  v4l2_ctrl_handler_free(&h);
}

}  // namespace
