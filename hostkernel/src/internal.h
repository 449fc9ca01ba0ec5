// Shared internals of the host kernel layer (not for tests).
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <linux/device.h>
#include <linux/of.h>
#include <linux/platform_device.h>
}

namespace hk {

// Reports a kernel-side fault (a WARN, misuse of an API) as a test failure.
void kernel_fault(const std::string& what);

// printk formatting with the kernel's %p extensions (%pe, %pOF, %pOFn,
// %pR, %ph, %pV).
std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* errname(int err);

// The log path of every message: level parsed from the KERN_ prefix.
void log_message(const struct device* dev, int level, const std::string& text);
void dev_vlog(const struct device* dev, int level, const char* fmt, va_list ap);

// Registered device-tree nodes' full path ("/a/b@1").
std::string node_path(const struct device_node* np);

// Device core.
void devres_release_all(struct device* dev);
size_t devres_total();
void driver_core_reset();

// Managed resources of providers written in C++ (driver.cpp).
void devres_add(struct device* dev, std::string what, std::function<void()> release,
                const void* id);
bool devres_remove(struct device* dev, const void* id);

// Reset hooks run by hk::reset(), in registration order.
void on_reset(std::function<void()> fn);

// Device trees alive (drop at teardown).
void drop_all_device_trees();

// Atomic context check for sleeping calls.
void check_may_sleep(const char* what);
// Why the calling thread is in atomic context ("" when it is not): the
// hard interrupt, timer or spin lock (with where it was taken).
std::string atomic_reason();
// Whether a sleep was reported in this stretch of atomic context (a
// sleeping call reports once, not at each layer it passes through).
bool take_atomic_sleep_reported();
// The spin locks the calling thread holds, with where each was taken, and
// the interrupt state ("" when none): sync/spinlock.cpp.
std::string spin_atomic_reason();

// The virtual clock, for the kernel side: now, and moving it on (the
// scheduler's timers become due; nothing runs on the caller's stack).
uint64_t time_now_ns();
void time_advance_ns(uint64_t ns);
// Sleeps the calling thread while the clock moves on by ns (msleep).
void sleep_virtual_ns(uint64_t ns);

}  // namespace hk

extern "C" int hk_fault(const char* kind);

struct workqueue_struct;
namespace hk {
// A queue of the kernel's own (never a fault, never counted as live).
struct workqueue_struct* system_workqueue(const char* name, unsigned flags, int max_active);
// Runtime PM's queue (pm_runtime.cpp).
struct workqueue_struct* pm_workqueue();
}  // namespace hk

namespace hk {
void* kernel_alloc(size_t size, gfp_t flags, bool inject);
void kernel_free(const void* p);
size_t kernel_size(const void* p);
}  // namespace hk
