/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: runtime power management.
 *
 * Usage counts, status and enable depth follow the kernel. The callbacks
 * of the driver's dev_pm_ops run when the count and status allow;
 * asynchronous idle requests are queued and run when a test flushes them
 * (hk::pm_runtime_flush), as the kernel's PM work queue would run them.
 */
#ifndef _HK_LINUX_PM_RUNTIME_H
#define _HK_LINUX_PM_RUNTIME_H

#include <linux/compiler.h>
#include <linux/device.h>
#include <linux/pm.h>

HK_EXTERN_C_BEGIN

int pm_runtime_get_sync(struct device *dev);
int pm_runtime_resume_and_get(struct device *dev);
int pm_runtime_get_if_in_use(struct device *dev);
void pm_runtime_get_noresume(struct device *dev);
int pm_runtime_put(struct device *dev);
int pm_runtime_put_sync(struct device *dev);
void pm_runtime_put_noidle(struct device *dev);
int pm_runtime_resume(struct device *dev);
int pm_runtime_idle(struct device *dev);
int pm_request_idle(struct device *dev);

int pm_runtime_set_active(struct device *dev);
void pm_runtime_set_suspended(struct device *dev);
void pm_runtime_enable(struct device *dev);
void pm_runtime_disable(struct device *dev);
void pm_runtime_forbid(struct device *dev);
void pm_runtime_allow(struct device *dev);

void pm_runtime_no_callbacks(struct device *dev);
bool pm_runtime_enabled(struct device *dev);
bool pm_runtime_active(struct device *dev);
bool pm_runtime_suspended(struct device *dev);
bool pm_runtime_status_suspended(struct device *dev);

HK_EXTERN_C_END

#endif /* _HK_LINUX_PM_RUNTIME_H */
