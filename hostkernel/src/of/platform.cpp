// Platform devices made from device-tree nodes, as the kernel populates
// them at boot: the root's children and those of simple buses.
#include <cstdio>
#include <cstring>

#include "of.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_device.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
}

namespace hk {

namespace {

std::string make_bus_id(device_node* np) {
  // As the kernel names devices made from the tree: the unit address and
  // node name when the node has a register range, else node names up to
  // the first ancestor that has one.
  std::string name;
  for (device_node* n = np; n->parent; n = n->parent) {
    int na = of_n_addr_cells(n);
    const property* reg = of_find_property(n, "reg", nullptr);
    if (reg && reg->length >= na * 4) {
      uint64_t addr = 0;
      auto* v = static_cast<const unsigned char*>(reg->value);
      for (int i = 0; i < na * 4; i++)
        addr = (addr << 8) | v[i];
      char buf[32];
      snprintf(buf, sizeof(buf), "%llx.", (unsigned long long)addr);
      return buf + std::string(n->name) + (name.empty() ? "" : ":" + name);
    }
    name = name.empty() ? std::string(n->full_name) : std::string(n->full_name) + ":" + name;
  }
  return name;
}

struct OfDevice {
  struct platform_device pdev;
  std::vector<struct resource> res;
};

void of_device_release(struct device* dev) {
  auto* od = reinterpret_cast<OfDevice*>(to_platform_device(dev));
  of_node_put(dev->of_node);
  delete od;
}

platform_device* make_device(of::Tree& t, device_node* np) {
  auto* od = new OfDevice{};
  struct platform_device* pdev = &od->pdev;
  pdev->name = "";
  pdev->id = -1;
  device_initialize(&pdev->dev);
  pdev->dev.release = of_device_release;
  pdev->dev.of_node = of_node_get(np);
  pdev->dev.fwnode = &np->fwnode;
  pdev->platform_dma_mask = 0xffffffffull;
  pdev->dev.dma_mask = &pdev->platform_dma_mask;
  pdev->dev.coherent_dma_mask = 0xffffffffull;
  pdev->dev.dma_parms = &pdev->dma_parms;
  struct resource r;
  for (int i = 0; of_address_to_resource(np, i, &r) == 0; i++)
    od->res.push_back(r);
  pdev->num_resources = od->res.size();
  pdev->resource = od->res.data();
  dev_set_name(&pdev->dev, "%s", make_bus_id(np).c_str());
  pdev->dev.bus = &platform_bus_type;
  t.devices.push_back({np, pdev});
  device_add(&pdev->dev);
  return pdev;
}

bool is_bus(const device_node* np) {
  return of_device_is_compatible(np, "simple-bus") || of_device_is_compatible(np, "simple-mfd");
}

void populate_children(of::Tree& t, device_node* parent, std::vector<platform_device*>& out) {
  for (device_node* c = parent->child; c; c = c->sibling) {
    if (!of_find_property(c, "compatible", nullptr) || !of_device_is_available(c))
      continue;
    out.push_back(make_device(t, c));
    if (is_bus(c))
      populate_children(t, c, out);
  }
}

}  // namespace

namespace of {

std::vector<platform_device*> populate(Tree* t) {
  std::vector<platform_device*> out;
  populate_children(*t, t->root, out);
  return out;
}

void depopulate(Tree* t) {
  // Last made first, as the kernel tears down children before parents.
  while (!t->devices.empty()) {
    auto m = t->devices.back();
    t->devices.pop_back();
    platform_device_unregister(m.pdev);
  }
}

platform_device* device(Tree* t, const std::string& path) {
  for (auto& m : t->devices)
    if (node_path(m.np) == path)
      return m.pdev;
  return nullptr;
}

}  // namespace of

}  // namespace hk

extern "C" {

struct platform_device* of_find_device_by_node(struct device_node* np) {
  for (auto* t : hk::of::trees())
    for (auto& m : t->devices)
      if (m.np == np) {
        get_device(&m.pdev->dev);
        return m.pdev;
      }
  return nullptr;
}

}  // extern "C"
