// Atomic context, WARN and BUG.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "kernel/irq.h"
#include "kernel/sched.h"
#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/kernel.h>
#include <linux/preempt.h>
}

namespace hk {

namespace {
thread_local int atomic_depth = 0;
thread_local int hardirq_depth = 0;
thread_local int softirq_depth = 0;
thread_local bool atomic_sleep_reported = false;  // one report per stretch
}  // namespace

std::string atomic_reason() {
  if (atomic_depth == 0) return "";
  if (hardirq_depth > 0) {
    std::string h = irqs::current_handler();
    if (!h.empty()) return "in the hard interrupt handler of " + h;
    // A hard interrupt job that is no line's handler (a provider's
    // interrupt calling back into its consumer) names itself.
    const sched::Job* job = sched::current_job();
    if (job && job->ctx == sched::Ctx::hardirq && !job->name.empty())
      return "in the hard interrupt handler of " + job->name;
    return "in a hard interrupt handler";
  }
  std::string locks = spin_atomic_reason();
  if (!locks.empty()) return locks;
  if (softirq_depth > 0) return "in a timer callback";
  return "";  // preempt_disable() and the like: nothing more to say
}

namespace {
std::string with_reason(std::string text) {
  std::string why = atomic_reason();
  return why.empty() ? text : text + " " + why;
}
}  // namespace

bool take_atomic_sleep_reported() { return atomic_sleep_reported; }

void check_may_sleep(const char* what) {
  if (atomic_depth > 0 && !std::exchange(atomic_sleep_reported, true))
    kernel_fault(with_reason(std::string("BUG: sleeping function called from invalid context: ") +
                             what));
}

}  // namespace hk

extern "C" {

void hk_warn(const char* file, int line, const char* cond) {
  hk::log_message(nullptr, LOGLEVEL_WARNING,
                  hk::format("WARNING: at %s:%d: %s\n", file, line, cond));
  hk::kernel_fault(hk::format("WARN_ON(%s) at %s:%d", cond, file, line));
}

void hk_bug(const char* file, int line) {
  fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
  abort();
}

void hk_might_sleep(const char* file, int line) {
  if (hk::atomic_depth > 0 && !std::exchange(hk::atomic_sleep_reported, true))
    hk::kernel_fault(hk::with_reason(
        hk::format("BUG: sleeping function called from invalid context at %s:%d", file, line)));
}

void hk_atomic_enter(void) { hk::atomic_depth++; }

void hk_atomic_exit(void) {
  if (hk::atomic_depth == 0) {
    hk::kernel_fault("atomic context left more often than entered");
    return;
  }
  // Leaving atomic context: the next sleeping call in one reports again.
  if (--hk::atomic_depth == 0) hk::atomic_sleep_reported = false;
}

bool hk_in_atomic(void) { return hk::atomic_depth > 0; }

// local_irq_disable() counts once in atomic_depth (spinlock.cpp) but is
// no part of 5.10's preempt count.
bool hk_local_irqs_off(void);
bool hk_in_preempt_count(void) { return hk::atomic_depth - (hk_local_irqs_off() ? 1 : 0) > 0; }
bool hk_in_hardirq(void) { return hk::hardirq_depth > 0; }

void hk_hardirq_enter(void) {
  hk::hardirq_depth++;
  hk::atomic_depth++;
}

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
