// Tasks from the test's side: signals to threads, waiting for sleepers, and
// a watchdog for tests with blocking threads.
#include <hk/task.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sync/sleep.h"

namespace hk {

using namespace detail;

Task this_task() {
  return Task(current_task());
}

void Task::kill() const {
  std::lock_guard lk(sleep_lock());
  state_->fatal = true;
  wake_sleepers();
}

void Task::interrupt() const {
  std::lock_guard lk(sleep_lock());
  state_->signal = true;
  wake_sleepers();
}

int sleepers() {
  std::lock_guard lk(sleep_lock());
  return sleeping();
}

bool wait_for_sleepers(int n, int timeout_ms) {
  // Waits on the sleepers' own condition: every change of the count
  // wakes it.
  std::unique_lock lk(sleep_lock());
  return sleep_cond().wait_for(lk, std::chrono::milliseconds(timeout_ms),
                               [n] { return sleeping() == n; });
}

}  // namespace hk

namespace hk {

struct Watchdog::State {
  std::mutex lock;
  std::condition_variable cond;
  bool done = false;
  std::thread thread;
};

Watchdog::Watchdog(int seconds) : state_(new State) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
  state_->thread = std::thread([s = state_, seconds, name] {
    std::unique_lock lk(s->lock);
    if (!s->cond.wait_for(lk, std::chrono::seconds(seconds), [s] { return s->done; })) {
      fprintf(stderr, "watchdog: %s still runs after %d s (a wait that never ends?)\n",
              name.c_str(), seconds);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lk(state_->lock);
    state_->done = true;
  }
  state_->cond.notify_all();
  state_->thread.join();
  delete state_;
}

}  // namespace hk
