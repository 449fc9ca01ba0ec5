// The generic PHY framework: lookup by name, deferral, counted init and
// power, the operations and their journal, managed forms, the test provider.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <hk/hk.h>
#include <hk/phy.h>

#include <cstring>
#include <thread>

extern "C" {
#include <linux/err.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <linux/pm_runtime.h>
#include <linux/preempt.h>
#include <linux/spinlock.h>
}

namespace {

const char* kTree = R"(/dts-v1/;
/ {
  hphy: quad-phy { #phy-cells = <1>; };
  sphy: single-phy { #phy-cells = <0>; };
  dphy: off-phy { #phy-cells = <0>; status = "disabled"; };
  consumer {
    compatible = "hk,phy-consumer";
    phys = <&hphy 0>, <&hphy 2>, <&sphy>, <&dphy>, <&hphy 7>;
    phy-names = "a", "b", "single", "off", "far";
  };
};
)";

class Phy : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    dt = hk::DeviceTree::from_source(kTree);
    ASSERT_NE(dt, nullptr);
    dt->populate();
    pdev = dt->device("/consumer");
    ASSERT_NE(pdev, nullptr);
    dev = &pdev->dev;
  }
  void TearDown() override {
    dt.reset();
    hk::KernelTest::TearDown();
  }
  std::unique_ptr<hk::DeviceTree> dt;
  platform_device* pdev = nullptr;
  device* dev = nullptr;
};

TEST_F(Phy, ConsumersFindLanesByName) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  hk::TestPhy single(dt->find("/single-phy"), 1);
  hk::TestPhy off(dt->find("/off-phy"), 1);
  struct Case {
    const char* name;
    hk::TestPhy* provider;
    int lane;  // -1: an error
    int error;
  } cases[] = {
      {"a", &quad, 0, 0},
      {"b", &quad, 2, 0},
      {"single", &single, 0, 0},
      {"off", nullptr, -1, -ENODEV},      // the node is disabled
      {"far", nullptr, -1, -ENODEV},      // the provider has no lane 7
      {"missing", nullptr, -1, -ENODEV},  // no such name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct phy* phy = phy_get(dev, c.name);
    if (c.lane < 0) {
      EXPECT_EQ(PTR_ERR(phy), c.error);
      continue;
    }
    ASSERT_FALSE(IS_ERR(phy));
    EXPECT_EQ(c.provider->lane_of(phy), c.lane);
    EXPECT_EQ(hk::live().counts["phy references"], 1u);
    phy_put(dev, phy);
  }
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_WARNING, "Requested PHY is disabled\n",
                                 dev_name(off.dev())));
  EXPECT_EQ(hk::log().count("Requested PHY is disabled\n"), 1u);
}

TEST_F(Phy, AnAbsentProviderDefersTheConsumer) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4, false);
  EXPECT_EQ(PTR_ERR(phy_get(dev, "a")), -EPROBE_DEFER);
  quad.register_provider();
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  phy_put(dev, phy);
  quad.unregister_provider();
  EXPECT_EQ(PTR_ERR(phy_get(dev, "a")), -EPROBE_DEFER);
  // The tree's names are still checked first.
  EXPECT_EQ(PTR_ERR(phy_get(dev, "missing")), -ENODEV);
}

TEST_F(Phy, InitAndPowerAreCountedAndReachTheProviderAtTheEdges) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "b");
  ASSERT_FALSE(IS_ERR(phy));
  EXPECT_EQ(phy_init(phy), 0);
  EXPECT_EQ(phy_init(phy), 0);
  EXPECT_EQ(phy_power_on(phy), 0);
  EXPECT_EQ(phy_power_on(phy), 0);
  EXPECT_EQ(phy_power_off(phy), 0);
  EXPECT_EQ(phy_power_off(phy), 0);
  EXPECT_EQ(phy_exit(phy), 0);
  EXPECT_EQ(phy_exit(phy), 0);
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& c : quad.calls(2)) seen.emplace_back(c.op, c.reached_provider);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"init", true}, {"init", false}, {"power_on", true},
                      {"power_on", false}, {"power_off", false}, {"power_off", true},
                      {"exit", false}, {"exit", true}}));
  EXPECT_EQ(phy->init_count, 0);
  EXPECT_EQ(phy->power_count, 0);
  phy_put(dev, phy);
}

