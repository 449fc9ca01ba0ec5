// The virtual time behind jiffies, ktime and every delay, as the rest of the
// layer and the test API (hk::clock()) reach it.
#pragma once

#include <cstdint>
#include <functional>

namespace hk::vtime {

uint64_t now_ns();
// Moves time forward (jiffies with it). Timers whose bucket was reached
// become due in the scheduler (kernel/sched.h); nothing runs here.
void advance_ns(uint64_t ns);
// To the start of the tick j ticks from the current one.
void advance_jiffies(unsigned long j);
// The caller sleeps while the clock moves on by ns (msleep, usleep_range):
// what becomes due meanwhile runs in its own context.
void sleep_ns(uint64_t ns);
// schedule_timeout_uninterruptible(timeout) on the wheel, for msleep:
// the jiffies left when it returns (0 once the expiry is reached).
unsigned long sleep_jiffies(unsigned long timeout);

// The sleeping and delay calls, as the test side records them.
enum class Call { Msleep, UsleepRange, Udelay, Ndelay, Mdelay };

}  // namespace hk::vtime

namespace hk {
// Reports a sleep or delay to the test side (implemented in testing/src).
void note_sleep(vtime::Call call, uint64_t min_us, uint64_t max_us);
}  // namespace hk
