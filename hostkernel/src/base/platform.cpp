// The platform bus.
#include <cstring>

#include "kernel/irq.h"
#include "of/irq_domain.h"
#include <mutex>

#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/io.h>
#include <linux/of_device.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
}

namespace {

// The rules are tried in the order override, device tree, id table, name. An override is final: if
// it differs from the driver's name the result is no match, even where a table would have fitted.
int platform_match(struct device* dev, struct device_driver* drv) {
  struct platform_device* pdev = to_platform_device(dev);
  struct platform_driver* pdrv = to_platform_driver(drv);
  if (pdev->driver_override)
    return !strcmp(pdev->driver_override, drv->name);
  if (drv->of_match_table && of_match_device(drv->of_match_table, dev))
    return 1;
  // A driver with an id table is judged by that table and not by its own name: when no entry fits,
  // the block ends in 0. An entry with an empty name marks the end of the table.
  if (pdrv->id_table) {
    for (const struct platform_device_id* id = pdrv->id_table; id->name[0]; id++) {
      if (!strcmp(pdev->name, id->name)) {
        // Remembers which entry matched, so that the driver can find its per-device data through
        // pdev->id_entry.
        pdev->id_entry = id;
        return 1;
      }
    }
    return 0;
  }
  return pdev->name && drv->name && !strcmp(pdev->name, drv->name);
}

// A driver without a probe callback binds successfully, since ret is then 0.
int platform_probe(struct device* dev) {
  struct platform_driver* drv = to_platform_driver(dev->driver);
  struct platform_device* pdev = to_platform_device(dev);
  int ret = drv->probe ? drv->probe(pdev) : 0;
  // Such a driver must not be probed again later, so a deferral is turned into the final error
  // -ENXIO.
  if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
    dev_warn(dev, "probe deferral not supported\n");
    ret = -ENXIO;
  }
  return ret;
}

// Whatever the callback returns, the bus gets 0: a driver cannot refuse its removal.
int platform_remove(struct device* dev) {
  struct platform_driver* drv = to_platform_driver(dev->driver);
  if (drv->remove) {
    int ret = drv->remove(to_platform_device(dev));
    if (ret)
      dev_warn(dev, "remove callback returned a non-zero value. This will be ignored.\n");
  }
  return 0;
}

// Keeps the device and the storage behind its name in one allocation. pdev must stay the first
// member, because platform_device_release casts the device's address back to the whole struct.
struct PlatformAlloc {
  struct platform_device pdev;
  std::string name;
};

void platform_device_release(struct device* dev) {
  struct platform_device* pdev = to_platform_device(dev);
  // Must come before the delete below, as pdev lies inside the memory freed there. The array has
  // to come from new[], as in platform_device_add_resources.
  delete[] pdev->resource;
  auto* pa = reinterpret_cast<PlatformAlloc*>(pdev);
  delete pa;
}

}  // namespace

