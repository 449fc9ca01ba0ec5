// Sleeping with the kernel's rules for the layer's blocking primitives
// (rw-semaphores, character-device opens): one lock and one condition for
// every sleeper, per-thread pending signals, and a count of the threads
// asleep so tests can wait for "blocked" without guessing a delay.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hk::detail {

struct TaskState {
  bool fatal = false;   // a fatal signal is pending (SIGKILL)
  bool signal = false;  // an ordinary signal is pending
  long state = 0;       // the scheduler's task state (TASK_RUNNING, ...)
};

enum class WaitMode { uninterruptible, killable, interruptible };

// The lock every sleeping primitive's state is guarded by, and the one
// condition every change of that state is announced on.
std::mutex& sleep_lock();
std::condition_variable& sleep_cond();

// With sleep_lock() held: the count of threads asleep (hk::sleepers()).
void count_sleeper(int delta);

// With sleep_lock() held: whether a signal that mode lets through is
// pending for a task.
bool task_signal_stops(const TaskState& task, WaitMode mode);

// This thread's task record (created on first use).
std::shared_ptr<TaskState> current_task();

// With lk (on sleep_lock()) held: sleeps until ready() holds, or until a
// signal the mode lets through is pending (then -EINTR). 0 when ready.
// The sleep is the scheduler's (kernel/sched.h): deferred contexts run
// meanwhile.
int sleep_until(std::unique_lock<std::mutex>& lk, WaitMode mode,
                const std::function<bool()>& ready, const std::string& what = "");

// With sleep_lock() held: threads asleep right now.
int sleeping();

// With sleep_lock() held: something a sleeper waits for has changed.
void wake_sleepers();

// With sleep_lock() held: whether a signal that mode lets through is pending.
bool signal_stops(WaitMode mode);

}  // namespace hk::detail
