// Runtime and system-sleep power management of the host kernel layer.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "sync/sleep.h"
#include "internal.h"
#include "runtime.h"

extern "C" {
#include <linux/pm_runtime.h>
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/workqueue.h>
}

namespace {

// The PM core's work queue (5.10's drivers/base/power/main.c pm_wq:
// freezable, not ordered). Asynchronous idle requests are work items on
// it, one per device (dev->power.work), run by the layer's scheduler.
struct workqueue_struct* pm_queue() {
  static struct workqueue_struct* wq = hk::system_workqueue("pm", WQ_FREEZABLE, 0);
  return wq;
}

int rpm_idle(struct device* dev);
void put_parent(struct device* parent);
void drop_usage(struct device* dev);

// runtime.c pm_runtime_work() for an idle request.
void pm_runtime_work(struct work_struct* work) {
  struct device* dev = container_of(work, struct device, power.work);
  dev->power.idle_queued = false;
  rpm_idle(dev);
}

// runtime.c __rpm_get_callback(): the PM domain's callbacks first, then
// the driver's.
const struct dev_pm_ops* pm_ops(struct device* dev) {
  if (dev->pm_domain) return &dev->pm_domain->ops;
  return dev->driver ? dev->driver->pm : nullptr;
}

bool disabled(const struct device* dev) { return dev->power.enable_balance < 1; }

// runtime.c rpm_idle() with RPM_ASYNC: one request pending at a time.
void queue_idle(struct device* dev) {
  if (dev->power.idle_queued) return;
  dev->power.idle_queued = true;
  if (dev->power.work.func != pm_runtime_work) INIT_WORK(&dev->power.work, pm_runtime_work);
  queue_work(pm_queue(), &dev->power.work);
}

// runtime.c __pm_runtime_disable(): a pending request is cancelled, and a
// running one waited for.
void cancel_idle(struct device* dev) {
  if (!dev->power.idle_queued) return;
  dev->power.idle_queued = false;
  cancel_work_sync(&dev->power.work);
}

enum { kSuspending = 1, kResuming = 2 };

void set_transition(struct device* dev, int t) {
  std::lock_guard g(hk::detail::sleep_lock());
  dev->power.transition = t;
  hk::detail::wake_sleepers();
}

// runtime.c rpm_suspend()/rpm_resume() of a synchronous caller: while the
// other side's callback runs (status RPM_SUSPENDING or RPM_RESUMING), wait
// for it to finish, then look again.
void wait_transition(struct device* dev) {
  std::unique_lock lk(hk::detail::sleep_lock());
  hk::detail::sleep_until(lk, hk::detail::WaitMode::uninterruptible,
                          [dev] { return dev->power.transition == 0; },
                          "a runtime PM transition");
}

// As 5.10's power/runtime.c rpm_resume(): a runtime error gives -EINVAL; a
// disabled device gives -EACCES even when active, except one disabled only
// by a system sleep in progress (depth 1, is_suspended) and active, which
// gives 1; an enabled active device gives 1.
//
// A child resumes its parent first (a reference on the parent meanwhile):
// unless the parent's runtime PM is disabled or it ignores its children,
// the parent is resumed, and a parent that is not active then makes the
// child's resume -EBUSY. A device without callbacks
// (pm_runtime_no_callbacks) whose parent is disabled, ignores its children
// or is active is active at once (1). An active child counts in the
// parent's child_count.
int rpm_resume(struct device* dev) {
  wait_transition(dev);
  if (dev->power.runtime_error) return -EINVAL;
  if (dev->power.enable_balance == 0 && dev->power.is_suspended && dev->power.active)
    return 1;
  if (disabled(dev)) return -EACCES;
  if (dev->power.active) return 1;
  struct device* parent = dev->parent;
  if (dev->power.no_callbacks && parent &&
      (disabled(parent) || parent->power.ignore_children || parent->power.active)) {
    parent->power.child_count++;
    dev->power.active = true;
    return 1;
  }
  if (parent) {
    parent->power.usage_count++;  // pm_runtime_get_noresume(parent)
    if (!disabled(parent) && !parent->power.ignore_children) {
      rpm_resume(parent);
      if (!parent->power.active) {
        put_parent(parent);
        return -EBUSY;
      }
    }
  }
  int err = 0;
  if (!dev->power.no_callbacks) {
    const struct dev_pm_ops* ops = pm_ops(dev);
    set_transition(dev, kResuming);
    err = ops && ops->runtime_resume ? ops->runtime_resume(dev) : 0;
    set_transition(dev, 0);
  }
  if (err) {
    dev->power.runtime_error = err;
  } else {
    dev->power.active = true;
    if (parent) parent->power.child_count++;
  }
  if (parent) put_parent(parent);
  return err;
}

// runtime.c rpm_check_suspend_allowed(): active children keep a device
// that does not ignore them from suspending (-EBUSY).
bool children_busy(const struct device* dev) {
  return !dev->power.ignore_children && dev->power.child_count > 0;
}

// runtime.c rpm_suspend(): once suspended (without a callback for a device
// that has none), the parent has one active child less and is asked to
// idle (rpm_idle() with RPM_ASYNC).
int rpm_suspend(struct device* dev) {
  wait_transition(dev);
  if (dev->power.runtime_error) return -EINVAL;
  if (disabled(dev)) return -EACCES;
  if (dev->power.usage_count > 0) return -EAGAIN;
  if (children_busy(dev)) return -EBUSY;
  if (!dev->power.active) return 1;
  int err = 0;
  if (!dev->power.no_callbacks) {
    const struct dev_pm_ops* ops = pm_ops(dev);
    set_transition(dev, kSuspending);
    err = ops && ops->runtime_suspend ? ops->runtime_suspend(dev) : 0;
    set_transition(dev, 0);
  }
  if (err == -EAGAIN || err == -EBUSY) return err;
  if (err) {
    dev->power.runtime_error = err;
    return err;
  }
  dev->power.active = false;
  if (struct device* parent = dev->parent) {
    if (parent->power.child_count > 0) parent->power.child_count--;
    if (!parent->power.ignore_children) pm_request_idle(parent);
  }
  return 0;
}

// runtime.c rpm_resume()'s pm_runtime_put(parent): the reference goes, and
// an idle check is queued if the parent could suspend now (rpm_idle()
// with RPM_ASYNC checks rpm_check_suspend_allowed() before queueing).
void put_parent(struct device* parent) {
  drop_usage(parent);
  if (parent->power.usage_count == 0) pm_request_idle(parent);
}

// Idle check: the driver's idle callback decides, else suspend.
int rpm_idle(struct device* dev) {
  if (dev->power.runtime_error) return -EINVAL;
  if (disabled(dev)) return -EACCES;
  if (dev->power.usage_count > 0) return -EAGAIN;
  if (children_busy(dev)) return -EBUSY;
  // runtime.c rpm_idle(): only an active device (not one whose suspend or
  // resume callback runs right now) is checked.
  if (!dev->power.active || dev->power.transition) return -EAGAIN;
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
  if (children_busy(dev)) return -EBUSY;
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

// runtime.c pm_runtime_no_callbacks(): suspend and resume change the
// status only.
void pm_runtime_no_callbacks(struct device* dev) { dev->power.no_callbacks = true; }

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

// The PM queue's idle requests, run by the scheduler.
void flush() { flush_workqueue(pm_queue()); }

void cancel(struct device* dev) { cancel_idle(dev); }

}  // namespace hk::rpm

namespace hk {

struct workqueue_struct* pm_workqueue() { return pm_queue(); }

// As 5.10's power/runtime.c pm_runtime_reinit(): a device left disabled and
// active is marked suspended.
void pm_runtime_reinit(struct device* dev) {
  if (!pm_runtime_enabled(dev) && dev->power.active)
    pm_runtime_set_suspended(dev);
}

}  // namespace hk
