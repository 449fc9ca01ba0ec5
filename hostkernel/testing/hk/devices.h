// Looking at devices and drivers from a test.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct device;
struct platform_device;

namespace hk {

// A registered device by its name (dev_name), or nullptr.
device* find_device(const std::string& name);
platform_device* find_platform_device(const std::string& name);
// Bound to a driver (its probe succeeded and it was not removed since).
bool bound(const device* dev);
// The last probe result of the device (0 when it never ran).
int probe_result(const device* dev);
// Devices whose probe asked to be deferred, waiting for another driver.
std::vector<device*> deferred_devices();

// Device-managed resources of a device, oldest first, by what took them
// ("devm_kzalloc", "devm_ioremap_resource", ...).
std::vector<std::string> devres(const device* dev);
// Every managed-resource release, in order, as "<device>: <what>".
const std::vector<std::string>& devres_release_log();
void clear_devres_release_log();

// For providers written in C++ (clocks, GPIOs, ...): adds a managed
// resource to `dev`, released with the others in reverse order.
void devres_add(device* dev, std::string what, std::function<void()> release,
                const void* id = nullptr);
// Removes without releasing; false if no resource has this id.
bool devres_remove(device* dev, const void* id);
// Removes and releases; false if no resource has this id.
bool devres_release(device* dev, const void* id);

// Device links (device_link_add, as phy_get makes them): consumer and
// supplier by dev_name, and the references the link has.
struct DeviceLink {
  std::string consumer, supplier;
  int refs;
  bool operator==(const DeviceLink&) const = default;
};
std::vector<DeviceLink> device_links();

// System sleep transitions of one device through its driver's dev_pm_ops
// ("suspend", "resume", "freeze", "thaw", "poweroff", "restore",
// "runtime_suspend", "runtime_resume"): the callback's result, or
// -ENOSYS when the driver has none.
int pm_call(device* dev, const std::string& which);

}  // namespace hk
