// A register window declared register by register. Each register has a
// kind, a reset value and optional hooks; what a device model then keeps
// is its behaviour (when it latches a status bit, what a command does),
// not register plumbing. Undeclared offsets are plain memory. Every
// access is in hk::mmio()'s trace as for any model.
//
//   hk::RegisterKit& k = hk::mmio().attach<hk::RegisterKit>(base);
//   k.read_only(0x010, 0x07020000);            // version
//   k.self_clearing(0x000, 1u << 31);          // control, reset bit
//   k.write1_clear(0x040);                     // status
//   k.latch(0x040, 1u << 2);                   // the device raises bit 2
//   k.fifo(0x304);  k.push(0x304, {1, 2, 3});  // read three times
//   k.on_write(0x100, [&](uint32_t v) { ... }); // a command register
//   k.level_irq(0x040, 0x014);  k.connect_line(irq);  // status & ~mask
#pragma once

#include <hk/mmio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace hk {

class RegisterKit : public RegisterModel {
 public:
  enum class Kind {
    Plain,         // reads return what was written
    ReadOnly,      // writes are dropped
    SetClear,      // a write to the set alias ORs in, to the clear alias clears
    Write1Clear,   // a 1 written to an event bit clears it; latch() sets
                   // bits (bits outside the events are levels: writes
                   // leave them, the device pokes them)
    ClearOnRead,   // a read returns the bits and clears them; latch() sets bits
    Fifo,          // each read takes the next pushed word (`empty` when none)
    SelfClearing,  // bits in `self` written as 1 drop back at once (all of
                   // the register returns to its reset value)
  };

  // Declarations; each returns the kit for chaining. A register declared
  // again replaces its declaration. Reset values are stored at once.
  RegisterKit& plain(uint64_t off, uint32_t reset = 0);
  RegisterKit& read_only(uint64_t off, uint32_t value);
  // `off` holds the value; writes to `set_off` and `clear_off` change it
  // (reads of the aliases return the value too). A pair with no register
  // of its own keeps its value at the set alias: `off` == `set_off`.
  RegisterKit& set_clear(uint64_t off, uint64_t set_off, uint64_t clear_off, uint32_t reset = 0);
  // `events`: the bits a written 1 clears.
  RegisterKit& write1_clear(uint64_t off, uint32_t reset = 0, uint32_t events = ~0u);
  RegisterKit& clear_on_read(uint64_t off);
  RegisterKit& fifo(uint64_t off, uint32_t empty = 0);
  RegisterKit& self_clearing(uint64_t off, uint32_t self, uint32_t reset = 0);
  // Hooks, after the kind has acted: the value the driver wrote (for a
  // set/clear pair, the register's new value) and, for reads, the value
  // the kind gives, which the hook may replace.
  RegisterKit& on_write(uint64_t off, std::function<void(uint32_t written)> hook);
  RegisterKit& on_read(uint64_t off, std::function<uint32_t(uint32_t value)> hook);
  // Called before every access of the window (a clock check, a journal).
  std::function<void(MmioAccess::Op op, uint64_t off, uint64_t value)> on_access;

  // The device's interrupt output, a level: high while a bit of the
  // register `status` is set that the register `mask` does not mask (a 1
  // masks; with `mask_enables`, a 1 enables). The level is evaluated after
  // every access of the window and every latch() (not after poke()), and
  // drives the line given to connect_line() with this kit as its source.
  RegisterKit& level_irq(uint64_t status, uint64_t mask, bool mask_enables = false);
  // The level goes to this line from now on (0: to none); a line it held
  // high is released.
  void connect_line(unsigned irq);
  bool line_level() const;

  // The device's side.
  void latch(uint64_t off, uint32_t bits);  // Write1Clear, ClearOnRead
  void push(uint64_t off, const std::vector<uint32_t>& words);  // Fifo
  size_t queued(uint64_t off) const;
  Kind kind(uint64_t off) const;

  uint64_t read(uint64_t offset, unsigned bytes) override;
  void write(uint64_t offset, uint64_t value, unsigned bytes) override;

 private:
  struct Reg {
    Kind kind = Kind::Plain;
    uint32_t reset = 0;
    uint32_t self = 0;   // SelfClearing
    uint32_t empty = 0;  // Fifo
    uint32_t events = 0;  // Write1Clear
    std::deque<uint32_t> queue;
    std::function<void(uint32_t)> on_write;
    std::function<uint32_t(uint32_t)> on_read;
  };
  Reg& declare(uint64_t off, Kind kind, uint32_t reset);
  // The register an access at `off` acts on: itself, or the value of a
  // set/clear alias (with +1 set, -1 clear).
  uint64_t target(uint64_t off, int* alias) const;

  // Evaluates the level when an access ends, whichever way it returns.
  struct LineUpdate {
    RegisterKit* kit;
    ~LineUpdate() { kit->update_line(); }
  };
  void update_line();

  std::map<uint64_t, Reg> regs_;
  std::map<uint64_t, std::pair<uint64_t, int>> aliases_;
  struct Level {
    bool declared = false;
    uint64_t status = 0, mask = 0;
    bool mask_enables = false;
    unsigned line = 0;
    bool driven = false;  // the level last given to the line
  } level_;
};

}  // namespace hk
