// The PHY framework's test API: the journal and the test provider.
#include "hk/phy.h"

#include <gtest/gtest.h>

#include <thread>

#include "kernel/sched.h"
#include "internal.h"
#include "phy/phy_internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/pm_runtime.h>
}

namespace hk {

// Lets a test act as a PHY provider and read back what consumers asked of it. A TestPhy builds one
// device with a phy per lane, and each phy carries a Lane record as driver data, through which the
// static phy_ops callbacks find the owning TestPhy and forward to the hooks in its ops. Once the
// provider is registered, xlate() resolves a consumer's reference to a lane. The journal functions
// copy entries out under the journal lock, and TestPhy's queries filter such a copy by phy
// pointer. The from_provider functions run a test's function as a scheduler job and wait for it.
std::vector<PhyCall> phy_calls() {
  std::lock_guard<std::mutex> g(phy_journal_lock());
  std::vector<PhyCall> out;
  for (const auto& e : phy_journal())
    out.push_back({e.op, e.phy, e.name, e.result, e.reached_provider, e.opts, e.mode, e.submode});
  return out;
}

void clear_phy_calls() {
  std::lock_guard<std::mutex> g(phy_journal_lock());
  phy_journal().clear();
}

// The device's driver data points at this struct, and owner leads back from it to the TestPhy.
// That chain is how the device callbacks below, which get only a struct device, reach the test's
// hooks.
struct TestPhy::Impl {
  TestPhy* owner;
  struct device dev = {};
  struct dev_pm_domain pm = {};
  struct device_node* node;
  std::vector<struct phy*> phys;
  // Null while no provider is registered; register_provider() and unregister_provider() test it,
  // so repeating either call does nothing.
  struct phy_provider* provider = nullptr;
};

namespace {

// The driver data of one phy. The constructor allocates it and the destructor deletes it, so it
// lives as long as its phy.
struct Lane {
  TestPhy* provider;
  unsigned index;
};

Lane* lane_data(struct phy* phy) { return static_cast<Lane*>(phy_get_drvdata(phy)); }

// A hook the test left unset counts as success and returns 0. The wrappers below look the hook up
// on each call, so a test can set or replace it after construction.
int run(const std::function<int(unsigned)>& fn, struct phy* phy) {
  return fn ? fn(lane_data(phy)->index) : 0;
}

int op_init(struct phy* phy) { return run(lane_data(phy)->provider->ops.init, phy); }
int op_exit(struct phy* phy) { return run(lane_data(phy)->provider->ops.exit, phy); }
int op_power_on(struct phy* phy) { return run(lane_data(phy)->provider->ops.power_on, phy); }
int op_power_off(struct phy* phy) { return run(lane_data(phy)->provider->ops.power_off, phy); }
int op_reset(struct phy* phy) { return run(lane_data(phy)->provider->ops.reset, phy); }
int op_calibrate(struct phy* phy) { return run(lane_data(phy)->provider->ops.calibrate, phy); }
// Does not go through run() because the hook also takes the options. It gets the caller's own
// pointer, so what it writes there is seen by whoever passed the union in.
int op_configure(struct phy* phy, union phy_configure_opts* opts) {
  Lane* l = lane_data(phy);
  return l->provider->ops.configure ? l->provider->ops.configure(l->index, opts) : 0;
}

// All TestPhy objects share this one table; which instance and lane a call belongs to comes only
// from the phy's driver data.
const struct phy_ops test_phy_ops = {
    .init = op_init,
    .exit = op_exit,
    .power_on = op_power_on,
    .power_off = op_power_off,
    .set_mode = nullptr,
    .configure = op_configure,
    .validate = nullptr,
    .reset = op_reset,
    .calibrate = op_calibrate,
    .release = nullptr,
    .owner = nullptr,
};

// The device is a member of Impl and its memory goes with impl_, so there is nothing to free here.
void provider_dev_release(struct device*) {}

// Valid only after the constructor has set the device's driver data to the Impl.
TestPhy* provider_of(struct device* dev) {
  return static_cast<TestPhy::Impl*>(dev_get_drvdata(dev))->owner;
}

// An unset hook returns 0, as if the suspend had succeeded. A nonzero result from the hook is
// handed back unchanged.
int provider_runtime_suspend(struct device* dev) {
  auto& fn = provider_of(dev)->ops.runtime_suspend;
  return fn ? fn() : 0;
}

int provider_runtime_resume(struct device* dev) {
  auto& fn = provider_of(dev)->ops.runtime_resume;
  return fn ? fn() : 0;
}

// A provider's of_xlate: lane args[0], or lane 0 without cells.
struct phy* xlate(struct device* dev, struct of_phandle_args* args) {
  auto* impl = static_cast<TestPhy::Impl*>(dev_get_drvdata(dev));
  unsigned i = args->args_count > 0 ? args->args[0] : 0;
  // With two lanes, a specifier of 1 gives the second phy and a specifier of 2 gives -ENODEV as an
  // error pointer, never null.
  if (i >= impl->phys.size())
    return static_cast<struct phy*>(ERR_PTR(-ENODEV));
  return impl->phys[i];
}

}  // namespace

// The order matters: the device and its driver data come first, then runtime PM, then the lanes,
// and the provider last, so that no callback or lookup meets a half-built object.
TestPhy::TestPhy(struct device_node* node, unsigned lanes, bool registered, bool runtime_pm)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->node = node;
  device_initialize(&impl_->dev);
  impl_->dev.of_node = node;
  impl_->dev.release = provider_dev_release;
  // A node with path /soc/phy gives "hk-phy:/soc/phy"; without a node the name is "hk-phy:none".
  dev_set_name(&impl_->dev, "hk-phy:%s", node ? node_path(node).c_str() : "none");
  device_add(&impl_->dev);
  // Must precede pm_runtime_enable() and the registration, since the runtime PM callbacks and
  // xlate() read the Impl from here.
  dev_set_drvdata(&impl_->dev, impl_.get());
  if (runtime_pm) {
    impl_->pm.ops.runtime_suspend = provider_runtime_suspend;
    impl_->pm.ops.runtime_resume = provider_runtime_resume;
    // The destructor also reads this pointer to learn whether runtime PM was enabled and has to be
    // disabled.
    impl_->dev.pm_domain = &impl_->pm;
    pm_runtime_enable(&impl_->dev);
  }
  for (unsigned i = 0; i < lanes; i++) {
    struct phy* phy = phy_create(&impl_->dev, node, &test_phy_ops);
    if (IS_ERR(phy)) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "phy_create: " << PTR_ERR(phy);
      // A failed lane is reported as a test failure and left out of phys, so no error pointer ever
      // gets into that list.
      continue;
    }
    phy_set_drvdata(phy, new Lane{this, i});
    impl_->phys.push_back(phy);
  }
  if (registered)
    register_provider();
}

