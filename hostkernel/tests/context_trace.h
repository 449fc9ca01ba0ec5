// What the kernel contexts of a layer test did, in order and on which
// thread, and the fixture that points the test's handlers, work functions
// and timer callbacks at it (`trace->add(...)`) for the length of a test.
#pragma once

#include <hk/hk.h>
#include <hk/task.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Trace {
  std::mutex lock;
  std::vector<std::string> words;
  std::vector<std::thread::id> threads;
  void add(const std::string& w) {
    std::lock_guard g(lock);
    words.push_back(w);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> get() {
    std::lock_guard g(lock);
    return words;
  }
};

// The running test's trace; the callbacks are plain C functions.
Trace* trace;

// Deferred contexts still due at the end run before the layer's checks.
class TracedTest : public hk::KernelTest {
 protected:
  explicit TracedTest(int watchdog_seconds) : watchdog(watchdog_seconds) {}
  void SetUp() override {
    hk::KernelTest::SetUp();
    trace = &trace_;
  }
  void TearDown() override {
    hk::run_pending();
    hk::KernelTest::TearDown();
    trace = nullptr;
  }
  hk::Watchdog watchdog;
  Trace trace_;
};

}  // namespace
