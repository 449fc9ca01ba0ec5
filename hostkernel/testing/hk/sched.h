// The scheduler of deferred kernel contexts, as a test drives it.
//
// Hard interrupts, interrupt threads, work items, timers (and so delayed
// work and runtime PM's idle requests) are jobs of one scheduler. They run
// only while a thread outside them sleeps in the kernel: a test's
// run_pending() or run_for_ms(), or a driver call that sleeps, waits or
// flushes. Each runs in its own context on its own thread, one at a time in
// the order it became due; the next starts when the previous has finished
// or is itself asleep (on a mutex, a wait, msleep). Virtual time passes by
// the test's hand (hk::clock().advance_*, run_for_ms) or while a sleeper
// with a deadline sleeps (msleep, usleep_range, a timeout wait), never by
// itself.
#pragma once

#include <cstdint>

namespace hk {

// Runs what is due until nothing more can run without time passing.
void run_pending();

// The test's thread sleeps for this much virtual time: each timer fires
// when the clock reaches it, and what it queues runs before time goes on.
void run_for_ms(uint64_t ms);
void run_for_jiffies(unsigned long j);

// Queued, started and armed deferred work: hard interrupts and interrupt
// threads queued, work items queued, timers armed, jobs started.
struct Deferred {
  size_t hardirqs = 0;
  size_t threads = 0;
  size_t works = 0;
  size_t timers = 0;
  size_t started = 0;
};
Deferred deferred();

// Opt-in real concurrency for race tests: while one lives, every job starts
// on its own thread as soon as it is due, whoever sleeps or not.
class ThreadedScheduler {
 public:
  ThreadedScheduler();
  ~ThreadedScheduler();
  ThreadedScheduler(const ThreadedScheduler&) = delete;
  ThreadedScheduler& operator=(const ThreadedScheduler&) = delete;
};

// While one lives, sleepers let no virtual time pass: a thread in a timeout
// wait sleeps until it is woken (or the hold ends), so a test can wake it
// from another thread without racing its timeout.
class TimeHold {
 public:
  TimeHold();
  ~TimeHold();
  TimeHold(const TimeHold&) = delete;
  TimeHold& operator=(const TimeHold&) = delete;
};

}  // namespace hk
