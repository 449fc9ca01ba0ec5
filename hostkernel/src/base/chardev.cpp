// Character-device numbers, character devices, classes and device nodes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "chardev.h"
#include "internal.h"

extern "C" {
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/device/class.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/module.h>
}

namespace hk::chardev {

// Keeps one registry of number regions, character devices, classes and device nodes behind the
// kernel calls that fill and empty it. A driver usually reserves numbers, adds a cdev, creates a
// class and then a node, and undoes these in reverse. A node and its cdev are tied only by the
// device number, which cdev_for looks up. Classes and node devices are allocated here, while a
// cdev stays in its caller's memory. One non-recursive mutex guards the registry, so the calls
// that lock it must not be made with it held.
Registry& reg() {
  static Registry r;
  return r;
}

// The range is half open: a cdev added at minor 0 with count 4 serves minors 0 to 3. cdev_add does
// not refuse overlaps, so the earliest added match wins.
cdev* cdev_for(Registry& r, dev_t devt) {
  for (cdev* c : r.cdevs)
    if (devt >= c->dev && devt < c->dev + c->count) return c;
  return nullptr;
}

}  // namespace hk::chardev

namespace {

using hk::chardev::Node;
using hk::chardev::Registry;
using hk::chardev::reg;

struct Registrar {
  Registrar() {
    hk::register_live_counter("character device regions", [] {
      std::lock_guard lk(reg().lock);
      return reg().regions.size();
    });
    hk::register_live_counter("character devices", [] {
      std::lock_guard lk(reg().lock);
      return reg().cdevs.size();
    });
    hk::register_live_counter("device classes", [] {
      std::lock_guard lk(reg().lock);
      return reg().classes.size();
    });
    hk::register_live_counter("device nodes", [] {
      std::lock_guard lk(reg().lock);
      return reg().nodes.size();
    });
    // What a failed test left registered (already reported as live) must
    // not spill into the next one.
    hk::on_reset([] {
      auto& r = reg();
      std::lock_guard lk(r.lock);
      // A node's device and a class's strdup'd name are released before the lists drop the last
      // pointers to them; cdevs are only unlisted, since their memory came from the caller.
      for (Node& n : r.nodes) delete n.dev;
      r.nodes.clear();
      for (hk_class* c : r.classes) {
        free(const_cast<char*>(c->name));
        delete c;
      }
      r.classes.clear();
      r.cdevs.clear();
      r.regions.clear();
    });
  }
} registrar;

// Fault checks run outside the registry lock. Each of these calls
// allocates with GFP_KERNEL first (char_dev.c __register_chrdev_region()'s
// kzalloc, cdev_add()'s kobj_map() kmalloc_array, class.c
// __class_create()'s kzalloc, core.c device_create_groups_vargs()'s
// kzalloc), so it may sleep.
int fault(const char* kind, const char* call) {
  hk::check_may_sleep(call);
  return hk_fault(kind);
}

}  // namespace

extern "C" {

int alloc_chrdev_region(dev_t* dev, unsigned int baseminor, unsigned int count, const char* name) {
  if (int err = fault("chrdev_region", "alloc_chrdev_region")) return err;
  auto& r = reg();
  std::lock_guard lk(r.lock);
  // The kernel hands out dynamic majors from 254 down to 234.
  unsigned int major = 254;
  // A major counts as used if any region starts in it, whatever the minors. With 254 and 253
  // taken, the next caller gets 252; with all 21 taken, the loop ends at 233 and the call gives
  // -EBUSY.
  for (; major >= 234; major--) {
    bool used = false;
    for (const auto& [first, region] : r.regions)
      if (MAJOR(first) == major) used = true;
    if (!used) break;
  }
  if (major < 234) return -EBUSY;
  dev_t first = MKDEV((dev_t)major, baseminor);
  r.regions[first] = hk::chardev::Region{name, first, count};
  *dev = first;
  return 0;
}

void unregister_chrdev_region(dev_t from, unsigned int count) {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  auto it = r.regions.find(from);
  // Start and count must both match the allocation: releasing 2 numbers of a region of 4 is
  // reported and leaves the region registered.
  if (it == r.regions.end() || it->second.count != count) {
    hk::kernel_fault("unregister_chrdev_region of a range never allocated");
    return;
  }
  r.regions.erase(it);
}

// Clears the added flag too, so this must come before cdev_add; cdev_del relies on that flag to
// detect a device never added.
void cdev_init(struct cdev* cdev, const struct file_operations* fops) {
  *cdev = {};
  cdev->ops = fops;
}

int cdev_add(struct cdev* cdev, dev_t dev, unsigned int count) {
  if (int err = fault("cdev_add", "cdev_add")) return err;
  auto& r = reg();
  std::lock_guard lk(r.lock);
  cdev->dev = dev;
  cdev->count = count;
  cdev->added = 1;
  // Only the pointer is stored, so the cdev must outlive its registration, up to cdev_del.
  r.cdevs.push_back(cdev);
  return 0;
}

void cdev_del(struct cdev* cdev) {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  if (!cdev->added) {
    hk::kernel_fault("cdev_del of a character device never added");
    return;
  }
  r.cdevs.remove(cdev);
  cdev->added = 0;
}

struct hk_class* hk_class_create(struct module* owner, const char* name) {
  if (int err = fault("class_create", "class_create")) return static_cast<hk_class*>(ERR_PTR(err));
  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (hk_class* c : r.classes)
    if (!strcmp(c->name, name)) return static_cast<hk_class*>(ERR_PTR(-EEXIST));
  auto* c = new hk_class{strdup(name), owner};
  r.classes.push_back(c);
  return c;
}

void class_destroy(struct hk_class* cls) {
  // Accepts the error pointer of a failed hk_class_create, so a caller's cleanup path need not
  // test for it.
  if (!cls || IS_ERR(cls)) return;
  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (const Node& n : r.nodes)
    if (n.cls == cls)
      hk::kernel_fault(std::string("class ") + cls->name + " destroyed with its node " + n.name);
  r.classes.remove(cls);
  free(const_cast<char*>(cls->name));
  delete cls;
}

struct device* device_create(struct hk_class* cls, struct device* parent, dev_t devt, void* drvdata,
                             const char* fmt, ...) {
  if (int err = fault("device_create", "device_create")) return static_cast<device*>(ERR_PTR(err));
  char name[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(name, sizeof(name), fmt, ap);
  va_end(ap);

  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (const Node& n : r.nodes)
    if (n.name == name) return static_cast<device*>(ERR_PTR(-EEXIST));
  auto* dev = new device{};
  dev->parent = parent;
  dev->driver_data = drvdata;
  r.nodes.push_back(Node{name, cls, devt, dev, {}});
  // The device's name points into the list's own node, not the stack buffer. List elements never
  // move, so the pointer holds until the node is erased.
  Node& n = r.nodes.back();
  dev->kobj.name = n.name.c_str();
  n.ino.i_rdev = devt;
  return dev;
}

void device_destroy(struct hk_class* cls, dev_t devt) {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (auto it = r.nodes.begin(); it != r.nodes.end(); ++it) {
    // A number without a node in this class is ignored silently. The return directly after the
    // erase matters, as the iterator is invalid by then.
    if (it->cls == cls && it->devt == devt) {
      delete it->dev;
      r.nodes.erase(it);
      return;
    }
  }
}

}  // extern "C"

