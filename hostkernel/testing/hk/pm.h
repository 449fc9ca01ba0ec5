// Test side of runtime and system-sleep power management.
#pragma once

struct device;

namespace hk {

// Runs the queued asynchronous idle requests (the kernel's PM work queue).
void pm_runtime_flush();
// Drops a device's queued request (its release does this).
void pm_runtime_cancel(struct device* dev);
int pm_runtime_usage(const struct device* dev);
// The runtime status is active.
bool pm_runtime_powered(const struct device* dev);

enum class SleepTransition { Suspend, Resume, Freeze, Thaw, Poweroff, Restore };

// One device's part of a system sleep transition: Suspend, Freeze and
// Poweroff take a usage reference, run the callback and disable runtime
// PM; Resume, Thaw and Restore undo that around their callback.
int system_sleep(struct device* dev, SleepTransition t);

}  // namespace hk
