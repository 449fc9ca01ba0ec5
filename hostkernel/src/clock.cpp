// The virtual clock: jiffies, ktime and the delay calls.
#include <hk/hk.h>

#include <algorithm>
#include <mutex>

#include "internal.h"
#include "kernel/sched.h"

extern "C" {
#include <linux/delay.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
}

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
u64 jiffies_64 = INITIAL_JIFFIES;
}

namespace hk {

unsigned long Clock::jiffies() const { return ::jiffies; }

void Clock::advance_ns(uint64_t ns) {
  // The dispatcher and the test's thread may both move the clock.
  static std::mutex* moving = new std::mutex;
  {
  std::lock_guard g(*moving);
  now_ns_ += ns;
  uint64_t ticks = now_ns_ / (NSEC_PER_SEC / HZ);
  jiffies_64 = (u64)INITIAL_JIFFIES + ticks;
  ::jiffies = (unsigned long)jiffies_64;
  }
  // Timers whose bucket was reached become due; they run when the
  // scheduler lets them, never here.
  sched::time_advanced();
}

void Clock::advance_jiffies(unsigned long j) {
  // To the start of the tick j ticks from the current one.
  uint64_t tick_ns = NSEC_PER_SEC / HZ;
  uint64_t target = (now_ns_ / tick_ns + j) * tick_ns;
  advance_ns(target - now_ns_);
}

Clock& clock() {
  static Clock c;
  return c;
}

uint64_t time_now_ns() { return clock().now_ns(); }

void sleep_virtual_ns(uint64_t ns) {
  // The caller sleeps while the clock moves on by ns: whatever becomes due
  // meanwhile runs in its own context.
  uint64_t target = clock().now_ns() + ns;
  std::unique_lock lk(detail::sleep_lock());
  std::function<bool()> done = [target] { return time_now_ns() >= target; };
  if (done()) return;
  sched::sleep(lk, detail::WaitMode::uninterruptible, done, target, false);
}

void time_advance_ns(uint64_t ns) { clock().advance_ns(ns); }

}  // namespace hk

extern "C" {

u64 get_jiffies_64(void) { return jiffies_64; }

ktime_t ktime_get(void) { return (ktime_t)hk::clock().now_ns(); }

void msleep(unsigned int msecs) {
  hk::check_may_sleep("msleep");
  hk::clock().record({hk::Sleep::Msleep, msecs * 1000ull, msecs * 1000ull});
  hk::sleep_virtual_ns(msecs * 1000000ull);
}

unsigned long msleep_interruptible(unsigned int msecs) {
  msleep(msecs);
  return 0;
}

void usleep_range(unsigned long min, unsigned long max) {
  hk::check_may_sleep("usleep_range");
  hk::clock().record({hk::Sleep::UsleepRange, min, max});
  hk::sleep_virtual_ns(min * 1000ull);
}

void udelay(unsigned long usecs) {
  hk::clock().record({hk::Sleep::Udelay, usecs, usecs});
  hk::clock().advance_us(usecs);
}

void ndelay(unsigned long nsecs) {
  hk::clock().record({hk::Sleep::Ndelay, (nsecs + 999) / 1000, (nsecs + 999) / 1000});
  hk::clock().advance_ns(nsecs);
}

void mdelay(unsigned long msecs) {
  hk::clock().record({hk::Sleep::Mdelay, msecs * 1000, msecs * 1000});
  hk::clock().advance_ms(msecs);
}

}  // extern "C"