extern "C" {

struct bus_type platform_bus_type = {
    .name = "platform",
    .match = platform_match,
    .probe = platform_probe,
    .remove = platform_remove,
    .shutdown = nullptr,
    .pm = nullptr,
};

// The bus must be set before driver_register, which takes nothing but the inner driver and learns
// from it where to look for devices.
int __platform_driver_register(struct platform_driver* drv, struct module* owner) {
  drv->driver.owner = owner;
  drv->driver.bus = &platform_bus_type;
  return driver_register(&drv->driver);
}

void platform_driver_unregister(struct platform_driver* drv) { driver_unregister(&drv->driver); }

struct resource* platform_get_resource(struct platform_device* dev, unsigned int type,
                                       unsigned int num) {
  for (u32 i = 0; i < dev->num_resources; i++) {
    struct resource* r = &dev->resource[i];
    // num counts down on resources of the wanted type alone, as the type test short-circuits. With
    // MEM, IRQ, MEM and a request for MEM number 1, the first MEM lowers num to 0, the IRQ leaves
    // it, and the third resource is returned.
    if (type == resource_type(r) && num-- == 0)
      return r;
  }
  return nullptr;
}

struct resource* platform_get_resource_byname(struct platform_device* dev, unsigned int type,
                                              const char* name) {
  for (u32 i = 0; i < dev->num_resources; i++) {
    struct resource* r = &dev->resource[i];
    if (type == resource_type(r) && r->name && !strcmp(r->name, name))
      return r;
  }
  return nullptr;
}

// The lookup is not tested here: for a missing resource devm_ioremap_resource receives null and
// decides the result.
void __iomem* devm_platform_ioremap_resource(struct platform_device* pdev, unsigned int index) {
  struct resource* res = platform_get_resource(pdev, IORESOURCE_MEM, index);
  return devm_ioremap_resource(&pdev->dev, res);
}

// 5.10's drivers/base/platform.c platform_get_irq_optional(): the device
// tree's interrupts first, then the IRQ resources; -ENXIO when neither has
// this entry. A controller without its domain yet makes of_irq_get
// -EPROBE_DEFER (drivers/of/irq.c), which is passed through as it is.
int platform_get_irq_optional(struct platform_device* dev, unsigned int num) {
  if (dev->dev.of_node) {
    int irq = hk::irqs::of_irq_get(dev->dev.of_node, (int)num);
    if (irq > 0 && hk::irqdomain::parent_absent(dev->dev.of_node)) return -EPROBE_DEFER;
    // Other results, zero included, are not final and fall through to the IRQ resources.
    if (irq > 0 || irq == -EPROBE_DEFER) return irq;
  }
  struct resource* r = platform_get_resource(dev, IORESOURCE_IRQ, num);
  if (!r)
    return -ENXIO;
  return (int)r->start;
}

int platform_get_irq(struct platform_device* dev, unsigned int num) {
  int ret = platform_get_irq_optional(dev, num);
  // A deferral stays silent because the probe is expected to be tried again.
  if (ret < 0 && ret != -EPROBE_DEFER)
    dev_err(&dev->dev, "IRQ index %u not found\n", num);
  return ret;
}

int platform_irq_count(struct platform_device* dev) {
  int n = 0;
  while (platform_get_irq_optional(dev, n) >= 0)
    n++;
  return n;
}

// Copies the name into the allocation, so the caller's string need not outlive the call. Once
// device_initialize has run, the device is reference counted and must be given up with
// platform_device_put, not deleted.
struct platform_device* platform_device_alloc(const char* name, int id) {
  auto* pa = new PlatformAlloc{};
  pa->name = name;
  pa->pdev.name = pa->name.c_str();
  pa->pdev.id = id;
  device_initialize(&pa->pdev.dev);
  pa->pdev.dev.release = platform_device_release;
  // struct device holds pointers to its DMA settings; they point into the same allocation and so
  // live as long as the device.
  pa->pdev.dev.dma_mask = &pa->pdev.platform_dma_mask;
  pa->pdev.dev.dma_parms = &pa->pdev.dma_parms;
  return &pa->pdev;
}

// Copies the entries, so the caller keeps its own array. A second call replaces the earlier set.
int platform_device_add_resources(struct platform_device* pdev, const struct resource* res,
                                  unsigned int num) {
  delete[] pdev->resource;
  pdev->resource = new struct resource[num]();
  for (unsigned i = 0; i < num; i++)
    pdev->resource[i] = res[i];
  pdev->num_resources = num;
  return 0;
}

int platform_device_add(struct platform_device* pdev) {
  pdev->dev.bus = &platform_bus_type;
  // A name set beforehand is kept. Otherwise a device "uart" becomes "uart" with id -1 and
  // "uart.2" with id 2.
  if (!dev_name(&pdev->dev)) {
    if (pdev->id == -1)
      dev_set_name(&pdev->dev, "%s", pdev->name);
    else
      dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
  }
  return device_add(&pdev->dev);
}

void platform_device_del(struct platform_device* pdev) { device_del(&pdev->dev); }

void platform_device_put(struct platform_device* pdev) { put_device(&pdev->dev); }

// The device is taken off the bus before the reference is dropped, since the put may free it.
void platform_device_unregister(struct platform_device* pdev) {
  platform_device_del(pdev);
  platform_device_put(pdev);
}

const struct of_device_id* of_match_device(const struct of_device_id* matches,
                                           const struct device* dev) {
  if (!matches || !dev->of_node)
    return nullptr;
  return of_match_node(matches, dev->of_node);
}

// Uses the table of the bound driver, so an unbound device gives null. An entry that matches but
// has no data gives null as well.
const void* of_device_get_match_data(const struct device* dev) {
  if (!dev->driver)
    return nullptr;
  const struct of_device_id* m = of_match_device(dev->driver->of_match_table, dev);
  return m ? m->data : nullptr;
}

}  // extern "C"