TEST_F(Phy, ProviderFailuresAreLoggedAndNotCounted) {
  hk::TestPhy single(dt->find("/single-phy"), 1);
  struct phy* phy = phy_get(dev, "single");
  ASSERT_FALSE(IS_ERR(phy));
  std::string name = dev_name(&phy->dev);
  int err = -EIO;
  single.ops.init = [&](unsigned) { return err; };
  single.ops.power_on = [&](unsigned) { return err; };
  EXPECT_EQ(phy_init(phy), -EIO);
  EXPECT_EQ(phy->init_count, 0);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "phy init failed --> -5\n", name));
  EXPECT_EQ(phy_power_on(phy), -EIO);
  EXPECT_EQ(phy->power_count, 0);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "phy poweron failed --> -5\n", name));

  err = 0;
  ASSERT_EQ(phy_init(phy), 0);
  ASSERT_EQ(phy_power_on(phy), 0);
  single.ops.exit = [](unsigned) { return -EBUSY; };
  single.ops.power_off = [](unsigned) { return -EBUSY; };
  EXPECT_EQ(phy_power_off(phy), -EBUSY);
  EXPECT_EQ(phy->power_count, 1);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "phy poweroff failed --> -16\n", name));
  EXPECT_EQ(phy_exit(phy), -EBUSY);
  EXPECT_EQ(phy->init_count, 1);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "phy exit failed --> -16\n", name));
  single.ops.exit = nullptr;
  single.ops.power_off = nullptr;
  EXPECT_EQ(phy_power_off(phy), 0);
  EXPECT_EQ(phy_exit(phy), 0);

  // The "phy_init" fault fails the first init as a failing provider would.
  hk::faults().fail("phy_init", 1, -ETIMEDOUT);
  EXPECT_EQ(phy_init(phy), -ETIMEDOUT);
  EXPECT_EQ(phy->init_count, 0);
  phy_put(dev, phy);
}

TEST_F(Phy, ConfigureKeepsTheRecordAsPassed) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  static_assert(sizeof(union phy_configure_opts) == 112);
  union phy_configure_opts opts;
  memset(&opts, 0, sizeof(opts));
  opts.dp.link_rate = 5400;
  opts.dp.lanes = 4;
  opts.dp.set_rate = 1;
  std::vector<uint8_t> passed(reinterpret_cast<uint8_t*>(&opts),
                              reinterpret_cast<uint8_t*>(&opts) + sizeof(opts));
  // The provider changes the record; the journal keeps what was passed.
  quad.ops.configure = [](unsigned lane, union phy_configure_opts* o) {
    o->dp.voltage[0] = 3;
    return lane == 0 ? -ERANGE : 0;
  };
  EXPECT_EQ(phy_configure(phy, &opts), -ERANGE);
  EXPECT_EQ(opts.dp.voltage[0], 3u);
  ASSERT_EQ(quad.configure_records(0).size(), 1u);
  EXPECT_EQ(quad.configure_records(0)[0], passed);
  EXPECT_EQ(quad.calls(0).back().result, -ERANGE);
  EXPECT_TRUE(quad.configure_records(1).empty());

  EXPECT_EQ(phy_configure(nullptr, &opts), -EINVAL);
  EXPECT_EQ(hk::phy_calls().back().phy, nullptr);
  EXPECT_EQ(hk::phy_calls().back().op, "configure");
  phy_put(dev, phy);
}

TEST_F(Phy, OperationsWithoutProviderHooks) {
  hk::TestPhy single(dt->find("/single-phy"), 1);
  static const struct phy_ops bare = {};
  struct phy* phy = phy_create(single.dev(), nullptr, &bare);
  ASSERT_FALSE(IS_ERR(phy));
  union phy_configure_opts opts = {};
  EXPECT_EQ(phy_configure(phy, &opts), -EOPNOTSUPP);
  EXPECT_EQ(phy_validate(phy, PHY_MODE_DP, 0, &opts), -EOPNOTSUPP);
  EXPECT_EQ(phy_reset(phy), 0);
  EXPECT_EQ(phy_set_mode(phy, PHY_MODE_DP), 0);
  EXPECT_EQ(phy_get_mode(phy), PHY_MODE_INVALID);
  EXPECT_EQ(phy_init(phy), 0);
  EXPECT_EQ(phy->init_count, 1);
  EXPECT_EQ(phy_exit(phy), 0);
  // Empty PHYs: init, exit, power and reset succeed; configure refuses.
  EXPECT_EQ(phy_init(nullptr), 0);
  EXPECT_EQ(phy_exit(nullptr), 0);
  EXPECT_EQ(phy_power_on(nullptr), 0);
  EXPECT_EQ(phy_reset(nullptr), 0);
  EXPECT_EQ(phy_validate(nullptr, PHY_MODE_DP, 0, &opts), -EINVAL);
  EXPECT_STREQ(dev_name(&phy->dev), "phy-hk-phy:/single-phy.1");
  phy_destroy(phy);
}

