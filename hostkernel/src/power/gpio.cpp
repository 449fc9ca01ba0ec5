// GPIO descriptors: lines a device tree names, with their levels.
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
#include <linux/regulator/consumer.h>
#include <linux/slab.h>
}

// Implements the kernel's GPIO consumer calls in memory, with each held line kept as a descriptor
// that tests can query. A get call finds the line in the device tree, refuses one already held,
// and sets its first direction and level; the put call drops the controller node and frees the
// descriptor. The stored level is the one on the pin, while the plain get and set calls work with
// the logical level, which is inverted for an active-low line. Each level driven on an output is
// also recorded as a power event with its logical value.
struct gpio_desc {
  struct device* dev;
  std::string id;  // the consumer's con_id
  struct device_node* controller;
  u32 line;
  bool active_low;
  bool output;
  int raw;  // level on the pin
};

namespace {

hk::power::Consumers<gpio_desc> gpios("gpios");

}  // namespace

namespace hk::power {

int gpio_value(const struct device* dev, const std::string& con_id) {
  // Gives the logical level: an active-low line with raw 0 reads 1. The -1 keeps a line that is
  // not held apart from both levels.
  return gpios.with(dev, con_id, -1, [](gpio_desc& g) { return g.raw ^ (int)g.active_low; });
}

int gpios_held(const struct device* dev) { return gpios.held(dev); }

}  // namespace hk::power

extern "C" {

static void gpio_record(struct gpio_desc* desc) {
  hk::note_power(hk::power::Event::Gpio, desc->dev, desc->id,
                 desc->raw ^ desc->active_low);
}

struct gpio_desc* gpiod_get_optional(struct device* dev, const char* con_id,
                                     enum gpiod_flags flags) {
  if (!dev->of_node) return nullptr;
  struct of_phandle_args args = {};
  std::string prop;
  bool found = false;
  for (const char* suffix : {"gpios", "gpio"}) {
    // For con_id "reset" this tries "reset-gpios", then "reset-gpio"; without a con_id it tries
    // plain "gpios" and "gpio".
    prop = con_id ? std::string(con_id) + "-" + suffix : suffix;
    if (of_find_property(dev->of_node, prop.c_str(), nullptr)) {
      found = true;
      break;
    }
  }
  // An absent property returns before the fault check, so an injected "gpio" fault cannot hit an
  // optional line the tree does not name.
  if (!found) return nullptr;
  // gpiolib.c gpiod_request_commit(): kstrdup_const(label, GFP_KERNEL) of
  // the consumer's label: it may sleep.
  hk::check_may_sleep("gpiod_get");
  if (int err = hk_fault("gpio"))
    return static_cast<struct gpio_desc*>(ERR_PTR(err));
  int ret = of_parse_phandle_with_args(dev->of_node, prop.c_str(), "#gpio-cells", 0, &args);
  if (ret) return static_cast<struct gpio_desc*>(ERR_PTR(ret));
  u32 line = args.args_count > 0 ? args.args[0] : 0;
  bool active_low = args.args_count > 1 && (args.args[1] & 1);
  // A line has one holder at a time, identified by controller node and line number, so a second
  // get fails even from the same device.
  if (gpios.any([&](gpio_desc& g) { return g.controller == args.np && g.line == line; })) {
    of_node_put(args.np);
    return static_cast<struct gpio_desc*>(ERR_PTR(-EBUSY));
  }
  auto* desc = new gpio_desc{dev, con_id ? con_id : "", args.np, line, active_low, false, 0};
  if (flags & GPIOD_FLAGS_BIT_DIR_SET) {
    desc->output = flags & GPIOD_FLAGS_BIT_DIR_OUT;
    // The flag holds a logical value. Asking for high on an active-low line gives 1 ^ 1, so the
    // pin starts at 0.
    if (desc->output) desc->raw = ((flags & GPIOD_FLAGS_BIT_DIR_VAL) ? 1 : 0) ^ active_low;
  }
  gpios.add(desc);
  if (desc->output) gpio_record(desc);
  return desc;
}

struct gpio_desc* gpiod_get(struct device* dev, const char* con_id,
                            enum gpiod_flags flags) {
  struct gpio_desc* desc = gpiod_get_optional(dev, con_id, flags);
  return desc ? desc : static_cast<struct gpio_desc*>(ERR_PTR(-ENOENT));
}

void gpiod_put(struct gpio_desc* desc) {
  if (IS_ERR_OR_NULL(desc)) return;
  // Drops the controller reference that the get call's parse took and the descriptor kept for its
  // whole life.
  of_node_put(desc->controller);
  gpios.remove(desc);
  delete desc;
}

struct gpio_desc* devm_gpiod_get_optional(struct device* dev,
                                          const char* con_id,
                                          enum gpiod_flags flags) {
  struct gpio_desc* desc = gpiod_get_optional(dev, con_id, flags);
  // Neither an error nor an absent line has anything to release, so no devres entry is made for
  // them.
  if (IS_ERR_OR_NULL(desc)) return desc;
  hk::devres_add(dev, "devm_gpiod_get " + desc->id, [desc] { gpiod_put(desc); }, desc);
  return desc;
}

struct gpio_desc* devm_gpiod_get(struct device* dev, const char* con_id,
                                 enum gpiod_flags flags) {
  struct gpio_desc* desc = devm_gpiod_get_optional(dev, con_id, flags);
  return desc ? desc : static_cast<struct gpio_desc*>(ERR_PTR(-ENOENT));
}

void devm_gpiod_put(struct device* dev, struct gpio_desc* desc) {
  hk::devres_release(dev, desc);
}

int gpiod_direction_input(struct gpio_desc* desc) {
  if (!desc) return 0;
  // The raw level stays as last driven, and the set calls are ignored until the line is an output
  // again.
  desc->output = false;
  return 0;
}

int gpiod_direction_output(struct gpio_desc* desc, int value) {
  if (!desc) return 0;
  desc->output = true;
  desc->raw = (value ? 1 : 0) ^ desc->active_low;
  gpio_record(desc);
  return 0;
}

int gpiod_get_raw_value(const struct gpio_desc* desc) {
  return desc ? desc->raw : 0;
}

int gpiod_get_value(const struct gpio_desc* desc) {
  return desc ? desc->raw ^ desc->active_low : 0;
}

int gpiod_get_value_cansleep(const struct gpio_desc* desc) {
  return gpiod_get_value(desc);
}

void gpiod_set_raw_value(struct gpio_desc* desc, int value) {
  if (!desc) return;
  // Setting an input does nothing, as on a real controller.
  if (!desc->output) return;
  desc->raw = value ? 1 : 0;
  // The event carries the logical level, so writing raw 0 to an active-low line records 1.
  gpio_record(desc);
}

void gpiod_set_value(struct gpio_desc* desc, int value) {
  if (!desc) return;
  // Converts logical to raw and leaves the input check and the event to the raw setter.
  gpiod_set_raw_value(desc, (value ? 1 : 0) ^ desc->active_low);
}

void gpiod_set_value_cansleep(struct gpio_desc* desc, int value) {
  gpiod_set_value(desc, value);
}

int gpiod_is_active_low(const struct gpio_desc* desc) {
  return desc && desc->active_low;
}

}  // extern "C"
