// Looking at devices and drivers from a test.
#include <hk/devices.h>

#include "base/devlink.h"
#include "base/driver.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/platform_device.h>
}

namespace hk {

// Gives the managed resources in the order the device's private part holds them, or an empty list
// when that part (p) is null.
std::vector<std::string> devres(const struct device* dev) {
  std::vector<std::string> v;
  if (dev->p)
    for (auto& r : dev->p->devres)
      v.push_back(r.what);
  return v;
}

const std::vector<std::string>& devres_release_log() { return release_log(); }
void clear_devres_release_log() { release_log().clear(); }

struct device* find_device(const std::string& name) {
  // Unnamed devices are skipped, because comparing a string with a null name is undefined. The
  // first match wins.
  for (struct device* d : all_devices())
    if (dev_name(d) && name == dev_name(d))
      return d;
  return nullptr;
}

// Needs both the private flag and a driver pointer; either one alone counts as not bound.
bool bound(const struct device* dev) { return dev->p && dev->p->bound && dev->driver; }

// A device without a private part also gives 0, so 0 alone does not prove that a probe ran.
int probe_result(const struct device* dev) { return dev->p ? dev->p->probe_result : 0; }

std::vector<struct device*> deferred_devices() {
  std::vector<struct device*> v;
  for (struct device* d : all_devices())
    if (d->p && d->p->deferred)
      v.push_back(d);
  return v;
}

// Calls the driver's callback directly and returns its result. No driver, no pm table, an unknown
// name and an empty slot all give -ENOSYS.
int pm_call(struct device* dev, const std::string& which) {
  if (!dev->driver || !dev->driver->pm)
    return -ENOSYS;
  const struct dev_pm_ops* pm = dev->driver->pm;
  int (*fn)(struct device*) = nullptr;
  if (which == "suspend") fn = pm->suspend;
  else if (which == "resume") fn = pm->resume;
  else if (which == "freeze") fn = pm->freeze;
  else if (which == "thaw") fn = pm->thaw;
  else if (which == "poweroff") fn = pm->poweroff;
  else if (which == "restore") fn = pm->restore;
  else if (which == "runtime_suspend") fn = pm->runtime_suspend;
  else if (which == "runtime_resume") fn = pm->runtime_resume;
  else if (which == "runtime_idle") fn = pm->runtime_idle;
  return fn ? fn(dev) : -ENOSYS;
}

struct platform_device* find_platform_device(const std::string& name) {
  struct device* d = find_device(name);
  // The bus check must come first: to_platform_device only does pointer arithmetic and would give
  // a bogus pointer for another bus's device.
  if (!d || d->bus != &platform_bus_type)
    return nullptr;
  return to_platform_device(d);
}

std::vector<DeviceLink> device_links() {
  std::vector<DeviceLink> out;
  for (const auto& l : devlink::all())
    out.push_back({dev_name(l.consumer), dev_name(l.supplier), l.refs});
  return out;
}

}  // namespace hk
