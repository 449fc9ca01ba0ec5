// The virtual clock: jiffies, ktime and the delay calls.
#include "time.h"

#include <atomic>

#include <mutex>

#include "kernel/sched.h"
#include "internal.h"

extern "C" {
#include <linux/delay.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/sched.h>
#include <linux/timer.h>
}

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
u64 jiffies_64 = INITIAL_JIFFIES;
}

namespace hk::vtime {

namespace {
std::atomic<uint64_t> now{0};
}  // namespace

uint64_t now_ns() { return now.load(); }

void advance_ns(uint64_t ns) {
  {
    // The dispatcher and the test's thread may both move the clock.
    static std::mutex* moving = new std::mutex;
    std::lock_guard g(*moving);
    uint64_t t = now.load() + ns;
    uint64_t ticks = t / (NSEC_PER_SEC / HZ);
    jiffies_64 = (u64)INITIAL_JIFFIES + ticks;
    ::jiffies = (unsigned long)jiffies_64;
    now.store(t);
  }
  // Timers whose bucket was reached become due; they run when the
  // scheduler lets them, never here.
  sched::time_advanced();
}

void advance_jiffies(unsigned long j) {
  uint64_t tick_ns = NSEC_PER_SEC / HZ;
  uint64_t n = now.load();
  uint64_t target = (n / tick_ns + j) * tick_ns;
  advance_ns(target - n);
}

void sleep_ns(uint64_t ns) {
  uint64_t target = now_ns() + ns;
  std::unique_lock lk(detail::sleep_lock());
  std::function<bool()> done = [target] { return now_ns() >= target; };
  if (done()) return;
  sched::sleep(lk, detail::WaitMode::uninterruptible, done, target, false, "msleep or usleep_range");
}

namespace {

struct SleepTimer {
  struct timer_list timer;
  bool fired = false;
};

// timer.c process_timeout(): the timer wakes the sleeper.
void sleep_timer_fired(struct timer_list* t) {
  std::lock_guard g(detail::sleep_lock());
  reinterpret_cast<SleepTimer*>(t)->fired = true;
  detail::wake_sleepers();
}

}  // namespace

// timer.c schedule_timeout() in TASK_UNINTERRUPTIBLE, as msleep() uses
// it: a timer armed for jiffies + timeout goes on the wheel (so below 63
// jiffies it fires one jiffy late, calc_index()), and the caller sleeps
// until it fires; returns the jiffies left (0 once the expiry is reached).
// Not counted in hk::sleepers(), as before.
unsigned long sleep_jiffies(unsigned long timeout) {
  unsigned long expire = timeout + jiffies;
  SleepTimer st;
  hk_timer_setup(&st.timer, sleep_timer_fired, 0);
  {
    std::unique_lock lk(detail::sleep_lock());
    timer_arm_locked(&st.timer, expire);
    uint64_t bucket_ns = sched::jiffy_ns(st.timer.hk_bucket);
    // A timer callback that sleeps (already a fault) holds the timer base:
    // its own timer could never run, so it waits for the time instead.
    bool softirq = sched::current_ctx() == sched::Ctx::softirq;
    std::function<bool()> done = [&st, softirq, bucket_ns] {
      return st.fired || (softirq && now_ns() >= bucket_ns);
    };
    if (!done()) sched::sleep(lk, detail::WaitMode::uninterruptible, done, bucket_ns, false);
    // del_singleshot_timer_sync(), whose warning in a hard handler the
    // sleep there already reported.
    timer_disarm_locked(&st.timer);
    std::function<bool()> idle = [&st] { return !sched::is_running(&st.timer); };
    if (!idle()) sched::sleep(lk, detail::WaitMode::uninterruptible, idle, 0, false);
  }
  long left = (long)(expire - jiffies);
  return left < 0 ? 0 : (unsigned long)left;
}

}  // namespace hk::vtime

extern "C" {

u64 get_jiffies_64(void) { return jiffies_64; }

ktime_t ktime_get(void) { return (ktime_t)hk::vtime::now_ns(); }

// As 5.10's kernel/time/timer.c msleep(): msecs_to_jiffies(msecs) + 1
// jiffies of schedule_timeout_uninterruptible(), until none are left. The
// wheel fires the timer one jiffy after its expiry (up to 62 jiffies), so
// at HZ 250 msleep(1), (4), (10), (50) and (100) last 3, 3, 5, 15 and 27
// ticks of jiffies; longer sleeps round up to the wheel level's
// granularity (8 jiffies from 63 on, 64 from 504 on).
void msleep(unsigned int msecs) {
  hk::check_may_sleep("msleep");
  hk::note_sleep(hk::vtime::Call::Msleep, msecs * 1000ull, msecs * 1000ull);
  unsigned long timeout = msecs_to_jiffies(msecs) + 1;
  while (timeout) timeout = hk::vtime::sleep_jiffies(timeout);
}

// timer.c msleep_interruptible(): the same sleep, ended early by a signal;
// the milliseconds left.
unsigned long msleep_interruptible(unsigned int msecs) {
  hk::check_may_sleep("msleep_interruptible");
  hk::note_sleep(hk::vtime::Call::Msleep, msecs * 1000ull, msecs * 1000ull);
  unsigned long timeout = msecs_to_jiffies(msecs) + 1;
  while (timeout && !signal_pending(hk_current()))
    timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
  return jiffies_to_msecs(timeout);
}

// As 5.10's kernel/time/timer.c usleep_range(): an hrtimer with a soft
// expiry at min and a hard one at max (hrtimer.c
// schedule_hrtimeout_range_clock(), hrtimer_set_expires_range_ns()). It
// ends at the first moment in that range at which the clock stops anyway
// (a wheel timer's tick, another sleeper's end: __hrtimer_run_queues() runs
// every hrtimer whose soft expiry has passed), else at max. An interrupt
// thread is a real-time task, for which 5.10 overrides the slack: it ends
// at min.
void usleep_range(unsigned long min, unsigned long max) {
  hk::check_may_sleep("usleep_range");
  hk::note_sleep(hk::vtime::Call::UsleepRange, min, max);
  uint64_t start = hk::vtime::now_ns();
  uint64_t soft = start + min * 1000ull;
  // A max below min makes 5.10's unsigned slack endless (only some other
  // expiry ends the sleep); without a periodic tick here it ends at min.
  uint64_t delta = max > min ? (uint64_t)(max - min) * 1000ull : 0;
  if (hk::sched::current_ctx() == hk::sched::Ctx::irq_thread) delta = 0;
  uint64_t hard = soft + delta;
  std::unique_lock lk(hk::detail::sleep_lock());
  std::function<bool()> done = [soft] { return hk::vtime::now_ns() >= soft; };
  if (done()) return;
  hk::sched::sleep(lk, hk::detail::WaitMode::uninterruptible, done, hard, false);
}

void udelay(unsigned long usecs) {
  hk::note_sleep(hk::vtime::Call::Udelay, usecs, usecs);
  hk::vtime::advance_ns(usecs * 1000ull);
}

void ndelay(unsigned long nsecs) {
  hk::note_sleep(hk::vtime::Call::Ndelay, (nsecs + 999) / 1000, (nsecs + 999) / 1000);
  hk::vtime::advance_ns(nsecs);
}

void mdelay(unsigned long msecs) {
  hk::note_sleep(hk::vtime::Call::Mdelay, msecs * 1000, msecs * 1000);
  hk::vtime::advance_ns(msecs * 1000000ull);
}

}  // extern "C"