TEST_F(Phy, ResetReachesTheProvider) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "b");
  ASSERT_FALSE(IS_ERR(phy));
  int resets = 0;
  quad.ops.reset = [&](unsigned lane) {
    resets++;
    return lane == 2 ? -EAGAIN : 0;
  };
  EXPECT_EQ(phy_reset(phy), -EAGAIN);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(quad.calls(2).back().op, "reset");
  EXPECT_TRUE(quad.calls(2).back().reached_provider);
  phy_put(dev, phy);
}

// The kernel faults a call in atomic context raises, in order.
std::vector<std::string> faults_in_atomic(const std::function<void()>& call) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    hk_atomic_enter();
    call();
    hk_atomic_exit();
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); i++) out.push_back(results.GetTestPartResult(i).message());
  return out;
}

TEST_F(Phy, ConfigureAndResetMaySleep) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  union phy_configure_opts opts = {};
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"phy_configure", [&] { phy_configure(phy, &opts); }},
      {"phy_reset", [&] { phy_reset(phy); }},
      {"phy_init", [&] { phy_init(phy); }},
  };
  quad.ops.reset = [](unsigned) { return 0; };
  for (const Case& c : cases) {
    auto faults = faults_in_atomic(c.call);
    ASSERT_FALSE(faults.empty()) << c.name;
    EXPECT_EQ(faults[0],
              std::string("Failed\nkernel: BUG: sleeping function called from invalid context: ") + c.name);
  }
  phy_exit(phy);
  phy_put(dev, phy);
}

// phy-core.c _of_phy_get() looks the provider up under phy_provider_mutex
// once the phandle is parsed, phy_get() adds a device link (kzalloc with
// GFP_KERNEL), devm_phy_get() allocates its record first: they may sleep.
// A name the consumer does not list ends before the mutex.
TEST_F(Phy, GettingAPhyMaySleep) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* got = nullptr;
  struct Case {
    const char* name;
    std::function<void()> call, undo;
  } cases[] = {
      {"phy_get", [&] { got = phy_get(dev, "a"); }, [&] { phy_put(dev, got); }},
      {"devm_phy_get", [&] { got = devm_phy_get(dev, "a"); }, [&] { hk::devres_release(dev, got); }},
      {"of_phy_get", [&] { got = of_phy_get(dev->of_node, "a"); }, [&] { of_phy_put(got); }},
  };
  for (const Case& c : cases) {
    auto faults = faults_in_atomic(c.call);
    ASSERT_FALSE(faults.empty()) << c.name;
    EXPECT_EQ(faults[0],
              std::string("Failed\nkernel: BUG: sleeping function called from invalid context: ") + c.name);
    ASSERT_FALSE(IS_ERR(got)) << c.name;
    c.undo();
  }
  EXPECT_TRUE(faults_in_atomic([&] { got = phy_get(dev, "none"); }).empty());
  EXPECT_EQ(PTR_ERR(got), -ENODEV);
}

