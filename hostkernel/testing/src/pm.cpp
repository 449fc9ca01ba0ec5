// Runtime PM and system sleep from a test.
#include <hk/pm.h>

#include "power/runtime.h"

extern "C" {
#include <linux/device.h>
#include <linux/pm_runtime.h>
}

namespace hk {

void pm_runtime_flush() { rpm::flush(); }

void pm_runtime_cancel(struct device* dev) { rpm::cancel(dev); }

int pm_runtime_usage(const struct device* dev) { return dev->power.usage_count; }

bool pm_runtime_powered(const struct device* dev) { return dev->power.active; }

namespace {

int call(struct device* dev, int (*const dev_pm_ops::*member)(struct device*)) {
  const struct dev_pm_ops* ops = dev->driver ? dev->driver->pm : nullptr;
  if (!ops || !(ops->*member)) return 0;
  return (ops->*member)(dev);
}

using Callback = int (*const dev_pm_ops::*)(struct device*);

Callback sleep_callback(SleepTransition t) {
  switch (t) {
    case SleepTransition::Suspend: return &dev_pm_ops::suspend;
    case SleepTransition::Resume: return &dev_pm_ops::resume;
    case SleepTransition::Freeze: return &dev_pm_ops::freeze;
    case SleepTransition::Thaw: return &dev_pm_ops::thaw;
    case SleepTransition::Poweroff: return &dev_pm_ops::poweroff;
    case SleepTransition::Restore: return &dev_pm_ops::restore;
  }
  return &dev_pm_ops::suspend;
}

bool entering(SleepTransition t) {
  return t == SleepTransition::Suspend || t == SleepTransition::Freeze ||
         t == SleepTransition::Poweroff;
}

}  // namespace

int system_sleep(struct device* dev, SleepTransition t) {
  if (entering(t)) {
    // The PM core holds a usage reference across the transition and
    // disables runtime PM after the device's suspend callback.
    pm_runtime_get_noresume(dev);
    int err = call(dev, sleep_callback(t));
    if (err) {
      pm_runtime_put(dev);
      return err;
    }
    // Between the suspend and the resume the device is system-suspended
    // (5.10's power.is_suspended), which rpm_resume() looks at.
    dev->power.is_suspended = true;
    pm_runtime_disable(dev);
    return 0;
  }
  pm_runtime_enable(dev);
  int err = call(dev, sleep_callback(t));
  dev->power.is_suspended = false;
  pm_runtime_put(dev);
  return err;
}

}  // namespace hk
