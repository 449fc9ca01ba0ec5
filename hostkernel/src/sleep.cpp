// Per-thread tasks, pending signals and the layer's common sleep.
#include "sleep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "hk/task.h"
#include "kernel/sched.h"

namespace hk::detail {

namespace {

// Gives each thread a task record with signal flags, and lets waits end on a condition or a
// signal. One lock and one condition variable serve every sleeper: kill() and interrupt() set a
// flag under the lock and wake them all. A test can wait for a given number of sleepers, and a
// separate watchdog thread aborts a test that runs too long.
int sleeping_now;  // guarded by sleep_lock()

}  // namespace

std::condition_variable& sleep_cond() {
  // Never destroyed: pool threads may still wait on it at exit.
  static std::condition_variable* cond = new std::condition_variable;
  return *cond;
}

// Only adjusts the count: the caller holds sleep_lock() and must also notify sleep_cond(), or
// wait_for_sleepers() won't see the change before its timeout.
void count_sleeper(int delta) {
  sleeping_now += delta;
}

std::mutex& sleep_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Created on the thread's first call; shared ownership lets a Task handle outlive its thread.
std::shared_ptr<TaskState> current_task() {
  thread_local std::shared_ptr<TaskState> task = std::make_shared<TaskState>();
  return task;
}

// A task with only `signal` set stops an interruptible wait but not a killable one; `fatal` stops
// both.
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

bool signal_stops(WaitMode mode) {
  return task_signal_stops(*current_task(), mode);
}

void wake_sleepers() {
  sleep_cond().notify_all();
}

int sleep_until(std::unique_lock<std::mutex>& lk, WaitMode mode,
                const std::function<bool()>& ready) {
  // Checked before signals, so a condition already met returns 0 even for a killed task.
  if (ready()) return 0;
  if (signal_stops(mode)) return -EINTR;
  return hk::sched::sleep(lk, mode, ready, 0, true);
}

}  // namespace hk::detail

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
  return sleeping_now;
}

bool wait_for_sleepers(int n, int timeout_ms) {
  // Waits on the sleepers' own condition: every change of the count
  // wakes it.
  std::unique_lock lk(sleep_lock());
  // Needs exact equality: with n = 2 and three sleepers it keeps waiting, and returns false at the
  // timeout.
  return sleep_cond().wait_for(lk, std::chrono::milliseconds(timeout_ms),
                               [n] { return sleeping_now == n; });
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
    // False only when the time ran out with `done` still unset; a `done` set before this wait
    // starts ends it at once.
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
  // The thread uses the state's lock and condition, so it must finish before the delete.
  state_->thread.join();
  delete state_;
}

}  // namespace hk