// phy-core.c phy_create(): a provider whose device has runtime PM gives
// each PHY device runtime PM without callbacks; phy_init(), phy_exit(),
// phy_power_on(), phy_power_off() and phy_reset() runtime-resume the PHY
// device around the provider's callback (phy_pm_runtime_get_sync(), put
// asynchronously after), which resumes the provider's device first
// (runtime.c rpm_resume() of the parent); phy_power_on keeps the reference
// until phy_power_off. Once the PHY device is idle, the provider's device
// suspends.
TEST_F(Phy, OperationsRuntimeResumeThePhyDeviceAroundTheProvider) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4, true, true);
  std::vector<std::string> seen;
  auto op = [&](const char* name) {
    return [&seen, &quad, name](unsigned) {
      seen.push_back(std::string(name) + (pm_runtime_active(quad.dev()) ? " resumed" : " suspended"));
      return 0;
    };
  };
  quad.ops.init = op("init");
  quad.ops.exit = op("exit");
  quad.ops.power_on = op("power_on");
  quad.ops.power_off = op("power_off");
  quad.ops.reset = op("reset");
  quad.ops.runtime_resume = [&] {
    seen.push_back("provider resume");
    return 0;
  };
  quad.ops.runtime_suspend = [&] {
    seen.push_back("provider suspend");
    return 0;
  };
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  EXPECT_TRUE(pm_runtime_enabled(&phy->dev));
  using W = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<int()> call;
    W during, after;  // after: once the PM queue has run
  } steps[] = {
      {"init", [&] { return phy_init(phy); }, {"provider resume", "init resumed"}, {"provider suspend"}},
      {"power_on", [&] { return phy_power_on(phy); }, {"provider resume", "power_on resumed"}, {}},
      {"reset while powered", [&] { return phy_reset(phy); }, {"reset resumed"}, {}},
      {"power_off", [&] { return phy_power_off(phy); }, {"power_off resumed"}, {"provider suspend"}},
      {"reset", [&] { return phy_reset(phy); }, {"provider resume", "reset resumed"}, {"provider suspend"}},
      {"exit", [&] { return phy_exit(phy); }, {"provider resume", "exit resumed"}, {"provider suspend"}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    seen.clear();
    EXPECT_EQ(st.call(), 0);
    EXPECT_EQ(seen, st.during);
    seen.clear();
    hk::run_pending();
    EXPECT_EQ(seen, st.after);
    EXPECT_EQ(pm_runtime_status_suspended(quad.dev()), !st.after.empty());
  }
  phy_put(dev, phy);
}

// A resume of the provider's device that fails leaves it suspended: the PHY
// device's resume is -EBUSY (rpm_resume() of a parent not active), the
// operation returns it without reaching the provider, and the reference is
// given back (phy_pm_runtime_get_sync()'s put_sync).
TEST_F(Phy, AFailedProviderResumeFailsTheOperationBeforeTheProvider) {
  struct Case {
    const char* what;
    std::function<int(struct phy*)> call;
    const char* op;
  } cases[] = {
      {"init", phy_init, "init"},
      {"exit", phy_exit, "exit"},
      {"power_on", phy_power_on, "power_on"},
      {"reset", phy_reset, "reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hk::TestPhy quad(dt->find("/quad-phy"), 4, true, true);
    bool reached = false;
    quad.ops.init = quad.ops.exit = quad.ops.power_on = quad.ops.reset = [&](unsigned) {
      reached = true;
      return 0;
    };
    quad.ops.runtime_resume = [] { return -EIO; };
    struct phy* phy = phy_get(dev, "a");
    ASSERT_FALSE(IS_ERR(phy));
    hk::clear_phy_calls();
    EXPECT_EQ(c.call(phy), -EBUSY);
    EXPECT_FALSE(reached);
    ASSERT_EQ(quad.calls(0).size(), 1u);
    EXPECT_EQ(quad.calls(0)[0].op, c.op);
    EXPECT_EQ(quad.calls(0)[0].result, -EBUSY);
    EXPECT_FALSE(quad.calls(0)[0].reached_provider);
    EXPECT_EQ(phy->dev.power.usage_count, 0);
    EXPECT_TRUE(pm_runtime_status_suspended(quad.dev()));
    phy_put(dev, phy);
  }
}

// A provider without runtime PM: the PHY devices have none
// (phy_pm_runtime_get_sync() is -ENOTSUPP, which the operations ignore).
TEST_F(Phy, WithoutRuntimePmTheOperationsGoStraightToTheProvider) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  EXPECT_FALSE(pm_runtime_enabled(&phy->dev));
  EXPECT_EQ(phy_pm_runtime_get_sync(phy), -ENOTSUPP);
  EXPECT_EQ(phy_init(phy), 0);
  EXPECT_EQ(phy_power_on(phy), 0);
  EXPECT_EQ(phy_power_off(phy), 0);
  EXPECT_EQ(phy_exit(phy), 0);
  EXPECT_EQ(phy->dev.power.usage_count, 0);
  phy_put(dev, phy);
}

