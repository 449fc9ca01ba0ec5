// Character devices from the test's side: opening the nodes that drivers
// create with device_create, as open(2) on /dev/NAME would, from any thread;
// and what is registered (device numbers, classes, character devices,
// nodes), so tests can check start-up and its unwinding.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

struct file;
struct inode;

namespace hk {

// An open file of a character device. Closing (close() or destruction)
// runs the driver's release, as the last close of a file does.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // 0 when the open succeeded, else its negative errno.
  int error() const { return error_; }
  bool is_open() const { return file_ != nullptr; }
  // The driver's unlocked_ioctl (-ENOTTY without one).
  long ioctl(unsigned int cmd, unsigned long arg);
  // Runs release; its result. -EBADF when not open.
  int close();
  void* private_data() const;

 private:
  friend File open_node(const std::string& name, int flags);
  struct file* file_ = nullptr;
  struct inode* inode_ = nullptr;
  int error_ = -EBADF;
};

// Opens /dev/NAME with open(2) flags (O_RDONLY, O_WRONLY, O_RDWR,
// O_NONBLOCK, ...). -ENOENT when no such node exists, -ENXIO when no
// character device serves its number.
File open_node(const std::string& name, int flags);

struct NodeInfo {
  std::string class_name;
  dev_t devt;
  bool has_parent;
  void* drvdata;
};

std::optional<NodeInfo> node(const std::string& name);
std::vector<std::string> nodes();

struct ChrdevRegion {
  std::string name;
  dev_t first;
  unsigned int count;
};
std::vector<ChrdevRegion> chrdev_regions();
std::vector<std::string> classes();
// Character devices added and not deleted: their first device numbers.
std::vector<dev_t> cdevs();

}  // namespace hk
