// Failure reporting, atomic context, reset and the test fixture.
#include <hk/hk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/kernel.h>
#include <linux/preempt.h>
}

namespace hk {

void kernel_fault(const std::string& what) {
  ADD_FAILURE() << "kernel: " << what;
  fprintf(stderr, "kernel fault: %s\n", what.c_str());
}

namespace {
thread_local int atomic_depth = 0;
thread_local int hardirq_depth = 0;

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

void check_may_sleep(const char* what) {
  if (atomic_depth > 0)
    kernel_fault(std::string("BUG: sleeping function called from invalid context: ") + what);
}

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

extern "C" {

void hk_warn(const char* file, int line, const char* cond) {
  hk::log_message(nullptr, LOGLEVEL_WARNING,
                  hk::format("WARNING: at %s:%d: %s\n", file, line, cond));
  hk::kernel_fault(hk::format("WARN_ON(%s) at %s:%d", cond, file, line));
}

void hk_bug(const char* file, int line) {
  fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
  abort();
}

void hk_might_sleep(const char* file, int line) {
  if (hk::atomic_depth > 0)
    hk::kernel_fault(hk::format("BUG: sleeping function called from invalid context at %s:%d",
                                file, line));
}

void hk_atomic_enter(void) { hk::atomic_depth++; }

void hk_atomic_exit(void) {
  if (hk::atomic_depth == 0) {
    hk::kernel_fault("atomic context left more often than entered");
    return;
  }
  hk::atomic_depth--;
}

bool hk_in_atomic(void) { return hk::atomic_depth > 0; }
bool hk_in_hardirq(void) { return hk::hardirq_depth > 0; }

void hk_hardirq_enter(void) {
  hk::hardirq_depth++;
  hk::atomic_depth++;
}

void hk_hardirq_exit(void) {
  hk::hardirq_depth--;
  hk_atomic_exit();
}

}  // extern "C"
