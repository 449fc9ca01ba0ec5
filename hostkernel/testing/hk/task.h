// Tasks (threads) as the kernel sees them: a test can send a thread a fatal
// signal (as SIGKILL would) or an ordinary one, and wait until a number of
// threads are asleep in the layer's blocking calls (rw-semaphores, opens).
#pragma once

#include <memory>

namespace hk {

namespace detail {
struct TaskState;
}

class Task {
 public:
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  // Fatal signal: ends killable and interruptible waits with -EINTR.
  void kill() const;
  // Ordinary signal: ends interruptible waits with -EINTR.
  void interrupt() const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// The calling thread's task; hand it to another thread to signal this one.
Task this_task();

// Threads asleep right now in the layer's blocking calls.
int sleepers();

// Waits until exactly n threads are asleep; false after timeout_ms (a
// safety bound for a broken test, not a timing assumption).
bool wait_for_sleepers(int n, int timeout_ms = 10000);

// For tests with blocking threads: a wait that a broken driver never ends
// would hang the test program, so this ends the program with a message
// naming the running test when it lives longer than `seconds`.
class Watchdog {
 public:
  explicit Watchdog(int seconds = 60);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace hk
