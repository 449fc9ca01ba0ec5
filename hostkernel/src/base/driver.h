// The driver core's records of devices, shared with the test side that
// looks at them (testing/src/devices.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <linux/device.h>
}

struct device_private {
  struct Devres {
    std::string what;
    std::function<void()> release;
    const void* id;
    void (*action)(void*);
    void* data;
  };
  std::vector<Devres> devres;
  int refs = 1;
  bool added = false;
  bool deferred = false;
  bool bound = false;
  int probe_result = 0;
  char* name = nullptr;  // dev_set_name's copy
};

struct driver_private {
  bool registered = false;
};

namespace hk {

// Every device added and not deleted, in the order they were added.
std::vector<struct device*>& all_devices();
// Every managed-resource release, as "<device>: <what>".
std::vector<std::string>& release_log();

}  // namespace hk
