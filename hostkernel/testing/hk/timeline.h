// One timeline of what the kernel did, across subsystems: register
// accesses, log lines, PHY calls, power events, interrupt handler runs,
// deferred contexts starting and ending, and sleeps, each numbered in the
// order it happened and stamped with the virtual clock. The separate views
// (hk::mmio().trace(), hk::log(), hk::phy_calls(), hk::power_events(),
// hk::irq_runs(), hk::clock().sleeps()) stay for what concerns one
// subsystem; an ordering across subsystems is one assertion here:
//
//   auto& t = hk::timeline();
//   EXPECT_TRUE(t.before(hk::is_power("vdd on"), hk::is_sleep()));
//   EXPECT_THAT(t.lines({hk::Event::Kind::Power, hk::Event::Kind::Sleep}),
//               ElementsAre("power vdd on", "sleep 500-1000", "power reset=1"));
//
// It starts empty for every test (KernelTest) and is cleared with clear().
#pragma once

#include <hk/irq.h>
#include <hk/log.h>
#include <hk/mmio.h>
#include <hk/phy.h>
#include <hk/power.h>
#include <hk/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace hk {

// A deferred kernel context starting or ending (a hard handler, an
// interrupt thread, a work item, a timer callback, ...).
struct JobEvent {
  std::string context;  // "hardirq", "softirq", "irq_thread", "worker", "task"
  std::string name;     // the job's name (handler, work function, timer)
};

struct Event {
  enum class Kind { Mmio, Log, Phy, Power, Irq, JobStart, JobEnd, Sleep };
  Kind kind;
  uint64_t seq;     // 0, 1, 2, ... in the order recorded
  int64_t time_ns;  // the virtual clock
  // The record in its own kind's terms.
  std::variant<MmioAccess, LogLine, PhyCall, PowerEvent, IrqRun, JobEvent, Sleep> what;
  // One line: "mmio write32 0xa0000000+0x0014 <- 0x1", "log <6> dev: text",
  // "phy configure phy-x.0 -> 0", "power vdd on", "irq 45 name hard -> 1",
  // "start worker name", "end worker name", "sleep 500-1000".
  std::string text;
};

using EventPred = std::function<bool(const Event&)>;

class Timeline {
 public:
  // A copy of every event so far, in order.
  std::vector<Event> events() const;
  std::vector<Event> of(Event::Kind kind) const;
  std::vector<Event> filter(const EventPred& pred) const;
  // The text of each event of these kinds, in order.
  std::vector<std::string> lines(std::initializer_list<Event::Kind> kinds) const;
  // The seq of the first event at or after `from` that pred accepts, or -1.
  int64_t find(const EventPred& pred, uint64_t from = 0) const;
  // Whether some event accepted by `a` comes before the first one accepted
  // by `b` (false when either has none).
  bool before(const EventPred& a, const EventPred& b) const;
  size_t size() const;
  void clear();
  std::string dump() const;

  // Used by the layer's recorders.
  void add(Event::Kind kind, decltype(Event::what) what, std::string text);
  void append_to_last_log(const std::string& text);

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
  uint64_t next_ = 0;
};

Timeline& timeline();

// Predicates for the common cases.
EventPred is_kind(Event::Kind kind);
// A register access of the window at `base` (at `offset` when given).
EventPred is_mmio(MmioAccess::Op op, uint64_t base, int64_t offset = -1);
// A log line whose text contains `part`.
EventPred is_log(const std::string& part);
// A PHY call `op` ("init", "configure", ...).
EventPred is_phy(const std::string& op);
// A power event whose line ("vdd on", "reset=1", "clk enable") is `what`.
EventPred is_power(const std::string& what);
EventPred is_sleep();
// A deferred context starting (`start`) or ending whose name contains `part`.
EventPred is_job(bool start, const std::string& part);

}  // namespace hk
