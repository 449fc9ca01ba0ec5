// The driver core: devices, drivers, binding and device-managed resources.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// (before the kernel headers, whose macros would break <memory>)
#include "of/of.h"

#include "driver.h"
#include "base/devlink.h"
#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/pm_runtime.h>
#include <linux/slab.h>
}

namespace hk {

// Keeps the buses with their devices and drivers, and binds the two: whichever side comes second,
// in device_add or driver_register, finds the other through the bus's lists and goes through
// really_probe. A probe that returns -EPROBE_DEFER leaves the device flagged, and the next
// successful bind tries it again. Resources recorded for a device pile up in its devres list and
// are released newest first when a probe fails, on unbind or with the last reference. The lists
// are function-local statics, created at first use, so registrations during program start-up find
// them ready.
std::vector<std::string>& release_log() {
  static std::vector<std::string> l;
  return l;
}

std::vector<struct device*>& all_devices() {
  static std::vector<struct device*> d;
  return d;
}

namespace {

struct Bus {
  std::vector<struct device*> devices;
  std::vector<struct device_driver*> drivers;
};

std::map<const struct bus_type*, Bus>& buses() {
  static std::map<const struct bus_type*, Bus> b;
  return b;
}

// Makes the record on first use, so a device that skipped device_initialize still gets one, with a
// reference count of 1.
device_private* priv(struct device* dev) {
  if (!dev->p)
    dev->p = new device_private;
  return dev->p;
}

bool retrying = false;

int really_probe(struct device* dev, struct device_driver* drv);

// Goes over the deferred devices until a whole pass binds nothing. If A waits for B and B for C,
// listed in that order, and C can now bind: pass one binds C, pass two B, pass three A, and pass
// four ends the loop.
void retry_deferred() {
  // A bind inside the loop comes back here through device_attach and really_probe. The nested call
  // is turned away, and the outer loop takes up the new chance on its next pass.
  if (retrying)
    return;
  retrying = true;
  bool progress = true;
  while (progress) {
    progress = false;
    for (struct device* dev : std::vector<struct device*>(all_devices())) {
      if (!dev->p || !dev->p->deferred || dev->driver)
        continue;
      // Cleared before the attempt, so the device stays deferred only if this attempt defers
      // again.
      dev->p->deferred = false;
      if (device_attach(dev) > 0)
        progress = true;
    }
  }
  retrying = false;
}

// A bus without a match callback accepts every driver. Above zero is a match, -EPROBE_DEFER asks
// for a later retry, and the callers take the rest as no match.
int driver_match(struct device* dev, struct device_driver* drv) {
  return drv->bus && drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

int probe_once(struct device* dev, struct device_driver* drv);

// As 5.10's dd.c driver_probe_device(): after the probe, bound or not, the
// driver core asks for an idle check (pm_request_idle), which the PM work
// queue runs later (hk::pm_runtime_flush). Then the deferred devices retry.
int really_probe(struct device* dev, struct device_driver* drv) {
  int ret = probe_once(dev, drv);
  pm_request_idle(dev);
  if (ret > 0)
    retry_deferred();
  return ret;
}

// As 5.10's dd.c really_probe(); a failure releases the managed resources,
// clears the driver data and reinitialises runtime PM (pm_runtime_reinit).
int probe_once(struct device* dev, struct device_driver* drv) {
  device_private* p = priv(dev);
  // A failed probe releases the whole list, so entries from before it would go along with the
  // driver's own.
  if (!p->devres.empty())
    kernel_fault(std::string("resources present before probing ") + dev_name(dev));
  // Set before the probe because a bus probe such as i2c_device_probe finds its driver through
  // dev->driver.
  dev->driver = drv;
  int ret = 0;
  if (dev->bus && dev->bus->probe)
    ret = dev->bus->probe(dev);
  else if (drv->probe)
    ret = drv->probe(dev);
  p->probe_result = ret;
  if (dev->of_node)
    of::note_probe(dev->of_node, ret);
  if (ret) {
    devres_release_all(dev);
    dev->driver = nullptr;
    dev_set_drvdata(dev, nullptr);
    pm_runtime_reinit(dev);
    // Deferral is a normal outcome and is only flagged. -ENODEV and -ENXIO mean the driver
    // declined the device, so they stay silent; -EINVAL, for example, is logged as error -22.
    if (ret == -EPROBE_DEFER) {
      p->deferred = true;
    } else if (ret != -ENODEV && ret != -ENXIO) {
      log_message(nullptr, LOGLEVEL_WARNING,
                  format("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev),
                         ret));
    }
    return ret;
  }
  p->bound = true;
  p->deferred = false;
  // Not the probe's 0, because the callers read 0 as not bound.
  return 1;
}

}  // namespace

// Each entry leaves the list before its release runs, and the list is tested anew each round, so a
// release may itself add or remove entries. Entries A, B, C go as C, B, A, so a resource goes
// before those it was built on.
void devres_release_all(struct device* dev) {
  if (!dev->p)
    return;
  auto& list = dev->p->devres;
  while (!list.empty()) {
    auto r = std::move(list.back());
    list.pop_back();
    release_log().push_back(std::string(dev_name(dev) ? dev_name(dev) : "?") + ": " + r.what);
    if (r.release)
      r.release();
  }
}

size_t devres_total() {
  size_t n = 0;
  for (struct device* d : all_devices())
    if (d->p)
      n += d->p->devres.size();
  return n;
}

void devres_add(struct device* dev, std::string what, std::function<void()> release,
                const void* id) {
  priv(dev)->devres.push_back({std::move(what), std::move(release), id, nullptr, nullptr});
}

// Forgets the newest entry with this id without running its release. A reverse iterator's base()
// lies one past its element: for index 1, it.base() is index 2 and std::next(it).base() is index
// 1, the one to erase.
bool devres_remove(struct device* dev, const void* id) {
  auto& list = priv(dev)->devres;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->id == id) {
      list.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

// The entry is moved out and erased before its release runs, as the release may change the list.
// False means that no entry has this id, which devm_kfree and devm_iounmap report as a fault.
bool devres_release(struct device* dev, const void* id) {
  auto& list = priv(dev)->devres;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->id == id) {
      auto r = std::move(*it);
      list.erase(std::next(it).base());
      if (r.release)
        r.release();
      return true;
    }
  }
  return false;
}

// A flag left set would make every later retry_deferred return at once.
void driver_core_reset() { retrying = false; }

namespace {
struct Registrar {
  Registrar() {
    register_live_counter("device-managed resources", [] { return devres_total(); });
  }
} registrar;
}  // namespace

}  // namespace hk

