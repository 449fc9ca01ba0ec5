// Failure reporting, atomic context, reset and the test fixture.
#include <hk/hk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/kernel.h>
#include <linux/preempt.h>
}

namespace hk {

// ADD_FAILURE marks the test as failed but does not end it, so the caller carries on after the
// report.
void kernel_fault(const std::string& what) {
  ADD_FAILURE() << "kernel: " << what;
  fprintf(stderr, "kernel fault: %s\n", what.c_str());
}

namespace {
// Counts every kind of atomic context on this thread. Entering a hard or soft interrupt raises its
// own counter and this one, so testing this one is enough to know whether sleeping is allowed.
thread_local int atomic_depth = 0;
thread_local int hardirq_depth = 0;
thread_local int softirq_depth = 0;
thread_local bool atomic_sleep_reported = false;  // one report per sleep

// A static inside a function is built on first use, so hooks can be registered from static
// initialisers of other files. live_counters works the same way.
std::vector<std::function<void()>>& reset_hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

std::map<std::string, std::function<size_t()>>& live_counters() {
  static std::map<std::string, std::function<size_t()>> c;
  return c;
}
}  // namespace

void on_reset(std::function<void()> fn) { reset_hooks().push_back(std::move(fn)); }

// The order decides which reason is named when several hold: a hard interrupt comes before a held
// lock, and a lock before a timer callback. An empty string means the thread is not atomic.
std::string atomic_reason() {
  if (atomic_depth == 0) return "";
  if (hardirq_depth > 0) return "in a hard interrupt handler";
  std::string locks = spin_atomic_reason();
  if (!locks.empty()) return locks;
  if (softirq_depth > 0) return "in a timer callback";
  return "in atomic context";
}

// Reads the flag and leaves it set; hk_atomic_exit clears it when the depth returns to 0.
bool take_atomic_sleep_reported() { return atomic_sleep_reported; }

void check_may_sleep(const char* what) {
  // The exchange runs only in atomic context and sets the flag while testing it, so a sleep that
  // passes through several checks is reported once.
  if (atomic_depth > 0 && !std::exchange(atomic_sleep_reported, true))
    kernel_fault(std::string("BUG: sleeping function called from invalid context: ") + what +
                 " " + atomic_reason());
}

// Registering a name again replaces its counter.
void register_live_counter(const std::string& name, std::function<size_t()> count) {
  live_counters()[name] = std::move(count);
}

Live live() {
  Live l;
  for (auto& [name, fn] : live_counters())
    l.counts[name] = fn();
  return l;
}

std::ostream& operator<<(std::ostream& os, const Live& l) {
  os << "{";
  bool first = true;
  for (auto& [k, v] : l.counts) {
    os << (first ? "" : ", ") << k << ": " << v;
    first = false;
  }
  return os << "}";
}

void reset() {
  log().clear();
  mmio().clear_trace();
  mmio().reset_models();
  faults().clear();
  clock().clear_sleeps();
  // Time moves on by an hour and is not set back, as the clock can only be advanced. The hooks
  // below run after that, in the order they were registered.
  clock().advance_ms(3600 * 1000);
  for (auto& fn : reset_hooks())
    fn();
}

void KernelTest::SetUp() { reset(); }

// Modules and device trees are let go before the counters are read, or what they still hold would
// be reported as left behind.
void KernelTest::TearDown() {
  faults().clear();
  unload_all_modules();
  drop_all_device_trees();
  Live l = live();
  for (auto& [name, n] : l.counts) {
    if (n != 0)
      ADD_FAILURE() << "left behind after the test: " << n << " " << name << " (all: " << l
                    << ")";
  }
}

}  // namespace hk

extern "C" {

// A warning goes to the log and also fails the test, while the code that raised it continues.
void hk_warn(const char* file, int line, const char* cond) {
  hk::log_message(nullptr, LOGLEVEL_WARNING,
                  hk::format("WARNING: at %s:%d: %s\n", file, line, cond));
  hk::kernel_fault(hk::format("WARN_ON(%s) at %s:%d", cond, file, line));
}

void hk_bug(const char* file, int line) {
  // Written straight to stderr because abort ends the process right after it.
  fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
  abort();
}

void hk_might_sleep(const char* file, int line) {
  if (hk::atomic_depth > 0 && !std::exchange(hk::atomic_sleep_reported, true))
    hk::kernel_fault(hk::format("BUG: sleeping function called from invalid context at %s:%d",
                                file, line) +
                     " " + hk::atomic_reason());
}

void hk_atomic_enter(void) { hk::atomic_depth++; }

void hk_atomic_exit(void) {
  // An exit without an enter is reported and the depth stays at 0; a negative depth would hide the
  // next atomic section.
  if (hk::atomic_depth == 0) {
    hk::kernel_fault("atomic context left more often than entered");
    return;
  }
  // Leaving atomic context: the next sleeping call in one reports again.
  if (--hk::atomic_depth == 0) hk::atomic_sleep_reported = false;
}

bool hk_in_atomic(void) { return hk::atomic_depth > 0; }
bool hk_in_hardirq(void) { return hk::hardirq_depth > 0; }

void hk_hardirq_enter(void) {
  hk::hardirq_depth++;
  hk::atomic_depth++;
}

// Leaves through hk_atomic_exit, so that the report flag is cleared when this was the outermost
// atomic context. hk_softirq_exit does the same.
void hk_hardirq_exit(void) {
  hk::hardirq_depth--;
  hk_atomic_exit();
}

void hk_softirq_enter(void) {
  hk::softirq_depth++;
  hk::atomic_depth++;
}

void hk_softirq_exit(void) {
  hk::softirq_depth--;
  hk_atomic_exit();
}

bool hk_in_softirq(void) { return hk::softirq_depth > 0; }

}  // extern "C"
