// Per-thread tasks, pending signals and the layer's common sleep.
#include "sleep.h"

#include <cerrno>

namespace hk::detail {

namespace {
int sleeping_now;  // guarded by sleep_lock()
}  // namespace

std::condition_variable& sleep_cond() {
  static std::condition_variable cond;
  return cond;
}

int sleeping() { return sleeping_now; }

std::mutex& sleep_lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TaskState> current_task() {
  thread_local std::shared_ptr<TaskState> task = std::make_shared<TaskState>();
  return task;
}

bool signal_stops(WaitMode mode) {
  const auto& task = current_task();
  switch (mode) {
    case WaitMode::uninterruptible:
      return false;
    case WaitMode::killable:
      return task->fatal;
    case WaitMode::interruptible:
      return task->fatal || task->signal;
  }
  return false;
}

void wake_sleepers() {
  sleep_cond().notify_all();
}

int sleep_until(std::unique_lock<std::mutex>& lk, WaitMode mode,
                const std::function<bool()>& ready) {
  sleeping_now++;
  wake_sleepers();  // tests may wait for this thread to be asleep
  int ret = 0;
  for (;;) {
    if (ready()) break;
    if (signal_stops(mode)) {
      ret = -EINTR;
      break;
    }
    sleep_cond().wait(lk);
  }
  sleeping_now--;
  wake_sleepers();
  return ret;
}

}  // namespace hk::detail

