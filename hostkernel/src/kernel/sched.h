// The one scheduler of the layer's kernel contexts (internal).
//
// Every deferred context is a job: a hard interrupt, an interrupt thread's
// run, a work item, a timer's expiry (and so delayed work, runtime PM's
// idle requests, which are work on the PM queue). Jobs wait in one queue
// in the order they became due; timers wait on the wheel until the virtual
// clock reaches their bucket, then join the queue. A dispatcher thread
// starts each job on a pool thread of its own, in its own context (hard
// interrupt, softirq, interrupt thread, worker), never on the stack of
// whoever queued it or advanced the clock.
//
// When jobs run: only while some thread outside the jobs is asleep in the
// kernel (hk::run_pending(), a driver call that sleeps, waits or flushes),
// or always in threaded mode. Deterministic mode runs one job at a time: the
// next starts when the previous has finished or is itself asleep. Virtual
// time passes only by the test's hand or while a sleeper with a deadline
// sleeps (msleep, schedule_timeout): then, with nothing left to run, the
// clock moves to the next timer or the nearest deadline.
//
// Every piece of state here, and of the waits, tasks and locks that sleep,
// is guarded by hk::detail::sleep_lock(), and every change is announced on
// its one condition (wake_sleepers()).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sync/sleep.h"

struct timer_list;

namespace hk::sched {

enum class Ctx { task, hardirq, softirq, irq_thread, worker };

struct Job {
  Ctx ctx = Ctx::worker;
  const void* lane = nullptr;   // jobs of one lane never run at the same time
  const void* owner = nullptr;  // what it runs (work, timer, line, action)
  const void* group = nullptr;  // the work queue, for flushing
  std::string name;             // for the trace
  std::function<void()> run;
};

// All functions below expect sleep_lock() held unless they say otherwise.

// Queues a job at the end; returns its number (rising, never 0).
uint64_t enqueue(Job job);
// Drops the queued (not started) jobs of an owner; whether there was one.
bool dequeue(const void* owner);
bool is_queued(const void* owner);
// A started job of this owner has not finished (it may be asleep).
bool is_running(const void* owner);
// Queued or started jobs of a group numbered up to `upto`.
bool group_busy(const void* group, uint64_t upto);
// The highest number of a queued or started job of this owner (0: none).
uint64_t owner_last(const void* owner);
// Queued or started jobs of this owner numbered up to `upto`.
bool owner_busy(const void* owner, uint64_t upto);
uint64_t last_number();
// Counts of queued jobs by context, of started ones.
size_t queued_jobs(Ctx ctx);
size_t started_jobs();
size_t queued_in_group(const void* group);
// The job on the calling thread (nullptr outside jobs).
const Job* current_job();
Ctx current_ctx();

// The timer wheel: arm at the jiffy of the timer's bucket; disarm takes it
// off the wheel or out of the queue. Whether it was pending.
void arm_timer(struct timer_list* t);
bool disarm_timer(struct timer_list* t);
size_t armed_timers();
// Calls fn for every armed timer (on the wheel or due in the queue).
void for_each_armed_timer(const std::function<void(struct timer_list*)>& fn);

// Sleeps the calling thread in the kernel until ready() holds (evaluated
// under the lock by the dispatcher and by the caller), or until a signal
// that mode lets through is pending (-EINTR). deadline_ns: virtual time may
// pass up to there while this thread sleeps (0: this sleeper lets no time
// pass). count_sleeper: the thread counts in hk::sleepers().
// what: where it sleeps ("mutex_lock", "msleep", ...), for the report of a
// context that never came back.
int sleep(std::unique_lock<std::mutex>& lk, detail::WaitMode mode,
          const std::function<bool()>& ready, uint64_t deadline_ns,
          bool count_sleeper, const char* what = "");

// A preemption point (called without the lock, with interrupts enabled):
// every due hard interrupt whose line is free runs now, on its own thread,
// while the calling context waits, as 5.10 takes an interrupt wherever
// interrupts are enabled. Nothing in threaded mode (jobs run at once
// there) and nothing in hard interrupt or softirq context.
void preempt_point();

// Started jobs that have not finished: "<name> (asleep in <what>)" or
// "<name> (running)". Takes the lock.
std::vector<std::pair<uint64_t, std::string>> unfinished_jobs();

// The dispatcher found nothing to run and no time to pass.
bool quiescent();

// The clock moved (called without the lock).
void time_advanced();

// Start of jiffy j on the virtual clock, in nanoseconds.
uint64_t jiffy_ns(unsigned long j);

// Test controls.
void set_threaded(bool on);
bool threaded();
void hold_time(int delta);
void reset();

}  // namespace hk::sched

namespace hk {
// Timers with the lock held (kernel/timer.cpp): mod_timer()'s work, and
// del_timer()'s (whether it was pending).
int timer_arm_locked(struct timer_list* t, unsigned long expires);
bool timer_disarm_locked(struct timer_list* t);
size_t workqueues_alive();
}  // namespace hk
