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
  // On an edge line (IRQF_TRIGGER_RISING/FALLING, or no trigger), an edge
  // from the device: the hard handlers run when the scheduler lets them
  // (hk::run_pending(), or a preemption point of the running context);
  // while the line is disabled, masked by a one-shot thread or has no
  // handler, it is kept pending and fires when the line is unmasked.
  // On a level line (IRQF_TRIGGER_HIGH/LOW: the receivers' trees), a
  // device the test stands for asserts the line until one hard interrupt
  // has run its handlers (as a device whose own handler served it).
  void raise() const;
  // The level a source drives (a register model passes itself, the test
  // may pass nothing): a level line is asserted while any source holds it
  // high, fires while asserted and unmasked, fires again after each hard
  // interrupt (or the last one-shot thread) while still asserted, and a
  // level dropped before it was taken is gone. On an edge line a rising
  // level is a raise.
  void set_level(bool high, const void* source = nullptr) const;
  bool level_triggered() const;
  bool asserted() const;
  // Disabled by "nobody cared" (5.10's note_interrupt()).
  bool spurious_disabled() const;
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
