// Kernel timers on the scheduler's wheel, as 5.10's kernel/time/timer.c.
#include <string>

#include "kernel/sched.h"
#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/jiffies.h>
#include <linux/preempt.h>
#include <linux/timer.h>
}

namespace {

using hk::detail::sleep_lock;

// The wheel's geometry at HZ = 250 (timer.c: LVL_CLK_SHIFT, LVL_BITS,
// LVL_DEPTH 9 above HZ 100).
constexpr unsigned kClkShift = 3;
constexpr unsigned kDepth = 9;

unsigned long level_start(unsigned n) { return 63UL << ((n - 1) * kClkShift); }

// timer.c calc_index(): rounds up by the level's granularity so that a
// timer never fires early.
unsigned long round_to_level(unsigned long expires, unsigned lvl) {
  unsigned shift = lvl * kClkShift;
  return ((expires + (1UL << shift)) >> shift) << shift;
}

// timer.c calc_wheel_index(): the bucket's expiry for a timer armed while
// the base clock is at clk.
unsigned long bucket_expiry(unsigned long expires, unsigned long clk) {
  unsigned long delta = expires - clk;
  for (unsigned lvl = 0; lvl < kDepth - 1; lvl++)
    if (delta < level_start(lvl + 1)) return round_to_level(expires, lvl);
  if ((long)delta < 0) return clk;
  const unsigned long cutoff = level_start(kDepth);
  if (delta >= cutoff) expires = clk + (cutoff - (1UL << ((kDepth - 1) * kClkShift)));
  return round_to_level(expires, kDepth - 1);
}

// The base clock: jiffies, one ahead while timer callbacks run (timer.c
// __run_timers() increments it before expiring; forward_timer_base()).
unsigned long base_clk() {
  return jiffies + (hk::sched::current_ctx() == hk::sched::Ctx::softirq ? 1 : 0);
}

// timer.c __mod_timer() without its options: the same expiry, or a new one
// in the same bucket, keeps the timer where it is.
int modify_locked(struct timer_list* timer, unsigned long expires) {
  if (!timer->function) {
    hk::kernel_fault("kernel BUG: mod_timer of a timer without a function");
    return 0;
  }
  unsigned long bucket = bucket_expiry(expires, base_clk());
  if (timer->hk_armed) {
    if (timer->expires == expires) return 1;
    if (bucket == timer->hk_bucket) {
      timer->expires = expires;
      return 1;
    }
  }
  int ret = hk::sched::disarm_timer(timer) ? 1 : 0;
  timer->expires = expires;
  timer->hk_bucket = bucket;
  hk::sched::arm_timer(timer);
  return ret;
}

int modify(struct timer_list* timer, unsigned long expires) {
  std::lock_guard g(sleep_lock());
  return modify_locked(timer, expires);
}

}  // namespace

namespace hk {

int timer_arm_locked(struct timer_list* t, unsigned long expires) {
  return modify_locked(t, expires);
}

bool timer_disarm_locked(struct timer_list* t) { return sched::disarm_timer(t); }

}  // namespace hk

extern "C" {

void hk_timer_setup(struct timer_list* timer, void (*func)(struct timer_list*),
                    unsigned int flags) {
  timer->expires = 0;
  timer->function = func;
  timer->flags = flags;
  timer->hk_bucket = 0;
  timer->hk_armed = 0;
}

int timer_pending(const struct timer_list* timer) {
  std::lock_guard g(sleep_lock());
  return timer->hk_armed != 0;
}

// timer.c add_timer(): BUG_ON(timer_pending(timer)).
void add_timer(struct timer_list* timer) {
  if (timer_pending(timer)) {
    hk::kernel_fault("kernel BUG: add_timer of a pending timer");
    return;
  }
  modify(timer, timer->expires);
}

int mod_timer(struct timer_list* timer, unsigned long expires) { return modify(timer, expires); }

// timer.c timer_reduce(): only ever moves a pending timer earlier.
int timer_reduce(struct timer_list* timer, unsigned long expires) {
  {
    std::lock_guard g(sleep_lock());
    if (timer->hk_armed && time_before_eq(timer->expires, expires)) return 1;
  }
  return modify(timer, expires);
}

// timer.c del_timer(): 1 when it was pending; a running callback goes on.
int del_timer(struct timer_list* timer) {
  std::lock_guard g(sleep_lock());
  return hk::sched::disarm_timer(timer) ? 1 : 0;
}

// timer.c try_to_del_timer_sync(): -1 while the callback runs.
int try_to_del_timer_sync(struct timer_list* timer) {
  std::lock_guard g(sleep_lock());
  if (hk::sched::is_running(timer)) return -1;
  return hk::sched::disarm_timer(timer) ? 1 : 0;
}

// timer.c del_timer_sync(): deactivates and waits for a running callback;
// not from hard interrupt context unless the timer is irq-safe, and never
// from the timer's own callback.
int del_timer_sync(struct timer_list* timer) {
  if (hk_in_hardirq() && !(timer->flags & TIMER_IRQSAFE))
    hk::kernel_fault("WARNING: del_timer_sync in hard interrupt context");
  std::unique_lock lk(sleep_lock());
  int ret = hk::sched::disarm_timer(timer) ? 1 : 0;
  const hk::sched::Job* self = hk::sched::current_job();
  if (self && self->owner == timer) {
    hk::kernel_fault("del_timer_sync from the timer's own callback (deadlock)");
    return ret;
  }
  if (hk::sched::is_running(timer)) {
    std::function<bool()> done = [timer] { return !hk::sched::is_running(timer); };
    hk::sched::sleep(lk, hk::detail::WaitMode::uninterruptible, done, 0, true, "del_timer_sync");
  }
  return ret;
}

}  // extern "C"
