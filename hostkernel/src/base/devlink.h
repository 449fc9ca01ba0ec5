// Device links as the test side reads them (base/devlink.cpp).
#pragma once

#include <vector>

struct device;

namespace hk::devlink {

struct Link {
  struct device* consumer;
  struct device* supplier;
  int refs;
};

std::vector<Link> all();
// core.c device_links_purge(), from device_del().
void purge(struct device* dev);

}  // namespace hk::devlink