extern "C" {

// Formats before freeing the old name, so the arguments may point into it. kobj.name shares the
// private copy, which put_device frees.
int dev_set_name(struct device* dev, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = hk::vformat(fmt, ap);
  va_end(ap);
  device_private* p = hk::priv(dev);
  free(p->name);
  p->name = strdup(s.c_str());
  dev->kobj.name = p->name;
  return 0;
}

void device_initialize(struct device* dev) {
  device_private* p = hk::priv(dev);
  p->refs = 1;
}

int device_add(struct device* dev) {
  device_private* p = hk::priv(dev);
  if (!dev_name(dev) || !*dev_name(dev))
    return -EINVAL;
  if (dev->init_name && !p->name) {
    dev_set_name(dev, "%s", dev->init_name);
    dev->init_name = nullptr;
  }
  p->added = true;
  // Listed before device_attach, so that retry_deferred can find the device if its probe defers.
  hk::all_devices().push_back(dev);
  if (dev->bus) {
    hk::buses()[dev->bus].devices.push_back(dev);
    device_attach(dev);
  }
  return 0;
}

int device_register(struct device* dev) {
  device_initialize(dev);
  return device_add(dev);
}

// Returns 1 if the device has a driver, else 0. The driver list is copied because a probe may
// register more drivers. The first driver that matches gets the probe, and its outcome ends the
// search.
int device_attach(struct device* dev) {
  if (dev->driver)
    return 1;
  if (!dev->bus)
    return 0;
  for (struct device_driver* drv : std::vector<struct device_driver*>(hk::buses()[dev->bus].drivers)) {
    int m = hk::driver_match(dev, drv);
    if (m == -EPROBE_DEFER) {
      dev->p->deferred = true;
      return 0;
    }
    if (m <= 0)
      continue;
    int r = hk::really_probe(dev, drv);
    return r > 0 ? 1 : 0;
  }
  return 0;
}

// As 5.10's dd.c __device_release_driver(): the core resumes the device
// (pm_runtime_get_sync) and gives the reference back with
// pm_runtime_put_sync, whose idle check may suspend it again, before the
// driver's remove; after it, the managed resources go, the driver data is
// cleared and runtime PM is reinitialised (pm_runtime_reinit).
void device_release_driver(struct device* dev) {
  struct device_driver* drv = dev->driver;
  if (!drv)
    return;
  pm_runtime_get_sync(dev);
  pm_runtime_put_sync(dev);
  if (dev->bus && dev->bus->remove)
    dev->bus->remove(dev);
  else if (drv->remove)
    drv->remove(dev);
  hk::devres_release_all(dev);
  dev->driver = nullptr;
  dev_set_drvdata(dev, nullptr);
  hk::pm_runtime_reinit(dev);
  if (dev->p)
    dev->p->bound = false;
}

// dev->driver is already set while the probe runs, but p->bound only once it has succeeded, so a
// device in mid-probe does not count as bound.
bool device_is_bound(struct device* dev) { return dev->p && dev->p->bound && dev->driver; }

void device_del(struct device* dev) {
  device_release_driver(dev);
  // core.c device_del(): device_links_purge().
  hk::devlink::purge(dev);
  if (dev->p)
    dev->p->deferred = false;
  // A device that never bound may still hold resources a failed bind
  // left; those are already released. Take it off the lists.
  auto& all = hk::all_devices();
  all.erase(std::remove(all.begin(), all.end(), dev), all.end());
  if (dev->bus) {
    auto& v = hk::buses()[dev->bus].devices;
    v.erase(std::remove(v.begin(), v.end(), dev), v.end());
  }
  if (dev->p)
    dev->p->added = false;
}

struct device* get_device(struct device* dev) {
  if (dev)
    hk::priv(dev)->refs++;
  return dev;
}

// The last reference tears down in a fixed order: managed resources first, as the release log
// reads the name, then the name and the record, and dev->release last because it may free the
// device itself, as client_release does.
void put_device(struct device* dev) {
  if (!dev)
    return;
  device_private* p = hk::priv(dev);
  if (--p->refs > 0)
    return;
  if (!p->devres.empty())
    hk::devres_release_all(dev);
  free(p->name);
  delete p;
  dev->p = nullptr;
  dev->kobj.name = nullptr;
  if (dev->release)
    dev->release(dev);
  else
    hk::kernel_fault("device released without a release() function");
}

void device_unregister(struct device* dev) {
  device_del(dev);
  put_device(dev);
}

// Gives devices that were added earlier their chance to bind, walking a copy because a probe may
// add devices to the same bus. The result is 0 even if no device matches or a probe fails.
int driver_register(struct device_driver* drv) {
  if (!drv->bus) {
    hk::kernel_fault(std::string("driver ") + (drv->name ? drv->name : "?") +
                     " registered without a bus");
    return -EINVAL;
  }
  // bus.c bus_add_driver(): kzalloc(GFP_KERNEL) of the driver's private
  // part, under the bus's mutexes: it may sleep.
  hk::check_may_sleep("driver_register");
  int err = hk_fault("register");
  if (err)
    return err;
  auto& bus = hk::buses()[drv->bus];
  for (auto* d : bus.drivers) {
    if (d == drv || (d->name && drv->name && !strcmp(d->name, drv->name))) {
      // As the kernel: a second driver of the same name on one bus.
      hk::log_message(nullptr, LOGLEVEL_ERR,
                      hk::format("Error: Driver '%s' is already registered, aborting...\n",
                                 drv->name));
      return -EBUSY;
    }
  }
  drv->p = new driver_private{true};
  bus.drivers.push_back(drv);
  for (struct device* dev : std::vector<struct device*>(bus.devices)) {
    if (dev->driver)
      continue;
    int m = hk::driver_match(dev, drv);
    if (m == -EPROBE_DEFER) {
      dev->p->deferred = true;
      continue;
    }
    if (m > 0)
      hk::really_probe(dev, drv);
  }
  return 0;
}

void driver_unregister(struct device_driver* drv) {
  if (!drv->bus)
    return;
  auto& bus = hk::buses()[drv->bus];
  auto it = std::find(bus.drivers.begin(), bus.drivers.end(), drv);
  if (it == bus.drivers.end()) {
    hk::kernel_fault(std::string("unregistering driver ") + (drv->name ? drv->name : "?") +
                     " that is not registered");
    return;
  }
  // Devices unbind last bound first, as the kernel walks its list.
  for (auto dit = bus.devices.rbegin(); dit != bus.devices.rend(); ++dit)
    if ((*dit)->driver == drv)
      device_release_driver(*dit);
  // Searched again, since a remove callback that changed the driver list would have invalidated
  // the earlier iterator.
  bus.drivers.erase(std::find(bus.drivers.begin(), bus.drivers.end(), drv));
  delete drv->p;
  drv->p = nullptr;
}

// As 5.10's devres.c devm_kmalloc(): a zero size gives ZERO_SIZE_PTR and
// records nothing; devm_kfree() ignores it (and NULL).
void* devm_kmalloc(struct device* dev, size_t size, gfp_t gfp) {
  if (!size)
    return ZERO_SIZE_PTR;
  void* p = hk::kernel_alloc(size, gfp, true);
  if (!p)
    return nullptr;
  hk::devres_add(dev, "devm_kmalloc", [p] { hk::kernel_free(p); }, p);
  return p;
}

void devm_kfree(struct device* dev, const void* p) {
  if (ZERO_OR_NULL_PTR(p))
    return;
  if (!hk::devres_release(dev, p))
    hk::kernel_fault("devm_kfree of memory the device does not own");
}

char* devm_kstrdup(struct device* dev, const char* s, gfp_t gfp) {
  if (!s)
    return nullptr;
  // Counts the terminating NUL, so "abc" takes 4 bytes and an empty string still asks for one, not
  // ZERO_SIZE_PTR.
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(devm_kmalloc(dev, n, gfp));
  if (d)
    memcpy(d, s, n);
  return d;
}

void* devm_kmemdup(struct device* dev, const void* src, size_t len, gfp_t gfp) {
  void* d = devm_kmalloc(dev, len, gfp);
  if (d)
    memcpy(d, src, len);
  return d;
}

char* devm_kasprintf(struct device* dev, gfp_t gfp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = hk::vformat(fmt, ap);
  va_end(ap);
  return devm_kstrdup(dev, s.c_str(), gfp);
}

int devm_add_action(struct device* dev, void (*action)(void*), void* data) {
  // The kernel allocates a record for the action (devres.c
  // devm_add_action(): devres_alloc(GFP_KERNEL)), which may sleep and can
  // fail.
  hk::check_may_sleep("devm_add_action");
  if (hk_fault("alloc"))
    return -ENOMEM;
  device_private* p = hk::priv(dev);
  // Action and data are stored beside the closure because a std::function cannot be compared;
  // devm_remove_action and devm_release_action search for the pair.
  p->devres.push_back({"devm_add_action", [action, data] { action(data); }, nullptr, action, data});
  return 0;
}

void devm_remove_action(struct device* dev, void (*action)(void*), void* data) {
  auto& list = hk::priv(dev)->devres;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->action == action && it->data == data) {
      list.erase(std::next(it).base());
      return;
    }
  }
  hk::kernel_fault("devm_remove_action of an action not registered");
}

// The entry is erased before the call, so a release of the whole list from within the action
// cannot run it a second time.
void devm_release_action(struct device* dev, void (*action)(void*), void* data) {
  auto& list = hk::priv(dev)->devres;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->action == action && it->data == data) {
      list.erase(std::next(it).base());
      action(data);
      return;
    }
  }
  hk::kernel_fault("devm_release_action of an action not registered");
}

}  // extern "C"
