// The test side of the scheduler and of interrupt lines (hk/sched.h,
// hk/irq.h), on the kernel side's internal state.
#include <gtest/gtest.h>

#include <hk/irq.h>
#include <hk/live.h>
#include <hk/sched.h>

#include "kernel/irq.h"
#include "kernel/sched.h"
#include "kernel/time.h"
#include "internal.h"

extern "C" {
#include <linux/jiffies.h>
#include <linux/platform_device.h>
}

namespace hk {

namespace {

// Gives a test control of the scheduler and virtual time, and a view of interrupt lines. The run
// functions put the test's thread to sleep until the scheduler is quiescent, with run_for_ms()
// also waiting for a point in virtual time. deferred() counts what is still queued, and IrqLine
// holds just a line number, asking the irqs side afresh on each call. Scheduler counts are read
// under the sleep lock.
void sleep_test_thread(const std::function<bool()>& done, uint64_t deadline_ns) {
  std::unique_lock lk(detail::sleep_lock());
  sched::sleep(lk, detail::WaitMode::uninterruptible, done, deadline_ns, false);
}

// Its one static instance registers the live counters and the reset hook during static
// initialization, before any test runs. Comparisons of live() results therefore cover these
// counts.
struct Registrar {
  Registrar() {
    register_live_counter("interrupt handlers", [] { return irqs::handlers_alive(); });
    register_live_counter("workqueues", [] { return workqueues_alive(); });
    register_live_counter("armed timers", [] {
      std::lock_guard g(detail::sleep_lock());
      return sched::armed_timers();
    });
    register_live_counter("queued work", [] {
      std::lock_guard g(detail::sleep_lock());
      // Jobs in the PM workqueue's group are taken off, so pending runtime PM work does not count
      // as queued work left behind.
      return sched::queued_jobs(sched::Ctx::worker) - sched::queued_in_group(pm_workqueue());
    });
    on_reset([] {
      sched::reset();
      irqs::reset();
    });
  }
} registrar;

}  // namespace

void run_pending() {
  sleep_test_thread([] { return sched::quiescent(); }, 0);
}

void run_for_ms(uint64_t ms) {
  uint64_t target = vtime::now_ns() + ms * 1000000ull;
  // Both conditions must hold, so jobs still pending when the target time is reached are finished
  // before this returns. For 5 ms the target is now plus 5,000,000 ns.
  sleep_test_thread([target] { return vtime::now_ns() >= target && sched::quiescent(); }, target);
}

void run_for_jiffies(unsigned long j) { run_for_ms((uint64_t)jiffies_to_msecs(j)); }

Deferred deferred() {
  // Held across all the reads so that the counts describe one moment.
  std::lock_guard g(detail::sleep_lock());
  Deferred d;
  d.hardirqs = sched::queued_jobs(sched::Ctx::hardirq);
  d.threads = sched::queued_jobs(sched::Ctx::irq_thread);
  d.works = sched::queued_jobs(sched::Ctx::worker);
  d.timers = sched::armed_timers();
  d.started = sched::started_jobs();
  return d;
}

ThreadedScheduler::ThreadedScheduler() { sched::set_threaded(true); }

ThreadedScheduler::~ThreadedScheduler() {
  // Drains the queue while the scheduler is still threaded, so the jobs finish in the mode they
  // were queued in.
  run_pending();
  sched::set_threaded(false);
}

// Adds one hold here and takes it back in the destructor, so the hold lasts as long as the object.
TimeHold::TimeHold() { sched::hold_time(1); }
TimeHold::~TimeHold() { sched::hold_time(-1); }

void IrqLine::raise() const { irqs::raise(irq_); }
void IrqLine::set_level(bool high, const void* source) const {
  irqs::set_level(irq_, source, high);
}
bool IrqLine::level_triggered() const { return irqs::line(irq_).level; }
bool IrqLine::asserted() const { return irqs::line(irq_).asserted; }
bool IrqLine::spurious_disabled() const { return irqs::line(irq_).spurious_disabled; }
int IrqLine::depth() const { return irqs::line(irq_).depth; }
bool IrqLine::masked() const { return irqs::line(irq_).masked; }
bool IrqLine::pending() const { return irqs::line(irq_).pending; }
uint64_t IrqLine::count() const { return irqs::line(irq_).count; }
uint64_t IrqLine::unhandled() const { return irqs::line(irq_).unhandled; }
unsigned IrqLine::trigger() const { return irqs::line(irq_).trigger; }
std::vector<std::string> IrqLine::handlers() const { return irqs::line(irq_).handlers; }

IrqLine irq(unsigned n) {
  irqs::make_line(n);
  return IrqLine(n);
}

IrqLine irq_of(const device* dev, unsigned index) {
  // A null device or one without a device tree node takes the same failure path as a missing
  // interrupt.
  int n = dev && dev->of_node ? irqs::of_irq_get(dev->of_node, (int)index) : -ENXIO;
  if (n < 0) {
    ADD_FAILURE() << "no interrupt " << index << " on " << (dev ? dev_name(dev) : "(null)");
    return IrqLine(0);
  }
  return IrqLine((unsigned)n);
}

std::vector<IrqRun> irq_runs() {
  std::vector<IrqRun> out;
  for (auto& r : irqs::runs()) out.push_back({r.irq, r.name, r.thread, r.result});
  return out;
}

void clear_irq_runs() { irqs::clear_runs(); }

}  // namespace hk
