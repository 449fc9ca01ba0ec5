// Interrupt lines, for the test API (internal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct device_node;

namespace hk::irqs {

struct HandlerRun {
  unsigned irq;
  std::string name;  // the name given at request
  bool thread;       // the thread function, else the hard handler
  int result;        // irqreturn_t
};

struct LineState {
  bool exists = false;
  int depth = 0;         // disable depth (1 with no handler)
  bool masked = false;   // masked (one-shot, disabled, shut down)
  bool pending = false;  // raised while it could not run
  uint64_t count = 0;    // hard interrupts handled
  uint64_t unhandled = 0;  // hard interrupts no handler claimed
  unsigned trigger = 0;  // IRQF_TRIGGER_* of the line
  bool level = false;     // a level line (IRQF_TRIGGER_HIGH/LOW)
  bool asserted = false;  // its level is held by a source or a raise
  bool spurious_disabled = false;  // "nobody cared" disabled it
  std::vector<std::string> handlers;  // names, in request order
};

// Raises the line: an edge on an edge line; on a level line an assertion
// that the next hard interrupt takes away.
void raise(unsigned irq);
// A source (a register model, the test) drives the level of the line.
void set_level(unsigned irq, const void* source, bool high);
// Makes a line exist (as a controller input a test wires up).
void make_line(unsigned irq);
LineState line(unsigned irq);
std::vector<HandlerRun> runs();
void clear_runs();
// The Linux interrupt number a node's `interrupts` entry maps to, mapping
// it on first use as the controller's domain would; negative errno when
// there is none.
int of_irq_get(const struct device_node* np, int index);
size_t handlers_alive();
// The hard handler running on the calling thread ("" outside one), as
// "<name> (irq <n>)", for the messages of sleeping calls made there.
std::string current_handler();
void reset();

}  // namespace hk::irqs
