// Interrupt controllers whose irq domain is not registered yet (a
// controller that is itself a module, not yet bound). 5.10's
// drivers/of/irq.c of_irq_get(): once of_irq_parse_one() has found the
// interrupt's controller, irq_find_host() looks up its domain, and with
// none the lookup is -EPROBE_DEFER.
#include "of/irq_domain.h"

#include <mutex>
#include <set>

#include "internal.h"

extern "C" {
#include <linux/of.h>
}

namespace hk::irqdomain {

namespace {

std::mutex lock;
std::set<const device_node*>& absent_set() {
  static std::set<const device_node*> s;
  return s;
}

const bool registered = [] {
  on_reset([] {
    std::lock_guard g(lock);
    absent_set().clear();
  });
  return true;
}();

}  // namespace

void set_absent(const device_node* ctrl, bool absent) {
  std::lock_guard g(lock);
  if (absent)
    absent_set().insert(ctrl);
  else
    absent_set().erase(ctrl);
}

bool parent_absent(const device_node* np) {
  if (!np || !of_find_property(np, "interrupts", nullptr))
    return false;
  const device_node* ctrl = nullptr;
  for (const device_node* n = np; n && !ctrl; n = n->parent) {
    u32 ph;
    if (!of_property_read_u32(n, "interrupt-parent", &ph)) {
      device_node* c = of_find_node_by_phandle(ph);
      if (!c)
        return false;
      of_node_put(c);
      ctrl = c;
    }
  }
  std::lock_guard g(lock);
  return ctrl && absent_set().count(ctrl);
}

}  // namespace hk::irqdomain
