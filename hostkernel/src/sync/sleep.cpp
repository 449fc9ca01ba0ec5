// Per-thread tasks, pending signals and the layer's common sleep, which is
// the scheduler's (kernel/sched.h).
#include "sleep.h"

#include <cerrno>

#include "kernel/sched.h"

namespace hk::detail {

namespace {
int sleeping_now;  // guarded by sleep_lock()
}  // namespace

// Never destroyed: pool threads may still wait on them at exit.
std::condition_variable& sleep_cond() {
  static std::condition_variable* cond = new std::condition_variable;
  return *cond;
}

std::mutex& sleep_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

int sleeping() { return sleeping_now; }

void count_sleeper(int delta) { sleeping_now += delta; }

std::shared_ptr<TaskState> current_task() {
  thread_local std::shared_ptr<TaskState> task = std::make_shared<TaskState>();
  return task;
}

bool task_signal_stops(const TaskState& task, WaitMode mode) {
  switch (mode) {
    case WaitMode::uninterruptible:
      return false;
    case WaitMode::killable:
      return task.fatal;
    case WaitMode::interruptible:
      return task.fatal || task.signal;
  }
  return false;
}

bool signal_stops(WaitMode mode) { return task_signal_stops(*current_task(), mode); }

void wake_sleepers() {
  sleep_cond().notify_all();
}

int sleep_until(std::unique_lock<std::mutex>& lk, WaitMode mode,
                const std::function<bool()>& ready, const std::string& what) {
  if (ready()) return 0;
  if (signal_stops(mode)) return -EINTR;
  return hk::sched::sleep(lk, mode, ready, 0, true, what.c_str());
}

}  // namespace hk::detail