// phy-core.c phy_get() (and so devm_phy_get) adds a stateless device link
// from the consumer to the PHY device (core.c device_link_add(): a new one
// logged "Linked as a consumer to %s" at debug level, another get of the
// same PHY takes a reference on it); phy_put() removes it
// (device_link_remove(); the last reference logs "Dropping the link to
// %s"); a managed get's link goes with the device's resources.
TEST_F(Phy, GettingAPhyLinksTheConsumerToIt) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  hk::log().keep_debug(true);
  const std::string lane0 = dev_name(&quad.lane(0)->dev);
  struct phy* a = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(a));
  EXPECT_EQ(hk::device_links(), (std::vector<hk::DeviceLink>{{"consumer", lane0, 1}}));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_DEBUG, "Linked as a consumer to " + lane0 + "\n", "consumer"))
      << hk::log().dump();
  hk::log().clear();
  struct phy* again = devm_phy_get(dev, "a");
  ASSERT_EQ(again, a);
  EXPECT_EQ(hk::device_links(), (std::vector<hk::DeviceLink>{{"consumer", lane0, 2}}));
  EXPECT_TRUE(hk::log().lines().empty()) << hk::log().dump();
  struct phy* b = phy_get(dev, "b");
  ASSERT_FALSE(IS_ERR(b));
  EXPECT_EQ(hk::device_links().size(), 2u);
  EXPECT_EQ(hk::live().counts["device links"], 2u);
  phy_put(dev, a);
  EXPECT_EQ(hk::device_links()[0], (hk::DeviceLink{"consumer", lane0, 1}));
  hk::log().clear();
  EXPECT_TRUE(hk::devres_release(dev, again));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_DEBUG, "Dropping the link to " + lane0 + "\n", "consumer"))
      << hk::log().dump();
  phy_put(dev, b);
  EXPECT_TRUE(hk::device_links().empty());
  // of_phy_get has no consumer device: no link.
  struct phy* plain = of_phy_get(dev->of_node, "a");
  ASSERT_FALSE(IS_ERR(plain));
  EXPECT_TRUE(hk::device_links().empty());
  of_phy_put(plain);
  hk::log().keep_debug(false);
}

TEST_F(Phy, ManagedGetIsReleasedWithTheDevicesResources) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = devm_phy_get(dev, "b");
  ASSERT_FALSE(IS_ERR(phy));
  EXPECT_EQ(hk::devres(dev), std::vector<std::string>{"devm_phy_get b"});
  EXPECT_EQ(hk::live().counts["phy references"], 1u);
  EXPECT_TRUE(hk::devres_release(dev, phy));
  EXPECT_EQ(hk::live().counts["phy references"], 0u);
}

TEST_F(Phy, AcquisitionFaults) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct Case {
    const char* kind;
    int error;
  } cases[] = {{"phy", -EIO}, {"alloc", -ENOMEM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    hk::faults().fail(c.kind);
    EXPECT_EQ(PTR_ERR(devm_phy_get(dev, "a")), c.error);
    EXPECT_TRUE(hk::devres(dev).empty());
    hk::faults().clear();
  }
  EXPECT_EQ(hk::live().counts["phy references"], 0u);
}

TEST_F(Phy, ManagedProviderOnAPlatformDevice) {
  static const struct phy_ops ops = {};
  // The consumer's own node serves as a provider node with #phy-cells 0 in
  // a second tree.
  auto tree = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
  prov: provider { compatible = "hk,phy-provider"; #phy-cells = <0>; };
  user { compatible = "hk,phy-user"; phys = <&prov>; phy-names = "lane"; };
};
)");
  ASSERT_NE(tree, nullptr);
  tree->populate();
  device* pdev_dev = &tree->device("/provider")->dev;
  device* user = &tree->device("/user")->dev;
  EXPECT_EQ(PTR_ERR(phy_get(user, "lane")), -EPROBE_DEFER);
  struct phy* created = devm_phy_create(pdev_dev, nullptr, &ops);
  ASSERT_FALSE(IS_ERR(created));
  struct phy_provider* p = devm_of_phy_provider_register(pdev_dev, of_phy_simple_xlate);
  ASSERT_FALSE(IS_ERR(p));
  struct phy* phy = phy_get(user, "lane");
  EXPECT_EQ(phy, created);
  phy_put(user, phy);
  EXPECT_EQ(hk::devres(pdev_dev),
            (std::vector<std::string>{"devm_phy_create", "devm_of_phy_provider_register"}));
  EXPECT_TRUE(hk::devres_release(pdev_dev, p));
  EXPECT_EQ(PTR_ERR(phy_get(user, "lane")), -EPROBE_DEFER);
  EXPECT_TRUE(hk::devres_release(pdev_dev, created));
}

