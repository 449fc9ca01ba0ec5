// Device links, as 5.10's drivers/base/core.c: stateless links only
// (device_link_add() with DL_FLAG_STATELESS, as phy-core.c makes them),
// counted per consumer and supplier, dropped by device_link_del() or
// device_link_remove(), purged with either device (device_links_purge()).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/devlink.h"
#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/device.h>
}

struct device_link {
  struct device* consumer;
  struct device* supplier;
  u32 flags;
  int refs;
};

namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::vector<device_link*>& links() {
  static std::vector<device_link*> l;
  return l;
}

const bool registered = [] {
  hk::register_live_counter("device links", [] {
    std::lock_guard g(lock());
    return links().size();
  });
  hk::on_reset([] {
    std::lock_guard g(lock());
    links().clear();  // what a previous test left belongs to memory that is gone
  });
  return true;
}();

// core.c __device_link_del(), with the lock held.
void link_del_locked(device_link* link) {
  dev_dbg(link->consumer, "Dropping the link to %s\n", dev_name(link->supplier));
  auto& l = links();
  l.erase(std::remove(l.begin(), l.end(), link), l.end());
  delete link;
}

// core.c device_link_put_kref(): only stateless links are dropped so.
void put_locked(device_link* link) {
  if (--link->refs == 0)
    link_del_locked(link);
}

// core.c device_is_dependent(): target is among dev's consumers, or
// theirs (the children of dev, which 5.10 also walks, are not tracked
// here).
bool is_dependent(struct device* dev, struct device* target) {
  if (dev == target)
    return true;
  for (device_link* l : links())
    if (l->supplier == dev && is_dependent(l->consumer, target))
      return true;
  return false;
}

}  // namespace

namespace hk::devlink {

std::vector<Link> all() {
  std::lock_guard g(lock());
  std::vector<Link> out;
  for (device_link* l : links())
    out.push_back({l->consumer, l->supplier, l->refs});
  return out;
}

// core.c device_links_purge(): every link of a device going away.
void purge(struct device* dev) {
  std::lock_guard g(lock());
  std::vector<device_link*> gone;
  for (device_link* l : links())
    if (l->consumer == dev || l->supplier == dev)
      gone.push_back(l);
  for (device_link* l : gone)
    link_del_locked(l);
}

}  // namespace hk::devlink

extern "C" {

// core.c device_link_add(): NULL for a missing or identical pair, or for a
// supplier that depends on the consumer; a link that exists already takes
// another reference; a new one is logged
// "Linked as a consumer to %s" (debug). It allocates with GFP_KERNEL.
// Managed links (without DL_FLAG_STATELESS) and runtime-PM links are not
// modelled: they fail the test.
struct device_link* device_link_add(struct device* consumer, struct device* supplier, u32 flags) {
  if (!consumer || !supplier || consumer == supplier)
    return nullptr;
  if (flags != DL_FLAG_STATELESS) {
    hk::kernel_fault(hk::format("device_link_add with flags %#x: only stateless links are modelled",
                                flags));
    return nullptr;
  }
  hk::check_may_sleep("device_link_add");
  std::lock_guard g(lock());
  for (device_link* l : links()) {
    if (l->consumer == consumer && l->supplier == supplier) {
      l->refs++;
      return l;
    }
  }
  // A supplier that depends on the consumer already would close a loop.
  if (is_dependent(consumer, supplier))
    return nullptr;
  auto* link = new device_link{consumer, supplier, flags, 1};
  links().push_back(link);
  dev_dbg(consumer, "Linked as a consumer to %s\n", dev_name(supplier));
  return link;
}

// core.c device_link_del().
void device_link_del(struct device_link* link) {
  std::lock_guard g(lock());
  if (std::find(links().begin(), links().end(), link) == links().end()) {
    hk::kernel_fault("device_link_del of a link that does not exist");
    return;
  }
  put_locked(link);
}

// core.c device_link_remove(): the consumer's link to the supplier, if any.
void device_link_remove(void* consumer, struct device* supplier) {
  if (WARN_ON(consumer == supplier))
    return;
  std::lock_guard g(lock());
  for (device_link* l : links()) {
    if (l->consumer == consumer && l->supplier == supplier) {
      put_locked(l);
      return;
    }
  }
}

}  // extern "C"
