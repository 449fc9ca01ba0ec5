// The character-device registry (numbers, character devices, classes and
// device nodes), shared with the test side that opens the nodes.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

extern "C" {
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/device/class.h>
#include <linux/fs.h>
}

namespace hk::chardev {

struct Node {
  std::string name;
  hk_class* cls;
  dev_t devt;
  device* dev;
  inode ino;
};

struct Region {
  std::string name;
  dev_t first;
  unsigned int count;
};

struct Registry {
  std::mutex lock;
  std::map<dev_t, Region> regions;
  std::list<cdev*> cdevs;
  std::list<hk_class*> classes;
  std::list<Node> nodes;
};

Registry& reg();

// With the lock held: the character device serving a number, or nullptr.
cdev* cdev_for(Registry& r, dev_t devt);

}  // namespace hk::chardev