// Undoes the constructor in reverse: lookups end first, then the lanes go, then runtime PM, and
// the device last because the phys were created on it.
TestPhy::~TestPhy() {
  unregister_provider();
  for (struct phy* phy : impl_->phys) {
    delete lane_data(phy);
    // Leaves no pointer to the deleted Lane in the phy while it is being destroyed.
    phy_set_drvdata(phy, nullptr);
    phy_destroy(phy);
  }
  if (impl_->dev.pm_domain) {
    pm_runtime_disable(&impl_->dev);
    impl_->dev.pm_domain = nullptr;
  }
  device_unregister(&impl_->dev);
}

void TestPhy::register_provider() {
  if (impl_->provider)
    return;
  struct phy_provider* p = __of_phy_provider_register(&impl_->dev, nullptr, nullptr, xlate);
  // On failure provider stays null, so a later call tries again and the destructor has nothing to
  // unregister.
  if (IS_ERR(p)) {
    ADD_FAILURE() << "of_phy_provider_register: " << PTR_ERR(p);
    return;
  }
  impl_->provider = p;
}

void TestPhy::unregister_provider() {
  if (!impl_->provider)
    return;
  of_phy_provider_unregister(impl_->provider);
  impl_->provider = nullptr;
}

struct device* TestPhy::dev() const { return &impl_->dev; }
struct phy* TestPhy::lane(unsigned i) const { return i < impl_->phys.size() ? impl_->phys[i] : nullptr; }
unsigned TestPhy::lanes() const { return static_cast<unsigned>(impl_->phys.size()); }

// Compares pointer values only and never dereferences phy, so it can be asked about any journal
// entry, including one for another provider's phy. The -1 for no match is what calls() filters on.
int TestPhy::lane_of(const struct phy* phy) const {
  for (size_t i = 0; i < impl_->phys.size(); i++)
    if (impl_->phys[i] == phy)
      return static_cast<int>(i);
  return -1;
}

std::vector<PhyCall> TestPhy::calls() const {
  std::vector<PhyCall> out;
  for (auto& c : phy_calls())
    if (lane_of(c.phy) >= 0)
      out.push_back(c);
  return out;
}

std::vector<PhyCall> TestPhy::calls(unsigned lane) const {
  std::vector<PhyCall> out;
  for (auto& c : phy_calls())
    if (lane_of(c.phy) == static_cast<int>(lane))
      out.push_back(c);
  return out;
}

// One byte vector for each configure call on the lane, in journal order; other operations are
// skipped.
std::vector<std::vector<uint8_t>> TestPhy::configure_records(unsigned lane) const {
  std::vector<std::vector<uint8_t>> out;
  for (auto& c : calls(lane))
    if (c.op == "configure")
      out.push_back(c.opts);
  return out;
}

namespace {

// The provider's call is a job of the one scheduler, in the context asked
// for; the test's thread sleeps until it has run.
void call_from_provider(const std::function<void()>& fn, sched::Ctx ctx, const char* name) {
  // Held from before the job is queued until sleep() takes it over, so the wait is set up under
  // the same lock as the enqueue.
  std::unique_lock lk(detail::sleep_lock());
  sched::Job job;
  job.ctx = ctx;
  job.lane = &fn;
  // The address of fn identifies this call's job. It stays valid because the caller's function
  // object outlives the wait below.
  job.owner = &fn;
  job.name = name;
  job.run = fn;
  uint64_t n = sched::enqueue(std::move(job));
  // Together the owner key and the number enqueue() returned name this job, and the wait ends once
  // that owner is no longer busy with it.
  std::function<bool()> done = [&fn, n] { return !sched::owner_busy(&fn, n); };
  sched::sleep(lk, detail::WaitMode::uninterruptible, done, 0, false);
}

}  // namespace

// Process context: a worker, as the PHY driver's own work would be.
void TestPhy::from_provider(const std::function<void()>& fn) {
  call_from_provider(fn, sched::Ctx::worker, "PHY provider callback");
}

// Hard interrupt context, as the PHY driver's handler would call: the job
// runs between hk_hardirq_enter() and hk_hardirq_exit(), which is what
// 5.10's __irq_enter()/__irq_exit() (include/linux/hardirq.h) do to the
// preempt count that in_irq(), in_interrupt() and in_atomic() read.
void TestPhy::from_provider_irq(const std::function<void()>& fn) {
  call_from_provider(fn, sched::Ctx::hardirq, "the PHY provider's interrupt");
}

}  // namespace hk
