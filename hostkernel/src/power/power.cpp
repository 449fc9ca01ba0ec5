// Regulators, GPIO descriptors and clocks of the host kernel layer, and the
// event list they share.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hk/time.h"
#include "hk/fault.h"
#include "hk/devices.h"
#include "hk/live.h"
#include "internal.h"
#include "hk/power.h"

extern "C" {
#include <linux/clk.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/gpio/consumer.h>
#include <linux/ktime.h>
#include <linux/of.h>
#include <linux/regulator/consumer.h>
#include <linux/slab.h>
}

// Implements the kernel's regulator, GPIO and clock consumer calls in memory and lets tests see
// what a driver did with them. A get call looks the resource up in the device tree and puts a
// consumer object on a list; the put call takes it off and frees it, and the devm_ forms leave
// that put to devres. Enabling, disabling or driving a line changes the object and appends an
// event to one shared list. A single mutex guards the lists, and record_power_event() takes it
// itself, so no caller may hold it at that point.
struct regulator {
  struct device* dev;
  std::string id;
  // Enables not yet undone by this consumer; other consumers of the same supply count for
  // themselves.
  int enable_count = 0;
  bool dummy = false;
};

struct gpio_desc {
  struct device* dev;
  std::string con_id;
  // Holds a node reference from the get call until gpiod_put(). Together with the line number it
  // identifies the line.
  struct device_node* controller;
  u32 line;
  bool active_low;
  bool output;
  // The logical level is this value XOR active_low, so an active-low line at raw 0 is logically 1.
  int raw;  // level on the pin
};

// A consumer's clock; the rate comes from the provider node's
// "clock-frequency".
struct clk {
  struct device* dev;
  std::string id;
  // Private to this consumer: clk_set_rate() does not change what other consumers of the provider
  // read.
  unsigned long rate;
  int prepare_count = 0;
  int enable_count = 0;
};

