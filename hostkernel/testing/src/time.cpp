// hk::clock(): the test's view of the virtual time, and the record of the
// sleeps and delays drivers asked for.
#include <hk/time.h>
#include <hk/timeline.h>

#include "internal.h"
#include "kernel/time.h"

extern "C" {
#include <linux/jiffies.h>
}

namespace hk {

// Gives tests the kernel's virtual time and keeps a record of the sleeps and delays that were
// requested. Clock's methods forward to vtime, while note_sleep() files each request both with the
// clock and on the timeline.
uint64_t Clock::now_ns() const { return vtime::now_ns(); }

unsigned long Clock::jiffies() const { return ::jiffies; }

void Clock::advance_ns(uint64_t ns) { vtime::advance_ns(ns); }

void Clock::advance_jiffies(unsigned long j) { vtime::advance_jiffies(j); }


// Built on first use, and the same object for all callers, so records and queries meet.
Clock& clock() {
  static Clock c;
  return c;
}

void note_sleep(vtime::Call call, uint64_t min_us, uint64_t max_us) {
  Sleep::Kind kind = Sleep::Msleep;
  switch (call) {
    case vtime::Call::Msleep: kind = Sleep::Msleep; break;
    case vtime::Call::UsleepRange: kind = Sleep::UsleepRange; break;
    case vtime::Call::Udelay: kind = Sleep::Udelay; break;
    case vtime::Call::Ndelay: kind = Sleep::Ndelay; break;
    case vtime::Call::Mdelay: kind = Sleep::Mdelay; break;
  }
  clock().record({kind, min_us, max_us});
  // A range of 100 to 200 microseconds reads "sleep 100-200"; the text leaves out the kind, which
  // is in the payload.
  timeline().add(Event::Kind::Sleep, Sleep{kind, min_us, max_us},
                 "sleep " + std::to_string(min_us) + "-" + std::to_string(max_us));
}

}  // namespace hk