TEST_F(Phy, ProviderContextMayCallBackIntoThePhy) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  std::thread::id caller = std::this_thread::get_id(), ran_on;
  quad.from_provider([&] {
    ran_on = std::this_thread::get_id();
    union phy_configure_opts opts = {};
    EXPECT_EQ(phy_configure(phy, &opts), 0);
  });
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(quad.configure_records(0).size(), 1u);
  phy_put(dev, phy);
}

// What a callback saw of its context.
struct Seen {
  bool in_irq = false, in_interrupt = false, in_atomic = false, irqs_disabled = false;
  bool ran = false;
  bool operator==(const Seen&) const = default;
};

Seen seen_now() {
  return {in_irq(), in_interrupt(), in_atomic(), irqs_disabled(), true};
}

// A PHY driver may call its consumer back from its interrupt handler as
// well as from process context. from_provider_irq() runs the callback as a
// hard interrupt (5.10's __irq_enter(): the hard interrupt count that
// in_irq() and in_interrupt() read, interrupts off), so a callback that
// sleeps fails the test there as in any hard handler, and one that does
// not passes; from_provider() is process context, where both pass.
TEST_F(Phy, ProviderCallbacksFromItsInterruptMustNotSleep) {
  hk::TestPhy quad(dt->find("/quad-phy"), 4);
  struct phy* phy = phy_get(dev, "a");
  ASSERT_FALSE(IS_ERR(phy));
  DEFINE_SPINLOCK(cb_lock);
  DEFINE_MUTEX(cb_mutex);
  int counted = 0;
  std::function<void()> configure = [&] {
    union phy_configure_opts opts = {};
    phy_configure(phy, &opts);
  };
  std::function<void()> take_mutex = [&] {
    mutex_lock(&cb_mutex);
    mutex_unlock(&cb_mutex);
  };
  std::function<void()> spin = [&] {
    unsigned long flags;
    spin_lock_irqsave(&cb_lock, flags);
    counted++;
    spin_unlock_irqrestore(&cb_lock, flags);
  };
  const Seen process{false, false, false, false, true}, hard{true, true, true, true, true};
  struct Case {
    const char* name;
    bool from_irq;
    std::function<void()>* body;
    Seen want;
    const char* fault;  // nullptr: none
  } cases[] = {
      {"phy_configure in process context", false, &configure, process, nullptr},
      {"phy_configure from the interrupt", true, &configure, hard,
       "BUG: sleeping function called from invalid context: phy_configure in the hard "
       "interrupt handler of the PHY provider's interrupt"},
      {"mutex_lock from the interrupt", true, &take_mutex, hard,
       "BUG: sleeping function called from invalid context: mutex_lock in the hard "
       "interrupt handler of the PHY provider's interrupt"},
      {"a spin lock from the interrupt", true, &spin, hard, nullptr},
      {"a spin lock in process context", false, &spin, process, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    std::function<void()> cb = [&] {
      seen = seen_now();
      (*c.body)();
    };
    auto faults = hk::failures_of([&] {
      if (c.from_irq)
        quad.from_provider_irq(cb);
      else
        quad.from_provider(cb);
    });
    EXPECT_EQ(seen, c.want);
    if (!c.fault) {
      EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    } else {
      ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
      EXPECT_THAT(faults[0], ::testing::HasSubstr(c.fault));
    }
  }
  EXPECT_EQ(counted, 2);
  // Both configure calls reached the provider; the one from the interrupt
  // is a fault of the consumer, not a refusal of the framework.
  EXPECT_EQ(quad.configure_records(0).size(), 2u);
  // The test's own context is process context again.
  EXPECT_EQ(seen_now(), (Seen{false, false, false, false, true}));
  phy_put(dev, phy);
}

}  // namespace
