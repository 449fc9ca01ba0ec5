// The generic PHY framework, after 5.10 drivers/phy/phy-core.c: providers
// and their lookup by the consumer's "phys" phandles, PHY creation, the
// counted init/exit and power_on/power_off, and the operations that run
// under the PHY's mutex. Every consumer call is journalled for the tests.
#include <algorithm>
#include <cstring>
#include <set>

#include "../internal.h"
#include "phy_internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/pm_runtime.h>
#include <linux/slab.h>
}

namespace hk {

std::mutex& phy_journal_lock() {
  static std::mutex m;
  return m;
}

std::vector<PhyJournalEntry>& phy_journal() {
  static std::vector<PhyJournalEntry> j;
  return j;
}

namespace {

// phy_provider_mutex, phy_provider_list and phy_ida of phy-core.c.
std::recursive_mutex provider_lock;
std::vector<struct phy_provider*> providers;
std::vector<struct phy*> all_phys;
std::set<int> ids;
size_t refs = 0;

const bool registered = [] {
  on_reset([] {
    std::lock_guard<std::mutex> g(phy_journal_lock());
    phy_journal().clear();
  });
  register_live_counter("phy references", [] { return phy_refs_held(); });
  return true;
}();

void journal(const char* op, struct phy* phy, int result, bool reached,
             const union phy_configure_opts* opts = nullptr, int mode = 0,
             int submode = 0) {
  PhyJournalEntry e{op, phy, phy ? dev_name(&phy->dev) : "", result, reached, {}, mode,
                    submode};
  if (opts) {
    const auto* b = reinterpret_cast<const uint8_t*>(opts);
    e.opts.assign(b, b + sizeof(*opts));
  }
  note_phy_call(e);
  std::lock_guard<std::mutex> g(phy_journal_lock());
  phy_journal().push_back(std::move(e));
}

// of_phy_provider_lookup(): the provider whose device node, or one of
// whose children's nodes, is `node`; -EPROBE_DEFER while there is none.
struct phy_provider* provider_lookup(struct device_node* node) {
  for (struct phy_provider* p : providers) {
    if (p->dev->of_node == node)
      return p;
    struct device_node* child;
    for_each_child_of_node(p->children, child) {
      if (child == node) {
        of_node_put(child);
        return p;
      }
    }
  }
  return static_cast<struct phy_provider*>(ERR_PTR(-EPROBE_DEFER));
}

// _of_phy_get().
struct phy* of_phy_get_index(struct device_node* np, int index, const char* caller) {
  struct of_phandle_args args;
  if (of_parse_phandle_with_args(np, "phys", "#phy-cells", index, &args))
    return static_cast<struct phy*>(ERR_PTR(-ENODEV));
  // The USB PHY subsystem handles these.
  if (of_device_is_compatible(args.np, "usb-nop-xceiv")) {
    of_node_put(args.np);
    return static_cast<struct phy*>(ERR_PTR(-ENODEV));
  }
  // _of_phy_get(): the lookup runs under phy_provider_mutex, so from a
  // described PHY on it may sleep.
  hk::check_may_sleep(caller);
  struct phy* phy;
  {
    std::lock_guard<std::recursive_mutex> g(provider_lock);
    struct phy_provider* provider = provider_lookup(args.np);
    if (IS_ERR(provider) || !try_module_get(provider->owner)) {
      phy = static_cast<struct phy*>(ERR_PTR(-EPROBE_DEFER));
    } else {
      if (!of_device_is_available(args.np)) {
        dev_warn(provider->dev, "Requested PHY is disabled\n");
        phy = static_cast<struct phy*>(ERR_PTR(-ENODEV));
      } else {
        phy = provider->of_xlate(provider->dev, &args);
      }
      module_put(provider->owner);
    }
  }
  of_node_put(args.np);
  return phy;
}

// phy-core.c phy_get(), devm_of_phy_get(), devm_of_phy_get_by_index(): a
// stateless device link from the consumer to the PHY device.
void link_consumer(struct device* dev, struct phy* phy) {
  if (!device_link_add(dev, &phy->dev, DL_FLAG_STATELESS))
    dev_dbg(dev, "failed to create device link to %s\n", dev_name(phy->dev.parent));
}

// The reference a consumer takes on a PHY it got (module and device).
struct phy* take(struct phy* phy) {
  if (!try_module_get(phy->ops->owner))
    return static_cast<struct phy*>(ERR_PTR(-EPROBE_DEFER));
  get_device(&phy->dev);
  std::lock_guard<std::recursive_mutex> g(provider_lock);
  refs++;
  return phy;
}

void phy_release(struct device* dev) {
  struct phy* phy = to_phy(dev);
  {
    std::lock_guard<std::recursive_mutex> g(provider_lock);
    ids.erase(phy->id);
    all_phys.erase(std::remove(all_phys.begin(), all_phys.end(), phy), all_phys.end());
  }
  mutex_destroy(&phy->mutex);
  kfree(phy);
}

}  // namespace

size_t phy_refs_held() {
  std::lock_guard<std::recursive_mutex> g(provider_lock);
  return refs;
}

}  // namespace hk

