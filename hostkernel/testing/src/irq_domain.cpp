// The test side of interrupt controllers without a domain (hk/irq_domain.h).
#include <hk/irq_domain.h>

#include "of/irq_domain.h"

namespace hk {

AbsentIrqController::AbsentIrqController(const device_node* ctrl) : ctrl_(ctrl) {
  irqdomain::set_absent(ctrl_, true);
}

AbsentIrqController::~AbsentIrqController() { irqdomain::set_absent(ctrl_, false); }

}  // namespace hk
