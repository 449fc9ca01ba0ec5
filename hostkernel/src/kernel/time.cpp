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

}  // namespace hk::vtime

extern "C" {

u64 get_jiffies_64(void) { return jiffies_64; }

ktime_t ktime_get(void) { return (ktime_t)hk::vtime::now_ns(); }

void msleep(unsigned int msecs) {
  hk::check_may_sleep("msleep");
  hk::note_sleep(hk::vtime::Call::Msleep, msecs * 1000ull, msecs * 1000ull);
  hk::vtime::sleep_ns(msecs * 1000000ull);
}

unsigned long msleep_interruptible(unsigned int msecs) {
  msleep(msecs);
  return 0;
}

void usleep_range(unsigned long min, unsigned long max) {
  hk::check_may_sleep("usleep_range");
  hk::note_sleep(hk::vtime::Call::UsleepRange, min, max);
  hk::vtime::sleep_ns(min * 1000ull);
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