extern "C" {

// phy-core.c phy_pm_runtime_get_sync() and friends: the PHY device's
// runtime PM (enabled by phy_create() when the provider's device has it),
// -ENOTSUPP without; a failed resume gives its reference back at once.
int phy_pm_runtime_get_sync(struct phy* phy) {
  if (!phy)
    return 0;
  if (!pm_runtime_enabled(&phy->dev))
    return -ENOTSUPP;
  int ret = pm_runtime_get_sync(&phy->dev);
  if (ret < 0)
    pm_runtime_put_sync(&phy->dev);
  return ret;
}

int phy_pm_runtime_put(struct phy* phy) {
  if (!phy)
    return 0;
  if (!pm_runtime_enabled(&phy->dev))
    return -ENOTSUPP;
  return pm_runtime_put(&phy->dev);
}

int phy_pm_runtime_put_sync(struct phy* phy) {
  if (!phy)
    return 0;
  if (!pm_runtime_enabled(&phy->dev))
    return -ENOTSUPP;
  return pm_runtime_put_sync(&phy->dev);
}

// phy-core.c phy_init(): the PHY device is runtime-resumed around the
// provider's init, which runs for the first user only.
int phy_init(struct phy* phy) {
  if (!phy) {
    hk::journal("init", nullptr, 0, false);
    return 0;
  }
  hk::check_may_sleep("phy_init");
  int ret = phy_pm_runtime_get_sync(phy);
  if (ret < 0 && ret != -ENOTSUPP) {
    hk::journal("init", phy, ret, false);
    return ret;
  }
  ret = 0;
  bool reached = false;
  mutex_lock(&phy->mutex);
  if (phy->init_count == 0) {
    ret = hk_fault("phy_init");
    if (!ret && phy->ops->init) {
      reached = true;
      ret = phy->ops->init(phy);
    }
    if (ret < 0) {
      dev_err(&phy->dev, "phy init failed --> %d\n", ret);
      goto out;
    }
  }
  ++phy->init_count;
out:
  mutex_unlock(&phy->mutex);
  phy_pm_runtime_put(phy);
  hk::journal("init", phy, ret, reached);
  return ret;
}

// phy-core.c phy_exit(): runtime-resumed around it, the provider's exit
// runs for the last user only.
int phy_exit(struct phy* phy) {
  if (!phy) {
    hk::journal("exit", nullptr, 0, false);
    return 0;
  }
  hk::check_may_sleep("phy_exit");
  int ret = phy_pm_runtime_get_sync(phy);
  if (ret < 0 && ret != -ENOTSUPP) {
    hk::journal("exit", phy, ret, false);
    return ret;
  }
  ret = 0;
  bool reached = false;
  mutex_lock(&phy->mutex);
  if (phy->init_count == 1 && phy->ops->exit) {
    reached = true;
    ret = phy->ops->exit(phy);
    if (ret < 0) {
      dev_err(&phy->dev, "phy exit failed --> %d\n", ret);
      goto out;
    }
  }
  --phy->init_count;
out:
  mutex_unlock(&phy->mutex);
  phy_pm_runtime_put(phy);
  hk::journal("exit", phy, ret, reached);
  return ret;
}

// phy-core.c phy_power_on() (without the "phy" supply: not modelled): the
// PHY device is runtime-resumed and stays so while powered (phy_power_off
// gives the reference back; a failed power_on at once, synchronously).
int phy_power_on(struct phy* phy) {
  if (!phy) {
    hk::journal("power_on", nullptr, 0, false);
    return 0;
  }
  hk::check_may_sleep("phy_power_on");
  int ret = phy_pm_runtime_get_sync(phy);
  if (ret < 0 && ret != -ENOTSUPP) {
    hk::journal("power_on", phy, ret, false);
    return ret;
  }
  ret = 0;
  bool reached = false;
  mutex_lock(&phy->mutex);
  if (phy->power_count == 0 && phy->ops->power_on) {
    reached = true;
    ret = phy->ops->power_on(phy);
    if (ret < 0) {
      dev_err(&phy->dev, "phy poweron failed --> %d\n", ret);
      mutex_unlock(&phy->mutex);
      phy_pm_runtime_put_sync(phy);
      hk::journal("power_on", phy, ret, reached);
      return ret;
    }
  }
  ++phy->power_count;
  mutex_unlock(&phy->mutex);
  hk::journal("power_on", phy, 0, reached);
  return 0;
}

// phy-core.c phy_power_off(): the provider's power_off for the last user.
int phy_power_off(struct phy* phy) {
  if (!phy) {
    hk::journal("power_off", nullptr, 0, false);
    return 0;
  }
  hk::check_may_sleep("phy_power_off");
  bool reached = false;
  mutex_lock(&phy->mutex);
  if (phy->power_count == 1 && phy->ops->power_off) {
    reached = true;
    int ret = phy->ops->power_off(phy);
    if (ret < 0) {
      dev_err(&phy->dev, "phy poweroff failed --> %d\n", ret);
      mutex_unlock(&phy->mutex);
      hk::journal("power_off", phy, ret, reached);
      return ret;
    }
  }
  --phy->power_count;
  mutex_unlock(&phy->mutex);
  phy_pm_runtime_put(phy);
  hk::journal("power_off", phy, 0, reached);
  return 0;
}

// phy-core.c phy_set_mode_ext(): the mode is kept when the provider takes it.
int phy_set_mode_ext(struct phy* phy, enum phy_mode mode, int submode) {
  if (!phy || !phy->ops->set_mode) {
    hk::journal("set_mode", phy, 0, false, nullptr, mode, submode);
    return 0;
  }
  hk::check_may_sleep("phy_set_mode_ext");
  mutex_lock(&phy->mutex);
  int ret = phy->ops->set_mode(phy, mode, submode);
  if (!ret)
    phy->attrs.mode = mode;
  mutex_unlock(&phy->mutex);
  hk::journal("set_mode", phy, ret, true, nullptr, mode, submode);
  return ret;
}

// phy-core.c phy_reset(): 0 without a provider operation; the PHY device
// is runtime-resumed around it.
int phy_reset(struct phy* phy) {
  if (!phy || !phy->ops->reset) {
    hk::journal("reset", phy, 0, false);
    return 0;
  }
  hk::check_may_sleep("phy_reset");
  int ret = phy_pm_runtime_get_sync(phy);
  if (ret < 0 && ret != -ENOTSUPP) {
    hk::journal("reset", phy, ret, false);
    return ret;
  }
  mutex_lock(&phy->mutex);
  ret = phy->ops->reset(phy);
  mutex_unlock(&phy->mutex);
  phy_pm_runtime_put(phy);
  hk::journal("reset", phy, ret, true);
  return ret;
}

// phy-core.c phy_calibrate().
int phy_calibrate(struct phy* phy) {
  if (!phy || !phy->ops->calibrate) {
    hk::journal("calibrate", phy, 0, false);
    return 0;
  }
  hk::check_may_sleep("phy_calibrate");
  mutex_lock(&phy->mutex);
  int ret = phy->ops->calibrate(phy);
  mutex_unlock(&phy->mutex);
  hk::journal("calibrate", phy, ret, true);
  return ret;
}

// phy-core.c phy_configure(): -EINVAL for an empty PHY, -EOPNOTSUPP when
// the provider has no configure. The record is kept as the caller passed
// it, before the provider may change it.
int phy_configure(struct phy* phy, union phy_configure_opts* opts) {
  hk::check_may_sleep("phy_configure");
  if (!phy) {
    hk::journal("configure", nullptr, -EINVAL, false, opts);
    return -EINVAL;
  }
  if (!phy->ops->configure) {
    hk::journal("configure", phy, -EOPNOTSUPP, false, opts);
    return -EOPNOTSUPP;
  }
  union phy_configure_opts passed;
  if (opts)
    memcpy(&passed, opts, sizeof(passed));
  mutex_lock(&phy->mutex);
  int ret = phy->ops->configure(phy, opts);
  mutex_unlock(&phy->mutex);
  hk::journal("configure", phy, ret, true, opts ? &passed : nullptr);
  return ret;
}

// phy-core.c phy_validate().
int phy_validate(struct phy* phy, enum phy_mode mode, int submode,
                 union phy_configure_opts* opts) {
  hk::check_may_sleep("phy_validate");
  if (!phy) {
    hk::journal("validate", nullptr, -EINVAL, false, opts, mode, submode);
    return -EINVAL;
  }
  if (!phy->ops->validate) {
    hk::journal("validate", phy, -EOPNOTSUPP, false, opts, mode, submode);
    return -EOPNOTSUPP;
  }
  union phy_configure_opts passed;
  if (opts)
    memcpy(&passed, opts, sizeof(passed));
  mutex_lock(&phy->mutex);
  int ret = phy->ops->validate(phy, mode, submode, opts);
  mutex_unlock(&phy->mutex);
  hk::journal("validate", phy, ret, true, opts ? &passed : nullptr, mode, submode);
  return ret;
}

// phy-core.c of_phy_get(): by name in np's "phy-names" (index 0 unnamed).
struct phy* of_phy_get(struct device_node* np, const char* con_id) {
  int index = 0;
  if (con_id)
    index = of_property_match_string(np, "phy-names", con_id);
  struct phy* phy = hk::of_phy_get_index(np, index, "of_phy_get");
  if (IS_ERR(phy))
    return phy;
  return hk::take(phy);
}

// phy-core.c of_phy_put(): the provider's release, then the references.
void of_phy_put(struct phy* phy) {
  if (!phy || IS_ERR(phy))
    return;
  mutex_lock(&phy->mutex);
  if (phy->ops->release)
    phy->ops->release(phy);
  mutex_unlock(&phy->mutex);
  module_put(phy->ops->owner);
  {
    std::lock_guard<std::recursive_mutex> g(hk::provider_lock);
    if (hk::refs == 0)
      hk::kernel_fault("of_phy_put of a PHY nobody holds");
    else
      hk::refs--;
  }
  put_device(&phy->dev);
}

// phy-core.c phy_put(): the consumer's device link goes first (a NULL
// or error pointer, which 5.10 would dereference, only skips it).
void phy_put(struct device* dev, struct phy* phy) {
  if (phy && !IS_ERR(phy))
    device_link_remove(dev, &phy->dev);
  of_phy_put(phy);
}

// phy-core.c phy_get(): by the name in the consumer's "phy-names". A name
// the tree lacks gives -ENODEV (index -1 finds no phandle); a device
// without a node would use the lookup table, which is empty here.
struct phy* phy_get(struct device* dev, const char* string) {
  if (!string) {
    hk::kernel_fault(hk::format("%s: phy_get: missing string", dev_name(dev)));
    return static_cast<struct phy*>(ERR_PTR(-EINVAL));
  }
  if (int err = hk_fault("phy"))
    return static_cast<struct phy*>(ERR_PTR(err));
  struct phy* phy;
  if (dev->of_node) {
    int index = of_property_match_string(dev->of_node, "phy-names", string);
    phy = hk::of_phy_get_index(dev->of_node, index, "phy_get");
  } else {
    phy = static_cast<struct phy*>(ERR_PTR(-ENODEV));
  }
  if (IS_ERR(phy))
    return phy;
  phy = hk::take(phy);
  if (!IS_ERR(phy))
    hk::link_consumer(dev, phy);
  return phy;
}

// phy-core.c phy_optional_get(): NULL instead of -ENODEV.
struct phy* phy_optional_get(struct device* dev, const char* string) {
  struct phy* phy = phy_get(dev, string);
  if (PTR_ERR(phy) == -ENODEV)
    phy = nullptr;
  return phy;
}

// phy-core.c devm_phy_get(): phy_get with the put as a managed resource
// (whose record is an allocation, as devres_alloc's is).
struct phy* devm_phy_get(struct device* dev, const char* string) {
  // devres_alloc(GFP_KERNEL) first: it may sleep.
  hk::check_may_sleep("devm_phy_get");
  if (int err = hk_fault("alloc"))
    return static_cast<struct phy*>(ERR_PTR(err));
  struct phy* phy = phy_get(dev, string);
  if (!IS_ERR(phy))
    hk::devres_add(dev, std::string("devm_phy_get ") + string,
                   [dev, phy] { phy_put(dev, phy); }, phy);
  return phy;
}

// phy-core.c devm_phy_optional_get().
struct phy* devm_phy_optional_get(struct device* dev, const char* string) {
  struct phy* phy = devm_phy_get(dev, string);
  if (PTR_ERR(phy) == -ENODEV)
    phy = nullptr;
  return phy;
}

// phy-core.c devm_of_phy_get().
struct phy* devm_of_phy_get(struct device* dev, struct device_node* np,
                            const char* con_id) {
  hk::check_may_sleep("devm_of_phy_get");
  if (int err = hk_fault("alloc"))
    return static_cast<struct phy*>(ERR_PTR(err));
  struct phy* phy = of_phy_get(np, con_id);
  if (IS_ERR(phy))
    return phy;
  hk::devres_add(dev, std::string("devm_of_phy_get ") + (con_id ? con_id : ""),
                 [dev, phy] { phy_put(dev, phy); }, phy);
  hk::link_consumer(dev, phy);
  return phy;
}

// phy-core.c devm_of_phy_get_by_index().
struct phy* devm_of_phy_get_by_index(struct device* dev, struct device_node* np,
                                     int index) {
  hk::check_may_sleep("devm_of_phy_get_by_index");
  if (int err = hk_fault("alloc"))
    return static_cast<struct phy*>(ERR_PTR(err));
  struct phy* phy = hk::of_phy_get_index(np, index, "devm_of_phy_get_by_index");
  if (IS_ERR(phy))
    return phy;
  phy = hk::take(phy);
  if (IS_ERR(phy))
    return phy;
  hk::devres_add(dev, hk::format("devm_of_phy_get_by_index %d", index),
                 [dev, phy] { phy_put(dev, phy); }, phy);
  hk::link_consumer(dev, phy);
  return phy;
}

// phy-core.c devm_phy_put(). As in 5.10 the resource is destroyed, not
// released (devres_destroy): the reference is not given back.
void devm_phy_put(struct device* dev, struct phy* phy) {
  if (!phy)
    return;
  if (!hk::devres_remove(dev, phy))
    hk::kernel_fault(hk::format("%s: couldn't find PHY resource", dev_name(dev)));
}

// phy-core.c of_phy_simple_xlate(): the PHY whose node is the phandle's.
struct phy* of_phy_simple_xlate(struct device* /*dev*/, struct of_phandle_args* args) {
  std::lock_guard<std::recursive_mutex> g(hk::provider_lock);
  for (struct phy* phy : hk::all_phys)
    if (phy->dev.of_node == args->np)
      return phy;
  return static_cast<struct phy*>(ERR_PTR(-ENODEV));
}

// phy-core.c phy_create(): a device "phy-<provider>.<id>" under `dev`,
// with the smallest free id.
struct phy* phy_create(struct device* dev, struct device_node* node,
                       const struct phy_ops* ops) {
  if (WARN_ON(!dev))
    return static_cast<struct phy*>(ERR_PTR(-EINVAL));
  auto* phy = static_cast<struct phy*>(kzalloc(sizeof(struct phy), GFP_KERNEL));
  if (!phy)
    return static_cast<struct phy*>(ERR_PTR(-ENOMEM));
  int id = 0;
  {
    std::lock_guard<std::recursive_mutex> g(hk::provider_lock);
    while (hk::ids.count(id))
      id++;
    hk::ids.insert(id);
    hk::all_phys.push_back(phy);
  }
  device_initialize(&phy->dev);
  mutex_init(&phy->mutex);
  phy->dev.parent = dev;
  phy->dev.of_node = node ? node : dev->of_node;
  phy->dev.release = hk::phy_release;
  phy->id = id;
  phy->ops = ops;
  dev_set_name(&phy->dev, "phy-%s.%d", dev_name(dev), id);
  int ret = device_add(&phy->dev);
  if (ret) {
    put_device(&phy->dev);
    return static_cast<struct phy*>(ERR_PTR(ret));
  }
  // The PHY device has runtime PM when its provider's device has, without
  // callbacks of its own: resuming it resumes the provider's device.
  if (pm_runtime_enabled(dev)) {
    pm_runtime_enable(&phy->dev);
    pm_runtime_no_callbacks(&phy->dev);
  }
  return phy;
}

// phy-core.c devm_phy_create().
struct phy* devm_phy_create(struct device* dev, struct device_node* node,
                            const struct phy_ops* ops) {
  if (int err = hk_fault("alloc"))
    return static_cast<struct phy*>(ERR_PTR(err));
  struct phy* phy = phy_create(dev, node, ops);
  if (!IS_ERR(phy))
    hk::devres_add(dev, "devm_phy_create", [phy] { phy_destroy(phy); }, phy);
  return phy;
}

// phy-core.c phy_destroy().
void phy_destroy(struct phy* phy) {
  pm_runtime_disable(&phy->dev);
  device_unregister(&phy->dev);
}

// phy-core.c __of_phy_provider_register(): `children`, when given, must be
// the provider's node or below it.
struct phy_provider* __of_phy_provider_register(
    struct device* dev, struct device_node* children, struct module* owner,
    struct phy* (*of_xlate)(struct device* dev, struct of_phandle_args* args)) {
  if (children) {
    struct device_node* parent = of_node_get(children);
    while (parent) {
      if (parent == dev->of_node)
        break;
      struct device_node* next = of_get_parent(parent);
      of_node_put(parent);
      parent = next;
    }
    if (!parent)
      return static_cast<struct phy_provider*>(ERR_PTR(-EINVAL));
    of_node_put(parent);
  } else {
    children = dev->of_node;
  }
  auto* p = static_cast<struct phy_provider*>(kzalloc(sizeof(struct phy_provider), GFP_KERNEL));
  if (!p)
    return static_cast<struct phy_provider*>(ERR_PTR(-ENOMEM));
  p->dev = dev;
  p->children = of_node_get(children);
  p->owner = owner;
  p->of_xlate = of_xlate;
  std::lock_guard<std::recursive_mutex> g(hk::provider_lock);
  hk::providers.push_back(p);
  return p;
}

// phy-core.c __devm_of_phy_provider_register().
struct phy_provider* __devm_of_phy_provider_register(
    struct device* dev, struct device_node* children, struct module* owner,
    struct phy* (*of_xlate)(struct device* dev, struct of_phandle_args* args)) {
  if (int err = hk_fault("alloc"))
    return static_cast<struct phy_provider*>(ERR_PTR(err));
  struct phy_provider* p = __of_phy_provider_register(dev, children, owner, of_xlate);
  if (!IS_ERR(p))
    hk::devres_add(dev, "devm_of_phy_provider_register",
                   [p] { of_phy_provider_unregister(p); }, p);
  return p;
}

// phy-core.c of_phy_provider_unregister().
void of_phy_provider_unregister(struct phy_provider* p) {
  if (IS_ERR(p))
    return;
  {
    std::lock_guard<std::recursive_mutex> g(hk::provider_lock);
    hk::providers.erase(std::remove(hk::providers.begin(), hk::providers.end(), p),
                        hk::providers.end());
  }
  of_node_put(p->children);
  kfree(p);
}

}  // extern "C"