namespace {

// Not recursive, so code holding it must not call record_power_event() or the query functions
// below, which lock it again.
std::mutex lock;
std::vector<hk::PowerEvent> events;
std::vector<regulator*> regulators;
std::vector<gpio_desc*> gpios;
std::vector<clk*> clocks;

// A null device or a device without a name gives an empty string, so an event can be recorded for
// either.
std::string name_of(const struct device* dev) {
  return dev ? dev_name(dev) ? dev_name(dev) : "" : "";
}

template <typename T>
void forget(std::vector<T*>& list, T* item) {
  // Removes the pointer only. The caller holds the lock and deletes the object afterwards.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Held regulators, GPIOs and clocks count as live kernel resources; the
// event list starts empty for every test.
const bool counters_registered = [] {
  // Only the events are cleared on a reset. Consumers still held stay on their lists and keep
  // counting as live.
  hk::on_reset([] {
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
  });
  hk::register_live_counter("regulators", [] {
    std::lock_guard<std::mutex> guard(lock);
    return regulators.size();
  });
  hk::register_live_counter("gpios", [] {
    std::lock_guard<std::mutex> guard(lock);
    return gpios.size();
  });
  hk::register_live_counter("clocks", [] {
    std::lock_guard<std::mutex> guard(lock);
    return clocks.size();
  });
  return true;
}();

}  // namespace

namespace hk {

const std::vector<PowerEvent>& power_events() { return events; }

void clear_power_events() {
  std::lock_guard<std::mutex> guard(lock);
  events.clear();
}

// Besides the time, an event stores how many sleeps the clock had logged by then. Two events with
// counts 3 and 4 therefore have one logged sleep between them, which lets a test check a power-up
// delay.
void record_power_event(PowerEvent::Kind kind, const struct device* dev,
                        const std::string& name, int value) {
  std::lock_guard<std::mutex> guard(lock);
  events.push_back(PowerEvent{kind, name_of(dev), name, value, ktime_get(),
                              hk::clock().sleeps().size()});
}

// Returns the logical levels driven since the events were last cleared, oldest first. Devices are
// matched by name, not by pointer, and repeated writes of the same level each appear.
std::vector<int> gpio_history(const std::string& device,
                              const std::string& con_id) {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int> values;
  for (const auto& e : events)
    if (e.kind == PowerEvent::Kind::Gpio && e.device == device && e.name == con_id)
      values.push_back(e.value);
  return values;
}

// False means either that the supply is held but off or that the device does not hold it at all.
bool supply_enabled(const struct device* dev, const std::string& id) {
  std::lock_guard<std::mutex> guard(lock);
  for (auto* r : regulators)
    if (r->dev == dev && r->id == id) return r->enable_count > 0;
  return false;
}

// Gives the logical level, or -1 for a line that is not held, so a test can tell "low" from "not
// requested".
int gpio_value(const struct device* dev, const std::string& con_id) {
  std::lock_guard<std::mutex> guard(lock);
  for (auto* g : gpios)
    if (g->dev == dev && g->con_id == con_id) return g->raw ^ g->active_low;
  return -1;
}

bool clock_enabled(const struct device* dev, const std::string& id) {
  std::lock_guard<std::mutex> guard(lock);
  for (auto* c : clocks)
    if (c->dev == dev && c->id == id) return c->enable_count > 0;
  return false;
}

int power_resources_held(const struct device* dev) {
  std::lock_guard<std::mutex> guard(lock);
  int n = 0;
  // Each comparison adds 0 or 1, so a device holding two supplies, one GPIO and one clock gives 4.
  for (auto* r : regulators) n += r->dev == dev;
  for (auto* g : gpios) n += g->dev == dev;
  for (auto* c : clocks) n += c->dev == dev;
  return n;
}

}  // namespace hk

using hk::PowerEvent;

/* Regulators. */

extern "C" {

struct regulator* regulator_get(struct device* dev, const char* id) {
  if (!dev || !id) return static_cast<struct regulator*>(ERR_PTR(-EINVAL));
  // Checked before anything is looked up or allocated, so an injected failure has nothing to undo.
  if (int err = hk::faults().check("regulator"))
    return static_cast<struct regulator*>(ERR_PTR(err));
  // The id "vdd" is looked up as the property "vdd-supply".
  std::string prop = std::string(id) + "-supply";
  struct device_node* supply = dev->of_node ? of_parse_phandle(dev->of_node, prop.c_str(), 0) : nullptr;
  auto* r = new regulator{dev, id};
  if (supply) {
    // The node only proves that the supply exists; nothing from it is kept, so its reference goes
    // at once.
    of_node_put(supply);
  } else {
    // A supply missing from the tree is not an error: the caller gets a working consumer that
    // counts and records like a real one.
    r->dummy = true;
    dev_warn(dev, "supply %s not found, using dummy regulator\n", id);
  }
  std::lock_guard<std::mutex> guard(lock);
  regulators.push_back(r);
  return r;
}

void regulator_put(struct regulator* r) {
  if (IS_ERR_OR_NULL(r)) return;
  // A supply still enabled only triggers a warning. It is freed all the same, without a SupplyOff
  // event.
  WARN_ON(r->enable_count);
  std::lock_guard<std::mutex> guard(lock);
  forget(regulators, r);
  delete r;
}

struct regulator* devm_regulator_get(struct device* dev, const char* id) {
  struct regulator* r = regulator_get(dev, id);
  if (IS_ERR(r)) return r;
  // The consumer pointer is passed along with the release action, which runs regulator_put() on
  // it.
  hk::devres_add(dev, std::string("devm_regulator_get ") + id, [r] { regulator_put(r); }, r);
  return r;
}

struct regulator* devm_regulator_get_optional(struct device* dev,
                                              const char* id) {
  std::string prop = std::string(id) + "-supply";
  // The property is checked first because regulator_get() would hand out a dummy for a missing
  // supply, and the caller could not see that it is absent.
  if (!dev->of_node || !of_find_property(dev->of_node, prop.c_str(), nullptr))
    return static_cast<struct regulator*>(ERR_PTR(-ENODEV));
  return devm_regulator_get(dev, id);
}

int regulator_enable(struct regulator* r) {
  // A failed enable changes no count and records no event, so it must not be paired with a
  // disable.
  if (int err = hk::faults().check("regulator_enable")) return err;
  r->enable_count++;
  // Recorded on every enable, not only on the change from off to on: two enables give two events
  // and need two disables.
  hk::record_power_event(PowerEvent::Kind::SupplyOn, r->dev, r->id);
  return 0;
}

int regulator_disable(struct regulator* r) {
  // A disable without a matching enable warns and fails before the count could go below zero.
  if (WARN_ON(r->enable_count <= 0)) return -EIO;
  r->enable_count--;
  hk::record_power_event(PowerEvent::Kind::SupplyOff, r->dev, r->id);
  return 0;
}

int regulator_is_enabled(struct regulator* r) { return r->enable_count > 0; }

int devm_regulator_bulk_get(struct device* dev, int num,
                            struct regulator_bulk_data* consumers) {
  for (int i = 0; i < num; i++) {
    consumers[i].consumer = devm_regulator_get(dev, consumers[i].supply);
    if (IS_ERR(consumers[i].consumer)) {
      int ret = static_cast<int>(PTR_ERR(consumers[i].consumer));
      // Replaces the error pointer in the failed entry. Supplies obtained earlier in the loop stay
      // held until devres releases them.
      consumers[i].consumer = nullptr;
      return ret;
    }
  }
  return 0;
}

// Enables in array order and undoes everything on failure: if entry 2 fails, entries 1 and 0 are
// disabled in that order, and the failed entry is left alone.
int regulator_bulk_enable(int num, struct regulator_bulk_data* consumers) {
  for (int i = 0; i < num; i++) {
    int ret = regulator_enable(consumers[i].consumer);
    if (ret) {
      while (--i >= 0) regulator_disable(consumers[i].consumer);
      return ret;
    }
  }
  return 0;
}

int regulator_bulk_disable(int num, struct regulator_bulk_data* consumers) {
  // Goes backwards so that supplies turn off in the reverse of the order in which
  // regulator_bulk_enable() turned them on.
  for (int i = num - 1; i >= 0; i--) regulator_disable(consumers[i].consumer);
  return 0;
}

/* GPIO descriptors. */

static void gpio_record(struct gpio_desc* desc) {
  // Takes the lock inside, so callers release it first. The value stored is the logical level.
  hk::record_power_event(PowerEvent::Kind::Gpio, desc->dev, desc->con_id,
                         desc->raw ^ desc->active_low);
}

struct gpio_desc* gpiod_get_optional(struct device* dev, const char* con_id,
                                     enum gpiod_flags flags) {
  if (!dev->of_node) return nullptr;
  struct of_phandle_args args = {};
  std::string prop;
  bool found = false;
  for (const char* suffix : {"gpios", "gpio"}) {
    // For con_id "reset" this tries "reset-gpios" before "reset-gpio"; a null con_id tries the
    // bare suffixes.
    prop = con_id ? std::string(con_id) + "-" + suffix : suffix;
    if (of_find_property(dev->of_node, prop.c_str(), nullptr)) {
      found = true;
      break;
    }
  }
  // nullptr means the tree names no such line. The other GPIO calls accept it and do nothing, so
  // drivers need no check of their own.
  if (!found) return nullptr;
  if (int err = hk::faults().check("gpio"))
    return static_cast<struct gpio_desc*>(ERR_PTR(err));
  int ret = of_parse_phandle_with_args(dev->of_node, prop.c_str(), "#gpio-cells", 0, &args);
  if (ret) return static_cast<struct gpio_desc*>(ERR_PTR(ret));
  u32 line = args.args_count > 0 ? args.args[0] : 0;
  // Bit 0 of the second cell means active low; with only one cell the line is active high.
  bool active_low = args.args_count > 1 && (args.args[1] & 1);
  {
    std::lock_guard<std::mutex> guard(lock);
    for (auto* g : gpios) {
      if (g->controller == args.np && g->line == line) {
        // The parse took a reference on the controller that no descriptor will own, so it is
        // dropped before reporting the line as busy.
        of_node_put(args.np);
        return static_cast<struct gpio_desc*>(ERR_PTR(-EBUSY));
      }
    }
  }
  // The descriptor takes over the controller reference. Without direction flags it starts as an
  // input with raw level 0, which an active-low line reads as logical 1.
  auto* desc = new gpio_desc{dev, con_id ? con_id : "", args.np, line, active_low, false, 0};
  if (flags & GPIOD_FLAGS_BIT_DIR_SET) {
    desc->output = flags & GPIOD_FLAGS_BIT_DIR_OUT;
    // The flag's value is logical: high on an active-low line gives 1 ^ 1, so the pin starts at 0.
    if (desc->output) desc->raw = ((flags & GPIOD_FLAGS_BIT_DIR_VAL) ? 1 : 0) ^ active_low;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    gpios.push_back(desc);
  }
  // Runs after the block above has released the lock. The starting level of an output thus becomes
  // the first entry in its history.
  if (desc->output) gpio_record(desc);
  return desc;
}

struct gpio_desc* gpiod_get(struct device* dev, const char* con_id,
                            enum gpiod_flags flags) {
  struct gpio_desc* desc = gpiod_get_optional(dev, con_id, flags);
  // Here a missing line is an error, unlike in the optional form. Other errors pass through
  // unchanged.
  return desc ? desc : static_cast<struct gpio_desc*>(ERR_PTR(-ENOENT));
}

void gpiod_put(struct gpio_desc* desc) {
  if (IS_ERR_OR_NULL(desc)) return;
  of_node_put(desc->controller);
  std::lock_guard<std::mutex> guard(lock);
  forget(gpios, desc);
  delete desc;
}

struct gpio_desc* devm_gpiod_get_optional(struct device* dev,
                                          const char* con_id,
                                          enum gpiod_flags flags) {
  struct gpio_desc* desc = gpiod_get_optional(dev, con_id, flags);
  if (IS_ERR_OR_NULL(desc)) return desc;
  hk::devres_add(dev, "devm_gpiod_get " + desc->con_id, [desc] { gpiod_put(desc); }, desc);
  return desc;
}

struct gpio_desc* devm_gpiod_get(struct device* dev, const char* con_id,
                                 enum gpiod_flags flags) {
  struct gpio_desc* desc = devm_gpiod_get_optional(dev, con_id, flags);
  return desc ? desc : static_cast<struct gpio_desc*>(ERR_PTR(-ENOENT));
}

void devm_gpiod_put(struct device* dev, struct gpio_desc* desc) {
  // Uses the descriptor pointer that devm_gpiod_get_optional() registered, so it suits only
  // descriptors obtained through the devm_ calls.
  hk::devres_release(dev, desc);
}

int gpiod_direction_input(struct gpio_desc* desc) {
  if (!desc) return 0;
  // The raw level is kept, and nothing is recorded because no level is driven.
  desc->output = false;
  return 0;
}

int gpiod_direction_output(struct gpio_desc* desc, int value) {
  if (!desc) return 0;
  desc->output = true;
  // The value is logical: 1 on an active-low line drives the pin to 0. Direction and level change
  // together.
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
  // Although the caller gave a raw level, the event holds the logical one: raw 0 on an active-low
  // line records 1.
  gpio_record(desc);
}

void gpiod_set_value(struct gpio_desc* desc, int value) {
  if (!desc) return;
  // Only translates logical to raw; the raw setter ignores inputs and records the event.
  gpiod_set_raw_value(desc, (value ? 1 : 0) ^ desc->active_low);
}

void gpiod_set_value_cansleep(struct gpio_desc* desc, int value) {
  gpiod_set_value(desc, value);
}

int gpiod_is_active_low(const struct gpio_desc* desc) {
  return desc && desc->active_low;
}

/* Clocks. */

struct clk* clk_get(struct device* dev, const char* id) {
  struct device_node* np = dev ? dev->of_node : nullptr;
  if (!np) return static_cast<struct clk*>(ERR_PTR(-ENOENT));
  int index = 0;
  if (id) {
    // The index of the name in "clock-names" picks the entry in "clocks", so the two properties
    // must list clocks in the same order.
    index = of_property_match_string(np, "clock-names", id);
    if (index < 0) return static_cast<struct clk*>(ERR_PTR(-ENOENT));
  }
  struct of_phandle_args args = {};
  if (of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, &args))
    return static_cast<struct clk*>(ERR_PTR(-ENOENT));
  if (int err = hk::faults().check("clk")) {
    // The provider node is already referenced at this point, so this path has to release it too.
    of_node_put(args.np);
    return static_cast<struct clk*>(ERR_PTR(err));
  }
  // Stays 0 when the provider has no "clock-frequency".
  u32 rate = 0;
  of_property_read_u32(args.np, "clock-frequency", &rate);
  of_node_put(args.np);
  auto* c = new clk{dev, id ? id : "", rate};
  std::lock_guard<std::mutex> guard(lock);
  clocks.push_back(c);
  return c;
}

void clk_put(struct clk* c) {
  if (IS_ERR_OR_NULL(c)) return;
  // Unbalanced counts warn, but the clock is still taken off the list and freed.
  WARN_ON(c->enable_count || c->prepare_count);
  std::lock_guard<std::mutex> guard(lock);
  forget(clocks, c);
  delete c;
}

struct clk* devm_clk_get(struct device* dev, const char* id) {
  struct clk* c = clk_get(dev, id);
  if (IS_ERR(c)) return c;
  hk::devres_add(dev, "devm_clk_get " + c->id, [c] { clk_put(c); }, c);
  return c;
}

struct clk* devm_clk_get_optional(struct device* dev, const char* id) {
  struct clk* c = devm_clk_get(dev, id);
  // Turns only "not found" into nullptr, which the clock calls treat as a clock that succeeds and
  // does nothing. Injected errors with another code are passed on.
  return PTR_ERR(c) == -ENOENT ? nullptr : c;
}

int clk_prepare(struct clk* c) {
  if (!c) return 0;
  if (int err = hk::faults().check("clk_prepare")) return err;
  c->prepare_count++;
  hk::record_power_event(PowerEvent::Kind::ClockPrepare, c->dev, c->id);
  return 0;
}

void clk_unprepare(struct clk* c) {
  if (!c) return;
  // An unmatched unprepare warns and returns, leaving the count at zero and the event list
  // untouched.
  if (WARN_ON(c->prepare_count <= 0)) return;
  c->prepare_count--;
  hk::record_power_event(PowerEvent::Kind::ClockUnprepare, c->dev, c->id);
}

int clk_enable(struct clk* c) {
  if (!c) return 0;
  // Prepare has to come first; otherwise the call warns and fails before the fault check.
  if (WARN_ON(c->prepare_count <= 0)) return -ESHUTDOWN;
  if (int err = hk::faults().check("clk_enable")) return err;
  c->enable_count++;
  hk::record_power_event(PowerEvent::Kind::ClockEnable, c->dev, c->id);
  return 0;
}

void clk_disable(struct clk* c) {
  if (!c) return;
  // Keeps the count from going negative, and keeps an unmatched disable out of the event list.
  if (WARN_ON(c->enable_count <= 0)) return;
  c->enable_count--;
  hk::record_power_event(PowerEvent::Kind::ClockDisable, c->dev, c->id);
}

unsigned long clk_get_rate(struct clk* c) { return c ? c->rate : 0; }

int clk_set_rate(struct clk* c, unsigned long rate) {
  if (!c) return 0;
  c->rate = rate;
  return 0;
}

long clk_round_rate(struct clk* c, unsigned long rate) {
  // Any rate counts as reachable, in line with clk_set_rate() storing exactly what it is given.
  return c ? static_cast<long>(rate) : 0;
}

int devm_clk_bulk_get(struct device* dev, int num, struct clk_bulk_data* clks) {
  for (int i = 0; i < num; i++) {
    clks[i].clk = devm_clk_get(dev, clks[i].id);
    if (IS_ERR(clks[i].clk)) {
      int ret = static_cast<int>(PTR_ERR(clks[i].clk));
      // Leaves no error pointer in the array; the clocks before this one stay with devres.
      clks[i].clk = nullptr;
      return ret;
    }
  }
  return 0;
}

int devm_clk_bulk_get_all(struct device* dev, struct clk_bulk_data** clks) {
  struct device_node* np = dev->of_node;
  int n = np ? of_count_phandle_with_args(np, "clocks", "#clock-cells") : 0;
  // Zero clocks is a valid result, and a count that fails is treated the same way.
  if (n <= 0) {
    *clks = nullptr;
    return 0;
  }
  auto* data = static_cast<struct clk_bulk_data*>(
      devm_kcalloc(dev, static_cast<size_t>(n), sizeof(struct clk_bulk_data), GFP_KERNEL));
  if (!data) return -ENOMEM;
  for (int i = 0; i < n; i++) {
    const char* name = nullptr;
    of_property_read_string_index(np, "clock-names", i, &name);
    data[i].id = name;
    data[i].clk = devm_clk_get(dev, name);
    if (IS_ERR(data[i].clk)) return static_cast<int>(PTR_ERR(data[i].clk));
  }
  *clks = data;
  return n;
}

int clk_bulk_prepare_enable(int num, const struct clk_bulk_data* clks) {
  for (int i = 0; i < num; i++) {
    // A failing entry is not undone by the loop below, which starts at the entry before it: a
    // failure at entry 2 undoes 1, then 0.
    int ret = clk_prepare_enable(clks[i].clk);
    if (ret) {
      while (--i >= 0) clk_disable_unprepare(clks[i].clk);
      return ret;
    }
  }
  return 0;
}

void clk_bulk_disable_unprepare(int num, const struct clk_bulk_data* clks) {
  // Reverses the order used by clk_bulk_prepare_enable(), so the clock started last stops first.
  for (int i = num - 1; i >= 0; i--) clk_disable_unprepare(clks[i].clk);
}

}  // extern "C"
