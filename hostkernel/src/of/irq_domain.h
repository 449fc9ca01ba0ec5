// Interrupt controllers without an irq domain yet: the kernel side's state
// behind hk::AbsentIrqController (testing/hk/irq_domain.h).
#pragma once

struct device_node;

namespace hk::irqdomain {

// Marks a controller node as having no domain (absent) or back.
void set_absent(const device_node* ctrl, bool absent);
// Whether the interrupts of `np` go to a controller without a domain: the
// nearest interrupt-parent, as of_irq_get finds it. False for a node
// without interrupts (of_irq_get reports that itself).
bool parent_absent(const device_node* np);

}  // namespace hk::irqdomain
