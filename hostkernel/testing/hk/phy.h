// Test side of the generic PHY framework: the journal of every consumer
// call (with phy_configure's option record byte for byte) and a provider
// that a test puts behind a device-tree node.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct device;
struct device_node;
struct phy;
struct phy_provider;
union phy_configure_opts;

namespace hk {

struct PhyCall {
  std::string op;        // "init", "exit", "power_on", "power_off", "set_mode",
                         // "configure", "validate", "reset", "calibrate"
  struct phy* phy;       // nullptr: the call was made on an empty PHY
  std::string name;      // dev_name of the PHY ("phy-<provider>.<id>")
  int result;            // what the call returned
  bool reached_provider; // the provider's operation ran
  std::vector<uint8_t> opts;  // configure, validate: the record as passed
                              // (sizeof(union phy_configure_opts) bytes)
  int mode = 0, submode = 0;  // set_mode, validate
};

// Every call since the test began, in order.
std::vector<PhyCall> phy_calls();
void clear_phy_calls();

// A PHY provider: a device of its own for `node` (named "hk-phy:<node
// name>") with `lanes` PHYs, registered with the framework from
// construction to destruction (or register_provider/unregister_provider).
// A consumer's phandle to `node` selects lane args[0] (#phy-cells = <1>)
// or lane 0 (#phy-cells = <0>). Until the provider is registered,
// consumers get -EPROBE_DEFER.
class TestPhy {
 public:
  // What the provider's operations do (each may be left empty: 0).
  struct Ops {
    std::function<int(unsigned lane)> init, exit, power_on, power_off, reset, calibrate;
    std::function<int(unsigned lane, union phy_configure_opts* opts)> configure;
    // The provider device's runtime PM callbacks (with runtime_pm).
    std::function<int()> runtime_suspend, runtime_resume;
  };

  // runtime_pm: the provider's device has runtime PM (enabled, suspended,
  // with the callbacks of ops) before its PHYs are created, so each PHY
  // device has runtime PM too and resuming one resumes the provider's.
  explicit TestPhy(struct device_node* node, unsigned lanes = 1, bool registered = true,
                   bool runtime_pm = false);
  ~TestPhy();
  TestPhy(const TestPhy&) = delete;
  TestPhy& operator=(const TestPhy&) = delete;

  Ops ops;

  void register_provider();
  void unregister_provider();

  struct device* dev() const;
  struct phy* lane(unsigned i) const;
  unsigned lanes() const;
  // The lane of a PHY of this provider, or -1.
  int lane_of(const struct phy* phy) const;
  // The journal restricted to this provider's lanes (or to one lane).
  std::vector<PhyCall> calls() const;
  std::vector<PhyCall> calls(unsigned lane) const;
  // The option records phy_configure passed to one lane, in order.
  std::vector<std::vector<uint8_t>> configure_records(unsigned lane) const;

  // Runs `fn` as the PHY driver's own code would call back into its
  // consumer: in process context, as a job of the scheduler on a thread of
  // its own (finished before returning), outside every PHY operation, so
  // `fn` may call phy_configure on these lanes. Kernel faults inside fail
  // the test.
  void from_provider(const std::function<void()>& fn);
  // Runs `fn` as the PHY driver's interrupt handler would call back into
  // its consumer: in hard interrupt context (in_irq() and in_interrupt()
  // true, interrupts disabled, atomic), as a hard interrupt job of the
  // scheduler on a thread of its own (finished before returning), outside
  // every PHY operation. A sleeping call inside (phy_configure takes the
  // PHY's mutex) fails the test as in any hard handler, naming "the PHY
  // provider's interrupt".
  void from_provider_irq(const std::function<void()>& fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hk
