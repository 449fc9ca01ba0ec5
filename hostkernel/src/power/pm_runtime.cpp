// Runtime and system-sleep power management of the host kernel layer.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "runtime.h"

extern "C" {
#include <linux/pm_runtime.h>
#include <linux/device.h>
#include <linux/errno.h>
}

namespace {

std::mutex queue_lock;
std::vector<struct device*> idle_queue;

const struct dev_pm_ops* pm_ops(struct device* dev) {
  return dev->driver ? dev->driver->pm : nullptr;
}

bool disabled(const struct device* dev) { return dev->power.enable_balance < 1; }

void queue_idle(struct device* dev) {
  std::lock_guard<std::mutex> guard(queue_lock);
  if (dev->power.idle_queued) return;
  dev->power.idle_queued = true;
  idle_queue.push_back(dev);
}

void cancel_idle(struct device* dev) {
  std::lock_guard<std::mutex> guard(queue_lock);
  if (!dev->power.idle_queued) return;
  dev->power.idle_queued = false;
  idle_queue.erase(std::remove(idle_queue.begin(), idle_queue.end(), dev),
                   idle_queue.end());
}

// As 5.10's power/runtime.c rpm_resume(): a runtime error gives -EINVAL; a
// disabled device gives -EACCES even when active, except one disabled only
// by a system sleep in progress (depth 1, is_suspended) and active, which
// gives 1; an enabled active device gives 1.
int rpm_resume(struct device* dev) {
  if (dev->power.runtime_error) return -EINVAL;
  if (dev->power.enable_balance == 0 && dev->power.is_suspended && dev->power.active)
    return 1;
  if (disabled(dev)) return -EACCES;
  if (dev->power.active) return 1;
  const struct dev_pm_ops* ops = pm_ops(dev);
  int err = ops && ops->runtime_resume ? ops->runtime_resume(dev) : 0;
  if (err) {
    dev->power.runtime_error = err;
    return err;
  }
  dev->power.active = true;
  return 0;
}

int rpm_suspend(struct device* dev) {
  if (dev->power.runtime_error) return -EINVAL;
  if (disabled(dev)) return -EACCES;
  if (dev->power.usage_count > 0) return -EAGAIN;
  if (!dev->power.active) return 1;
  const struct dev_pm_ops* ops = pm_ops(dev);
  int err = ops && ops->runtime_suspend ? ops->runtime_suspend(dev) : 0;
  if (err == -EAGAIN || err == -EBUSY) return err;
  if (err) {
    dev->power.runtime_error = err;
    return err;
  }
  dev->power.active = false;
  return 0;
}

// Idle check: the driver's idle callback decides, else suspend.
int rpm_idle(struct device* dev) {
  if (dev->power.runtime_error) return -EINVAL;
  if (disabled(dev)) return -EACCES;
  if (dev->power.usage_count > 0) return -EAGAIN;
  if (!dev->power.active) return -EAGAIN;
  const struct dev_pm_ops* ops = pm_ops(dev);
  if (ops && ops->runtime_idle) {
    int err = ops->runtime_idle(dev);
    if (err) return err;
  }
  return rpm_suspend(dev);
}

// Dropping a reference nobody holds is a driver bug (later kernels warn;
// the count would go negative).
void drop_usage(struct device* dev) {
  if (dev->power.usage_count == 0) {
    hk::kernel_fault(std::string("runtime PM usage count underflow on ") +
                     (dev_name(dev) ? dev_name(dev) : "?"));
    return;
  }
  dev->power.usage_count--;
}

}  // namespace

