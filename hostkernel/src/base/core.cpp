// Atomic context, WARN and BUG.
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

namespace {
thread_local int atomic_depth = 0;
thread_local int hardirq_depth = 0;
}  // namespace

void check_may_sleep(const char* what) {
  if (atomic_depth > 0)
    kernel_fault(std::string("BUG: sleeping function called from invalid context: ") + what);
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
