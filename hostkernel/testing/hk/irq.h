// Interrupt lines as a test sees them: raise a line, see which handlers ran.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct device;

namespace hk {

class IrqLine {
 public:
  explicit IrqLine(unsigned irq) : irq_(irq) {}
  unsigned number() const { return irq_; }
  // An edge from the device: the hard handlers run when the scheduler lets
  // them (hk::run_pending()); while the line is disabled, masked by a
  // one-shot thread or has no handler, it is kept pending and fires when
  // the line is unmasked.
  void raise() const;
  int depth() const;          // disable depth (1 with no handler)
  bool masked() const;
  bool pending() const;
  uint64_t count() const;     // hard interrupts handled
  uint64_t unhandled() const; // of which every handler said IRQ_NONE
  unsigned trigger() const;   // IRQF_TRIGGER_* of the line
  std::vector<std::string> handlers() const;  // requested names, in order

 private:
  unsigned irq_;
};

// The line with this Linux interrupt number (made if it does not exist, as
// a controller input a test wires up).
IrqLine irq(unsigned n);
// The line of a device's `interrupts` entry (the number platform_get_irq
// gives); fails the test when there is none.
IrqLine irq_of(const device* dev, unsigned index = 0);

struct IrqRun {
  unsigned irq;
  std::string name;
  bool thread;  // the thread function, else the hard handler
  int result;   // irqreturn_t
  bool operator==(const IrqRun&) const = default;
};
// Every handler run since the test began, in order.
std::vector<IrqRun> irq_runs();
void clear_irq_runs();

}  // namespace hk
