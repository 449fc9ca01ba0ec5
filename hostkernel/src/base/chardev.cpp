// Character-device numbers, character devices, classes, device nodes and
// the opening of nodes from tests.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "hk/chardev.h"
#include "hk/fault.h"
#include "hk/live.h"
#include "internal.h"

extern "C" {
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/device/class.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/module.h>
}

namespace {

struct Node {
  std::string name;
  hk_class* cls;
  dev_t devt;
  device* dev;
  inode ino;
};

struct Registry {
  std::mutex lock;
  std::map<dev_t, hk::ChrdevRegion> regions;
  std::list<cdev*> cdevs;
  std::list<hk_class*> classes;
  std::list<Node> nodes;
};

Registry& reg() {
  static Registry r;
  return r;
}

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

// Fault checks run outside the registry lock.
int fault(const char* kind) {
  return hk::faults().check(kind);
}

cdev* cdev_for(Registry& r, dev_t devt) {
  for (cdev* c : r.cdevs)
    if (devt >= c->dev && devt < c->dev + c->count) return c;
  return nullptr;
}

}  // namespace

extern "C" {

int alloc_chrdev_region(dev_t* dev, unsigned int baseminor, unsigned int count, const char* name) {
  if (int err = fault("chrdev_region")) return err;
  auto& r = reg();
  std::lock_guard lk(r.lock);
  // The kernel hands out dynamic majors from 254 down to 234.
  unsigned int major = 254;
  for (; major >= 234; major--) {
    bool used = false;
    for (const auto& [first, region] : r.regions)
      if (MAJOR(first) == major) used = true;
    if (!used) break;
  }
  if (major < 234) return -EBUSY;
  dev_t first = MKDEV((dev_t)major, baseminor);
  r.regions[first] = hk::ChrdevRegion{name, first, count};
  *dev = first;
  return 0;
}

void unregister_chrdev_region(dev_t from, unsigned int count) {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  auto it = r.regions.find(from);
  if (it == r.regions.end() || it->second.count != count) {
    hk::kernel_fault("unregister_chrdev_region of a range never allocated");
    return;
  }
  r.regions.erase(it);
}

void cdev_init(struct cdev* cdev, const struct file_operations* fops) {
  *cdev = {};
  cdev->ops = fops;
}

int cdev_add(struct cdev* cdev, dev_t dev, unsigned int count) {
  if (int err = fault("cdev_add")) return err;
  auto& r = reg();
  std::lock_guard lk(r.lock);
  cdev->dev = dev;
  cdev->count = count;
  cdev->added = 1;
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
  if (int err = fault("class_create")) return static_cast<hk_class*>(ERR_PTR(err));
  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (hk_class* c : r.classes)
    if (!strcmp(c->name, name)) return static_cast<hk_class*>(ERR_PTR(-EEXIST));
  auto* c = new hk_class{strdup(name), owner};
  r.classes.push_back(c);
  return c;
}

void class_destroy(struct hk_class* cls) {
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
  if (int err = fault("device_create")) return static_cast<device*>(ERR_PTR(err));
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
  Node& n = r.nodes.back();
  dev->kobj.name = n.name.c_str();
  n.ino.i_rdev = devt;
  return dev;
}

void device_destroy(struct hk_class* cls, dev_t devt) {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (auto it = r.nodes.begin(); it != r.nodes.end(); ++it) {
    if (it->cls == cls && it->devt == devt) {
      delete it->dev;
      r.nodes.erase(it);
      return;
    }
  }
}

}  // extern "C"

namespace hk {

File open_node(const std::string& name, int flags) {
  File f;
  const file_operations* fops;
  cdev* c;
  inode* ino;
  {
    auto& r = reg();
    std::lock_guard lk(r.lock);
    Node* node = nullptr;
    for (Node& n : r.nodes)
      if (n.name == name) node = &n;
    if (!node) {
      f.error_ = -ENOENT;
      return f;
    }
    c = cdev_for(r, node->devt);
    if (!c || !try_module_get(c->owner)) {
      f.error_ = -ENXIO;
      return f;
    }
    fops = c->ops;
    ino = &node->ino;
    ino->i_cdev = c;
  }
  if (!try_module_get(fops->owner)) {
    module_put(c->owner);
    f.error_ = -ENXIO;
    return f;
  }

  auto* file = new ::file();
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      file->f_mode = FMODE_READ;
      break;
    case O_WRONLY:
      file->f_mode = FMODE_WRITE;
      break;
    default:
      file->f_mode = FMODE_READ | FMODE_WRITE;
      break;
  }
  file->f_flags = static_cast<unsigned int>(flags);
  file->f_op = fops;
  file->f_inode = ino;

  int ret = fops->open ? fops->open(ino, file) : 0;
  if (ret) {
    delete file;
    module_put(fops->owner);
    module_put(c->owner);
    f.error_ = ret;
    return f;
  }
  f.file_ = file;
  f.inode_ = ino;
  f.error_ = 0;
  return f;
}

File::File(File&& other) noexcept : file_(other.file_), inode_(other.inode_), error_(other.error_) {
  other.file_ = nullptr;
  other.inode_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    file_ = other.file_;
    inode_ = other.inode_;
    error_ = other.error_;
    other.file_ = nullptr;
    other.inode_ = nullptr;
  }
  return *this;
}

File::~File() {
  close();
}

long File::ioctl(unsigned int cmd, unsigned long arg) {
  if (!file_) return -EBADF;
  if (!file_->f_op->unlocked_ioctl) return -ENOTTY;
  return file_->f_op->unlocked_ioctl(file_, cmd, arg);
}

int File::close() {
  if (!file_) return -EBADF;
  const file_operations* fops = file_->f_op;
  cdev* c = inode_->i_cdev;
  int ret = fops->release ? fops->release(inode_, file_) : 0;
  delete file_;
  file_ = nullptr;
  module_put(fops->owner);
  module_put(c->owner);
  return ret;
}

void* File::private_data() const {
  return file_ ? file_->private_data : nullptr;
}

std::optional<NodeInfo> node(const std::string& name) {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  for (const Node& n : r.nodes)
    if (n.name == name)
      return NodeInfo{n.cls ? n.cls->name : "", n.devt, n.dev->parent != nullptr,
                      n.dev->driver_data};
  return std::nullopt;
}

std::vector<std::string> nodes() {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  std::vector<std::string> v;
  for (const Node& n : r.nodes) v.push_back(n.name);
  return v;
}

std::vector<ChrdevRegion> chrdev_regions() {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  std::vector<ChrdevRegion> v;
  for (const auto& [first, region] : r.regions) v.push_back(region);
  return v;
}

std::vector<std::string> classes() {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  std::vector<std::string> v;
  for (hk_class* c : r.classes) v.push_back(c->name);
  return v;
}

std::vector<dev_t> cdevs() {
  auto& r = reg();
  std::lock_guard lk(r.lock);
  std::vector<dev_t> v;
  for (cdev* c : r.cdevs) v.push_back(c->dev);
  return v;
}

}  // namespace hk
