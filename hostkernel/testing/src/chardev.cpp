// Character devices from the test's side: opening nodes as open(2) would,
// and what is registered.
#include <hk/chardev.h>

#include <fcntl.h>

#include <functional>

#include "base/chardev.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/module.h>
}

namespace hk {

using chardev::Node;
using chardev::reg;

// Opens a registered character node by name and hands the open to a File, which closes it when
// destroyed or assigned over. An open holds two module references, one on the cdev's owner and one
// on the file operations' owner, and File::close() returns both after release has run. The
// registry lock covers the lookup and the listing functions below, while the driver's open, ioctl
// and release run without it.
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
    c = chardev::cdev_for(r, node->devt);
    // The reference is taken while the lock is still held. A node with no cdev behind its number
    // and a module that refuses the reference both give -ENXIO.
    if (!c || !try_module_get(c->owner)) {
      f.error_ = -ENXIO;
      return f;
    }
    fops = c->ops;
    ino = &node->ino;
    // close() finds the cdev, and so the owner to release, through this pointer.
    ino->i_cdev = c;
  }
  if (!try_module_get(fops->owner)) {
    module_put(c->owner);
    f.error_ = -ENXIO;
    return f;
  }

  auto* file = new ::file();
  // As 5.10's include/linux/fs.h OPEN_FMODE(), which fs/file_table.c
  // __alloc_file() gives the new file: (flags + 1) & O_ACCMODE, so access
  // mode 3 (O_ACCMODE, the ioctl-only open) gets neither FMODE_READ nor
  // FMODE_WRITE.
  file->f_mode = static_cast<fmode_t>((static_cast<unsigned>(flags) + 1) & O_ACCMODE);
  // With these values O_RDONLY (0) gives 1, read; O_WRONLY (1) gives 2, write; O_RDWR (2) gives 3,
  // both.
  static_assert(FMODE_READ == 1 && FMODE_WRITE == 2, "OPEN_FMODE relies on these values");
  file->f_flags = static_cast<unsigned int>(flags);
  file->f_op = fops;
  file->f_inode = ino;

  // An absent open callback counts as success. After a failing one, release is not called and both
  // references go back here.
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

// The source is emptied so that one File alone closes the file and drops its references.
File::File(File&& other) noexcept : file_(other.file_), inode_(other.inode_), error_(other.error_) {
  other.file_ = nullptr;
  other.inode_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  // Without this test, self-assignment would close the file it is meant to keep.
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
  // Both pointers are read before the file is deleted, because the module_put calls need them
  // afterwards. The file is gone even if release returns an error.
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
  // A node without a class reports an empty class name.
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
  for (const auto& [first, region] : r.regions)
    v.push_back(ChrdevRegion{region.name, region.first, region.count});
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
