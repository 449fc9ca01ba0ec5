// Clocks: consumers of the clocks a device tree names, with their rates.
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

// A consumer's clock; the rate comes from the provider node's
// "clock-frequency".
struct clk {
  struct device* dev;
  std::string id;
  // Read once in clk_get(). clk_set_rate() changes only this consumer's copy, so another consumer
  // of the same provider keeps its own rate.
  unsigned long rate;
  // Both counts belong to this consumer alone: two consumers of one provider prepare and enable
  // separately.
  int prepare_count = 0;
  int enable_count = 0;
};

namespace {

hk::power::Consumers<clk> clocks("clocks");

}  // namespace

namespace hk::power {

bool clock_enabled(const struct device* dev, const std::string& id) {
  // Only the enable count matters, so a clock that is prepared but not enabled gives false.
  return clocks.with(dev, id, false, [](clk& c) { return c.enable_count > 0; });
}

int clocks_held(const struct device* dev) { return clocks.held(dev); }

}  // namespace hk::power

extern "C" {

struct clk* clk_get(struct device* dev, const char* id) {
  struct device_node* np = dev ? dev->of_node : nullptr;
  if (!np) return static_cast<struct clk*>(ERR_PTR(-ENOENT));
  int index = 0;
  if (id) {
    // The position of the name selects the entry in "clocks": with clock-names "bus", "ref",
    // asking for "ref" gives index 1. Without an id, entry 0 is used.
    index = of_property_match_string(np, "clock-names", id);
    if (index < 0) return static_cast<struct clk*>(ERR_PTR(-ENOENT));
  }
  struct of_phandle_args args = {};
  if (of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, &args))
    return static_cast<struct clk*>(ERR_PTR(-ENOENT));
  // clk.c clk_hw_create_clk(): alloc_clk() is kzalloc(GFP_KERNEL), under
  // the prepare mutex: it may sleep.
  hk::check_may_sleep("clk_get");
  if (int err = hk_fault("clk")) {
    // The parse above took a reference on the provider node, so the failing path has to drop it as
    // well.
    of_node_put(args.np);
    return static_cast<struct clk*>(ERR_PTR(err));
  }
  // A provider without "clock-frequency" leaves this at 0, and clk_get_rate() then reports 0.
  u32 rate = 0;
  of_property_read_u32(args.np, "clock-frequency", &rate);
  of_node_put(args.np);
  auto* c = new clk{dev, id ? id : "", rate};
  clocks.add(c);
  return c;
}

void clk_put(struct clk* c) {
  if (IS_ERR_OR_NULL(c)) return;
  // Leftover counts only warn. The clock is still removed and freed, and no disable or unprepare
  // event is recorded for it.
  WARN_ON(c->enable_count || c->prepare_count);
  clocks.remove(c);
  delete c;
}

struct clk* devm_clk_get(struct device* dev, const char* id) {
  struct clk* c = clk_get(dev, id);
  if (IS_ERR(c)) return c;
  // The release action is clk_put(), so a driver has to disable and unprepare the clock before its
  // devres entries are released, or the warning there fires.
  hk::devres_add(dev, "devm_clk_get " + c->id, [c] { clk_put(c); }, c);
  return c;
}

struct clk* devm_clk_get_optional(struct device* dev, const char* id) {
  struct clk* c = devm_clk_get(dev, id);
  // Only -ENOENT becomes nullptr, which the other clock calls accept as a clock that does nothing.
  // Other errors, such as an injected one, still reach the caller.
  return PTR_ERR(c) == -ENOENT ? nullptr : c;
}

int clk_prepare(struct clk* c) {
  if (!c) return 0;
  // clk.c clk_prepare(): under the prepare mutex, so it may sleep (unlike
  // clk_enable(), whose lock is a spin lock).
  hk::check_may_sleep("clk_prepare");
  // An injected failure returns before the count and the event, so a failed prepare needs no
  // unprepare.
  if (int err = hk_fault("clk_prepare")) return err;
  c->prepare_count++;
  hk::note_power(hk::power::Event::ClockPrepare, c->dev, c->id);
  return 0;
}

void clk_unprepare(struct clk* c) {
  if (!c) return;
  if (WARN_ON(c->prepare_count <= 0)) return;
  c->prepare_count--;
  hk::note_power(hk::power::Event::ClockUnprepare, c->dev, c->id);
}

int clk_enable(struct clk* c) {
  if (!c) return 0;
  // Enabling needs an earlier clk_prepare() on this same consumer. Without one the call warns and
  // fails, with nothing counted or recorded.
  if (WARN_ON(c->prepare_count <= 0)) return -ESHUTDOWN;
  if (int err = hk_fault("clk_enable")) return err;
  c->enable_count++;
  hk::note_power(hk::power::Event::ClockEnable, c->dev, c->id);
  return 0;
}

void clk_disable(struct clk* c) {
  if (!c) return;
  if (WARN_ON(c->enable_count <= 0)) return;
  c->enable_count--;
  hk::note_power(hk::power::Event::ClockDisable, c->dev, c->id);
}

unsigned long clk_get_rate(struct clk* c) { return c ? c->rate : 0; }

int clk_set_rate(struct clk* c, unsigned long rate) {
  if (!c) return 0;
  // Every rate is taken exactly as asked, which agrees with clk_round_rate() returning its
  // argument unchanged.
  c->rate = rate;
  return 0;
}

long clk_round_rate(struct clk* c, unsigned long rate) {
  return c ? static_cast<long>(rate) : 0;
}

int devm_clk_bulk_get(struct device* dev, int num, struct clk_bulk_data* clks) {
  for (int i = 0; i < num; i++) {
    clks[i].clk = devm_clk_get(dev, clks[i].id);
    if (IS_ERR(clks[i].clk)) {
      int ret = static_cast<int>(PTR_ERR(clks[i].clk));
      // The failed entry is cleared so that no error pointer stays in the array. Clocks obtained
      // before it remain held until devres releases them.
      clks[i].clk = nullptr;
      return ret;
    }
  }
  return 0;
}

int devm_clk_bulk_get_all(struct device* dev, struct clk_bulk_data** clks) {
  struct device_node* np = dev->of_node;
  int n = np ? of_count_phandle_with_args(np, "clocks", "#clock-cells") : 0;
  // A device without a node, a missing "clocks" property and a list that cannot be counted all end
  // as zero clocks, not as an error.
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

// All or nothing: if entry 2 of 3 fails, entries 1 and 0 are disabled and unprepared in that
// order, and the error of entry 2 is returned.
int clk_bulk_prepare_enable(int num, const struct clk_bulk_data* clks) {
  for (int i = 0; i < num; i++) {
    int ret = clk_prepare_enable(clks[i].clk);
    if (ret) {
      while (--i >= 0) clk_disable_unprepare(clks[i].clk);
      return ret;
    }
  }
  return 0;
}

void clk_bulk_disable_unprepare(int num, const struct clk_bulk_data* clks) {
  for (int i = num - 1; i >= 0; i--) clk_disable_unprepare(clks[i].clk);
}

}  // extern "C"
