// The test side's part of every test: kernel faults as test failures, the
// live-resource counts, reset and the fixture.
#include <hk/hk.h>

#include <gtest/gtest-spi.h>

#include <cstdio>
#include <map>
#include <set>

#include "kernel/sched.h"
#include "internal.h"

namespace hk {

std::vector<std::string> failures_of(const std::function<void()>& call) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    call();
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); i++)
    out.push_back(results.GetTestPartResult(i).message());
  return out;
}

void kernel_fault(const std::string& what) {
  ADD_FAILURE() << "kernel: " << what;
  fprintf(stderr, "kernel fault: %s\n", what.c_str());
}

namespace {
std::vector<std::function<void()>>& reset_hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

std::map<std::string, std::function<size_t()>>& live_counters() {
  static std::map<std::string, std::function<size_t()>> c;
  return c;
}
}  // namespace

void on_reset(std::function<void()> fn) { reset_hooks().push_back(std::move(fn)); }

void register_live_counter(const std::string& name, std::function<size_t()> count) {
  live_counters()[name] = std::move(count);
}

Live live() {
  Live l;
  for (auto& [name, fn] : live_counters())
    l.counts[name] = fn();
  return l;
}

std::ostream& operator<<(std::ostream& os, const Live& l) {
  os << "{";
  bool first = true;
  for (auto& [k, v] : l.counts) {
    os << (first ? "" : ", ") << k << ": " << v;
    first = false;
  }
  return os << "}";
}

void reset() {
  log().clear();
  mmio().clear_trace();
  mmio().reset_models();
  faults().clear();
  clock().clear_sleeps();
  clock().advance_ms(3600 * 1000);
  for (auto& fn : reset_hooks())
    fn();
}

void KernelTest::SetUp() { reset(); }

void KernelTest::TearDown() {
  // A kernel context that never came back (a thread, a work item or a
  // timer callback still asleep or running now that the test is over):
  // on the board it stays stuck there for good. Each is reported once.
  static std::set<uint64_t> reported;
  for (auto& [number, what] : sched::unfinished_jobs()) {
    if (!reported.insert(number).second) continue;
    ADD_FAILURE() << "a kernel context never returned: " << what;
  }
  faults().clear();
  unload_all_modules();
  drop_all_device_trees();
  Live l = live();
  for (auto& [name, n] : l.counts) {
    if (n != 0)
      ADD_FAILURE() << "left behind after the test: " << n << " " << name << " (all: " << l
                    << ")";
  }
}

}  // namespace hk
