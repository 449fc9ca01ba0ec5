// Regulators: consumers of the supplies a device tree names.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "providers.h"

extern "C" {
#include <linux/clk.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/gpio/consumer.h>
#include <linux/of.h>
#include <linux/printk.h>
#include <linux/regulator/consumer.h>
#include <linux/slab.h>
}

struct regulator {
  struct device* dev;
  std::string id;
  int enable_count = 0;
  bool dummy = false;
};

namespace {

hk::power::Consumers<regulator> regulators("regulators");

}  // namespace

namespace hk::power {

bool supply_enabled(const struct device* dev, const std::string& id) {
  return regulators.with(dev, id, false, [](regulator& r) { return r.enable_count > 0; });
}

int regulators_held(const struct device* dev) { return regulators.held(dev); }

}  // namespace hk::power

extern "C" {

struct regulator* regulator_get(struct device* dev, const char* id) {
  if (!dev || !id) return static_cast<struct regulator*>(ERR_PTR(-EINVAL));
  // core.c _regulator_get(): the list mutex, create_regulator()'s
  // kzalloc(GFP_KERNEL): it may sleep.
  hk::check_may_sleep("regulator_get");
  if (int err = hk_fault("regulator"))
    return static_cast<struct regulator*>(ERR_PTR(err));
  std::string prop = std::string(id) + "-supply";
  struct device_node* supply = dev->of_node ? of_parse_phandle(dev->of_node, prop.c_str(), 0) : nullptr;
  auto* r = new regulator{dev, id};
  if (supply) {
    of_node_put(supply);
  } else {
    r->dummy = true;
    dev_warn(dev, "supply %s not found, using dummy regulator\n", id);
  }
  regulators.add(r);
  return r;
}

void regulator_put(struct regulator* r) {
  if (IS_ERR_OR_NULL(r)) return;
  WARN_ON(r->enable_count);
  regulators.remove(r);
  delete r;
}

struct regulator* devm_regulator_get(struct device* dev, const char* id) {
  struct regulator* r = regulator_get(dev, id);
  if (IS_ERR(r)) return r;
  hk::devres_add(dev, std::string("devm_regulator_get ") + id, [r] { regulator_put(r); }, r);
  return r;
}

struct regulator* devm_regulator_get_optional(struct device* dev,
                                              const char* id) {
  std::string prop = std::string(id) + "-supply";
  if (!dev->of_node || !of_find_property(dev->of_node, prop.c_str(), nullptr))
    return static_cast<struct regulator*>(ERR_PTR(-ENODEV));
  return devm_regulator_get(dev, id);
}

int regulator_enable(struct regulator* r) {
  // core.c regulator_enable(): regulator_lock_dependent(), a ww-mutex.
  hk::check_may_sleep("regulator_enable");
  if (int err = hk_fault("regulator_enable")) return err;
  r->enable_count++;
  hk::note_power(hk::power::Event::SupplyOn, r->dev, r->id);
  return 0;
}

int regulator_disable(struct regulator* r) {
  if (WARN_ON(r->enable_count <= 0)) return -EIO;
  r->enable_count--;
  hk::note_power(hk::power::Event::SupplyOff, r->dev, r->id);
  return 0;
}

int regulator_is_enabled(struct regulator* r) { return r->enable_count > 0; }

int devm_regulator_bulk_get(struct device* dev, int num,
                            struct regulator_bulk_data* consumers) {
  for (int i = 0; i < num; i++) {
    consumers[i].consumer = devm_regulator_get(dev, consumers[i].supply);
    if (IS_ERR(consumers[i].consumer)) {
      int ret = static_cast<int>(PTR_ERR(consumers[i].consumer));
      consumers[i].consumer = nullptr;
      return ret;
    }
  }
  return 0;
}

// As 5.10's regulator/core.c regulator_bulk_enable(): every consumer is
// enabled (5.10 does it asynchronously, so the order is not guaranteed;
// here it is the array's), each result kept in ->ret. If any failed, the
// first failure in array order is returned, each failed consumer is logged
// ("Failed to enable <supply>: <%pe>") and every other one is disabled.
int regulator_bulk_enable(int num, struct regulator_bulk_data* consumers) {
  for (int i = 0; i < num; i++)
    consumers[i].ret = regulator_enable(consumers[i].consumer);
  int ret = 0;
  for (int i = 0; i < num && !ret; i++)
    ret = consumers[i].ret;
  if (!ret)
    return 0;
  for (int i = 0; i < num; i++) {
    if (consumers[i].ret < 0)
      pr_err("Failed to enable %s: %pe\n", consumers[i].supply, ERR_PTR(consumers[i].ret));
    else
      regulator_disable(consumers[i].consumer);
  }
  return ret;
}

int regulator_bulk_disable(int num, struct regulator_bulk_data* consumers) {
  for (int i = num - 1; i >= 0; i--) regulator_disable(consumers[i].consumer);
  return 0;
}

}  // extern "C"
