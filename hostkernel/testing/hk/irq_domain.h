// An interrupt controller whose driver has not registered its irq domain
// yet (a controller that is itself a module, not yet bound). While one
// lives, platform_get_irq of a device whose interrupts go to that
// controller gives -EPROBE_DEFER without a message, as 5.10's of_irq_get
// does when irq_find_host() finds no domain (and platform_get_irq_optional
// passes it through).
#pragma once

struct device_node;

namespace hk {

class AbsentIrqController {
 public:
  explicit AbsentIrqController(const device_node* ctrl);
  ~AbsentIrqController();
  AbsentIrqController(const AbsentIrqController&) = delete;
  AbsentIrqController& operator=(const AbsentIrqController&) = delete;

 private:
  const device_node* ctrl_;
};

}  // namespace hk
