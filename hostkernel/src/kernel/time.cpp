// The virtual clock: jiffies, ktime and the delay calls.
#include <hk/hk.h>

#include <algorithm>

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

namespace hk {

unsigned long Clock::jiffies() const { return ::jiffies; }

void Clock::advance_ns(uint64_t ns) {
  now_ns_ += ns;
  uint64_t ticks = now_ns_ / (NSEC_PER_SEC / HZ);
  jiffies_64 = (u64)INITIAL_JIFFIES + ticks;
  ::jiffies = (unsigned long)jiffies_64;
  // Observers may add or remove observers; work on a copy.
  auto obs = observers_;
  for (auto& [id, fn] : obs)
    fn(now_ns_);
}

void Clock::advance_jiffies(unsigned long j) {
  // To the start of the tick j ticks from the current one.
  uint64_t tick_ns = NSEC_PER_SEC / HZ;
  uint64_t target = (now_ns_ / tick_ns + j) * tick_ns;
  advance_ns(target - now_ns_);
}

int Clock::add_observer(std::function<void(uint64_t)> fn) {
  observers_.emplace_back(next_id_, std::move(fn));
  return next_id_++;
}

void Clock::remove_observer(int id) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [id](auto& o) { return o.first == id; }),
                   observers_.end());
}

Clock& clock() {
  static Clock c;
  return c;
}

}  // namespace hk

extern "C" {

u64 get_jiffies_64(void) { return jiffies_64; }

ktime_t ktime_get(void) { return (ktime_t)hk::clock().now_ns(); }

void msleep(unsigned int msecs) {
  hk::check_may_sleep("msleep");
  hk::clock().record({hk::Sleep::Msleep, msecs * 1000ull, msecs * 1000ull});
  hk::clock().advance_ms(msecs);
}

unsigned long msleep_interruptible(unsigned int msecs) {
  msleep(msecs);
  return 0;
}

void usleep_range(unsigned long min, unsigned long max) {
  hk::check_may_sleep("usleep_range");
  hk::clock().record({hk::Sleep::UsleepRange, min, max});
  hk::clock().advance_us(min);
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
