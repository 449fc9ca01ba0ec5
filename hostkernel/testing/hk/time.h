// The virtual time behind jiffies, ktime and every delay, and the sleeps
// and delays drivers asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace hk {

struct Sleep {
  enum Kind { Msleep, UsleepRange, Udelay, Ndelay, Mdelay };
  Kind kind;
  uint64_t min_us;  // lower bound (ndelay: nanoseconds / 1000, rounded up)
  uint64_t max_us;  // upper bound; equal to min_us except for usleep_range
};

class Clock {
 public:
  uint64_t now_ns() const;
  unsigned long jiffies() const;
  // Moves time forward. Timers and delayed work whose time has come
  // become due; they run when the scheduler lets them (hk::run_pending(),
  // hk::run_for_ms()), never on the caller's stack.
  void advance_ns(uint64_t ns);
  void advance_us(uint64_t us) { advance_ns(us * 1000); }
  void advance_ms(uint64_t ms) { advance_ns(ms * 1000000); }
  void advance_jiffies(unsigned long j);

  const std::vector<Sleep>& sleeps() const { return sleeps_; }
  void clear_sleeps() { sleeps_.clear(); }
  // Appends to sleeps(); the layer's delay calls do.
  void record(Sleep s) { sleeps_.push_back(s); }

 private:
  std::vector<Sleep> sleeps_;
};

Clock& clock();

}  // namespace hk