extern "C" {

int pm_runtime_get_sync(struct device* dev) {
  dev->power.usage_count++;
  return rpm_resume(dev);
}

int pm_runtime_resume_and_get(struct device* dev) {
  int ret = pm_runtime_get_sync(dev);
  if (ret < 0) {
    drop_usage(dev);
    return ret;
  }
  return 0;
}

int pm_runtime_get_if_in_use(struct device* dev) {
  if (disabled(dev)) return -EINVAL;
  if (!dev->power.active || dev->power.usage_count == 0) return 0;
  dev->power.usage_count++;
  return 1;
}

void pm_runtime_get_noresume(struct device* dev) { dev->power.usage_count++; }

int pm_runtime_put(struct device* dev) {
  drop_usage(dev);
  if (dev->power.usage_count == 0) queue_idle(dev);
  return 0;
}

int pm_runtime_put_sync(struct device* dev) {
  drop_usage(dev);
  if (dev->power.usage_count > 0) return 0;
  return rpm_idle(dev);
}

// Never below zero and never a fault, as in the kernel.
void pm_runtime_put_noidle(struct device* dev) {
  if (dev->power.usage_count > 0) dev->power.usage_count--;
}

int pm_runtime_resume(struct device* dev) { return rpm_resume(dev); }

int pm_runtime_idle(struct device* dev) { return rpm_idle(dev); }

// As 5.10's power/runtime.c pm_request_idle() (rpm_idle() with RPM_ASYNC):
// the idle check is queued only for an enabled, unused, active device
// without a runtime error; otherwise the reason comes back.
int pm_request_idle(struct device* dev) {
  if (dev->power.runtime_error) return -EINVAL;
  if (disabled(dev)) return -EACCES;
  if (dev->power.usage_count > 0) return -EAGAIN;
  if (!dev->power.active) return -EAGAIN;
  queue_idle(dev);
  return 0;
}

// As 5.10's power/runtime.c __pm_runtime_set_status(): the status may be
// set while runtime PM is disabled or while a runtime error is set (which
// the new status clears); otherwise -EAGAIN.
int pm_runtime_set_active(struct device* dev) {
  if (!disabled(dev) && !dev->power.runtime_error) return -EAGAIN;
  dev->power.active = true;
  dev->power.runtime_error = 0;
  return 0;
}

void pm_runtime_set_suspended(struct device* dev) {
  if (!disabled(dev) && !dev->power.runtime_error) return;
  dev->power.active = false;
  dev->power.runtime_error = 0;
}

// As 5.10's power/runtime.c pm_runtime_enable(): an enable without a
// matching disable warns and changes nothing.
void pm_runtime_enable(struct device* dev) {
  if (dev->power.enable_balance < 1)
    dev->power.enable_balance++;
  else
    dev_warn(dev, "Unbalanced %s!\n", __func__);
}

void pm_runtime_disable(struct device* dev) {
  dev->power.enable_balance--;
  cancel_idle(dev);
}

void pm_runtime_forbid(struct device* dev) {
  if (dev->power.forbidden) return;
  dev->power.forbidden = true;
  dev->power.usage_count++;
  rpm_resume(dev);
}

void pm_runtime_allow(struct device* dev) {
  if (!dev->power.forbidden) return;
  dev->power.forbidden = false;
  drop_usage(dev);
  if (dev->power.usage_count == 0) queue_idle(dev);
}

bool pm_runtime_enabled(struct device* dev) { return !disabled(dev); }

bool pm_runtime_active(struct device* dev) {
  return disabled(dev) || dev->power.active;
}

bool pm_runtime_suspended(struct device* dev) {
  return !dev->power.active && !disabled(dev);
}

bool pm_runtime_status_suspended(struct device* dev) {
  return !dev->power.active;
}

}  // extern "C"

namespace hk::rpm {

void flush() {
  for (;;) {
    struct device* dev;
    {
      std::lock_guard<std::mutex> guard(queue_lock);
      if (idle_queue.empty()) return;
      dev = idle_queue.front();
      idle_queue.erase(idle_queue.begin());
      dev->power.idle_queued = false;
    }
    rpm_idle(dev);
  }
}

void cancel(struct device* dev) { cancel_idle(dev); }

}  // namespace hk::rpm

namespace hk {

// As 5.10's power/runtime.c pm_runtime_reinit(): a device left disabled and
// active is marked suspended.
void pm_runtime_reinit(struct device* dev) {
  if (!pm_runtime_enabled(dev) && dev->power.active)
    pm_runtime_set_suspended(dev);
}

}  // namespace hk
