// The virtual clock: jiffies, ktime and the delay calls.
#include "time.h"

#include <algorithm>
#include <utility>
#include <vector>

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
uint64_t now = 0;
std::vector<std::pair<int, std::function<void(uint64_t)>>> observers;
int next_id = 1;
}  // namespace

uint64_t now_ns() { return now; }

void advance_ns(uint64_t ns) {
  now += ns;
  uint64_t ticks = now / (NSEC_PER_SEC / HZ);
  jiffies_64 = (u64)INITIAL_JIFFIES + ticks;
  ::jiffies = (unsigned long)jiffies_64;
  // Observers may add or remove observers; work on a copy.
  auto obs = observers;
  for (auto& [id, fn] : obs)
    fn(now);
}

void advance_jiffies(unsigned long j) {
  uint64_t tick_ns = NSEC_PER_SEC / HZ;
  uint64_t target = (now / tick_ns + j) * tick_ns;
  advance_ns(target - now);
}

int add_observer(std::function<void(uint64_t)> fn) {
  observers.emplace_back(next_id, std::move(fn));
  return next_id++;
}

void remove_observer(int id) {
  observers.erase(std::remove_if(observers.begin(), observers.end(),
                                 [id](auto& o) { return o.first == id; }),
                  observers.end());
}

}  // namespace hk::vtime

extern "C" {

u64 get_jiffies_64(void) { return jiffies_64; }

ktime_t ktime_get(void) { return (ktime_t)hk::vtime::now_ns(); }

void msleep(unsigned int msecs) {
  hk::check_may_sleep("msleep");
  hk::note_sleep(hk::vtime::Call::Msleep, msecs * 1000ull, msecs * 1000ull);
  hk::vtime::advance_ns(msecs * 1000000ull);
}

unsigned long msleep_interruptible(unsigned int msecs) {
  msleep(msecs);
  return 0;
}

void usleep_range(unsigned long min, unsigned long max) {
  hk::check_may_sleep("usleep_range");
  hk::note_sleep(hk::vtime::Call::UsleepRange, min, max);
  hk::vtime::advance_ns(min * 1000ull);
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
