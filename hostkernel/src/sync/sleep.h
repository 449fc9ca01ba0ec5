// Sleeping with the kernel's rules for the layer's blocking primitives
// (rw-semaphores, character-device opens): one lock and one condition for
// every sleeper, per-thread pending signals, and a count of the threads
// asleep so tests can wait for "blocked" without guessing a delay.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace hk::detail {

struct TaskState {
  bool fatal = false;   // a fatal signal is pending (SIGKILL)
  bool signal = false;  // an ordinary signal is pending
};

enum class WaitMode { uninterruptible, killable, interruptible };

// The lock every sleeping primitive's state is guarded by.
std::mutex& sleep_lock();

// This thread's task record (created on first use).
std::shared_ptr<TaskState> current_task();

// With lk (on sleep_lock()) held: sleeps until ready() holds, or until a
// signal the mode lets through is pending (then -EINTR). 0 when ready.
int sleep_until(std::unique_lock<std::mutex>& lk, WaitMode mode,
                const std::function<bool()>& ready);

// The condition every sleeper waits on (with sleep_lock()).
std::condition_variable& sleep_cond();

// With sleep_lock() held: threads asleep right now.
int sleeping();

// With sleep_lock() held: something a sleeper waits for has changed.
void wake_sleepers();

// With sleep_lock() held: whether a signal that mode lets through is pending.
bool signal_stops(WaitMode mode);

}  // namespace hk::detail
