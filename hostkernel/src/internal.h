// Shared internals of the host kernel layer (not for tests).
#pragma once

#include <cstdarg>
#include <functional>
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
// The driver core's reset of runtime PM after a failed probe and after an
// unbind (5.10's power/runtime.c pm_runtime_reinit()).
void pm_runtime_reinit(struct device* dev);

// Reset hooks run by hk::reset(), in registration order.
void on_reset(std::function<void()> fn);

// Device trees alive (drop at teardown).
void drop_all_device_trees();

// Atomic context check for sleeping calls.
void check_may_sleep(const char* what);

}  // namespace hk

namespace hk {
void* kernel_alloc(size_t size, gfp_t flags, bool inject);
void kernel_free(const void* p);
size_t kernel_size(const void* p);
}  // namespace hk
