// Shared internals of the host kernel layer (not for tests).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <linux/device.h>
#include <linux/of.h>
#include <linux/platform_device.h>
}

// The interface from the kernel side to the test side: these are
// implemented under testing/src, where the test API lives; the kernel side
// includes neither GoogleTest nor <hk/...>. A subsystem's own reports sit
// in the header beside it (kernel/time.h: sleeps, base/mmio.h: register
// accesses, power/providers.h: power events, base/dma-buf.h: importers' calls).

// Asks the test's fault plan about an acquisition of `kind` ("alloc",
// "ioremap", ...): 0, or the negative errno to fail it with.
extern "C" int hk_fault(const char* kind);

struct i2c_msg;

namespace hk {

// Reports a kernel-side fault (a WARN, misuse of an API) as a test failure.
void kernel_fault(const std::string& what);

// The log path of every message: level parsed from the KERN_ prefix (-2: a
// continuation of the last line).
void log_message(const struct device* dev, int level, const std::string& text);
// Whether debug messages are kept (else dropped before formatting).
bool log_keeps_debug();

// A count of live kernel-side resources ("kmalloc blocks", "clocks", ...)
// that leak checks read.
void register_live_counter(const std::string& name, std::function<size_t()> count);

// Reset hooks run by hk::reset(), in registration order.
void on_reset(std::function<void()> fn);

// The timeline's recorders for what only the kernel side sees (the test
// side implements them): a handler run, a deferred context starting or
// ending.
void note_handler_run(unsigned irq, const std::string& name, bool thread, int result);
void note_job(bool start, const char* context, const std::string& name);

// A transfer on an adapter the test registered (hk::I2cBus, its hk_bus).
int i2c_bus_transfer(void* bus, struct i2c_msg* msgs, int num);

// The test side's own, for the fixture: device trees the test still holds
// lose their devices at teardown.
void drop_all_device_trees();

}  // namespace hk

namespace hk {

// printk formatting with the kernel's %p extensions (%pe, %pOF, %pOFn,
// %pR, %ph, %pV).
std::string vformat(const char* fmt, va_list ap);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* errname(int err);

void dev_vlog(const struct device* dev, int level, const char* fmt, va_list ap);

// Registered device-tree nodes' full path ("/a/b@1").
std::string node_path(const struct device_node* np);

// Device core.
void devres_release_all(struct device* dev);
// A managed resource of a C++ provider (hk::devres_add and friends in the
// test API are these): released with the others in reverse order.
void devres_add(struct device* dev, std::string what, std::function<void()> release,
                const void* id);
bool devres_remove(struct device* dev, const void* id);
bool devres_release(struct device* dev, const void* id);
size_t devres_total();
void driver_core_reset();
// The driver core's reset of runtime PM after a failed probe and after an
// unbind (5.10's power/runtime.c pm_runtime_reinit()).
void pm_runtime_reinit(struct device* dev);

// Atomic context check for sleeping calls.
void check_may_sleep(const char* what);
// Why the calling thread is in atomic context ("" when it is not): the
// hard interrupt, timer or spin lock (with where it was taken).
std::string atomic_reason();
// Whether a sleep was reported in this stretch of atomic context (a
// sleeping call reports once, not at each layer it passes through).
bool take_atomic_sleep_reported();
// A preemption point of the calling context (sync/spinlock.cpp): with
// interrupts enabled outside hard interrupt context, a due hard interrupt
// runs now (the register accessors, and interrupts enabled again, call it).
void preemption_point();
// The spin locks the calling thread holds, with where each was taken, and
// the interrupt state ("" when none): sync/spinlock.cpp.
std::string spin_atomic_reason();

}  // namespace hk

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
