// Register windows declared register by register (hk/regkit.h).
#include <hk/regkit.h>

#include <hk/irq.h>

#include <gtest/gtest.h>

namespace hk {

// Models a window of 32-bit registers whose accesses have side effects, as status, FIFO and
// set/clear registers do. The declaring methods record a kind and reset value in regs_, and read()
// and write() resolve aliases through target(), then act by kind; undeclared offsets go to
// RegisterModel. Contents are reached through reg() and poke(), while regs_ holds the kind, hooks
// and FIFO queue. If a status and mask pair is declared with level_irq(), update_line() derives an
// interrupt level from it and drives the connected line.
RegisterKit::Reg& RegisterKit::declare(uint64_t off, Kind kind, uint32_t reset) {
  Reg& r = regs_[off];
  // Declaring an offset again drops its hooks and queued words, so on_write() and on_read() must
  // come after the declaration.
  r = Reg{};
  r.kind = kind;
  r.reset = reset;
  poke(off, reset);
  return r;
}

RegisterKit& RegisterKit::plain(uint64_t off, uint32_t reset) {
  declare(off, Kind::Plain, reset);
  return *this;
}

RegisterKit& RegisterKit::read_only(uint64_t off, uint32_t value) {
  declare(off, Kind::ReadOnly, value);
  return *this;
}

RegisterKit& RegisterKit::set_clear(uint64_t off, uint64_t set_off, uint64_t clear_off,
                                    uint32_t reset) {
  declare(off, Kind::SetClear, reset);
  // The sign tells write() what an access through the alias means: +1 sets bits, -1 clears them,
  // and target() reports 0 for direct access.
  aliases_[set_off] = {off, +1};
  aliases_[clear_off] = {off, -1};
  return *this;
}

RegisterKit& RegisterKit::write1_clear(uint64_t off, uint32_t reset, uint32_t events) {
  declare(off, Kind::Write1Clear, reset).events = events;
  return *this;
}

RegisterKit& RegisterKit::clear_on_read(uint64_t off) {
  declare(off, Kind::ClearOnRead, 0);
  return *this;
}

RegisterKit& RegisterKit::fifo(uint64_t off, uint32_t empty) {
  declare(off, Kind::Fifo, empty).empty = empty;
  return *this;
}

RegisterKit& RegisterKit::self_clearing(uint64_t off, uint32_t self, uint32_t reset) {
  declare(off, Kind::SelfClearing, reset).self = self;
  return *this;
}

RegisterKit& RegisterKit::on_write(uint64_t off, std::function<void(uint32_t)> hook) {
  // Creates an entry if the offset was not declared, which takes that offset off the RegisterModel
  // path in read() and write().
  regs_[off].on_write = std::move(hook);
  return *this;
}

RegisterKit& RegisterKit::on_read(uint64_t off, std::function<uint32_t(uint32_t)> hook) {
  regs_[off].on_read = std::move(hook);
  return *this;
}

RegisterKit& RegisterKit::level_irq(uint64_t status, uint64_t mask, bool mask_enables) {
  level_.declared = true;
  level_.status = status;
  level_.mask = mask;
  level_.mask_enables = mask_enables;
  update_line();
  return *this;
}

bool RegisterKit::line_level() const {
  if (!level_.declared)
    return false;
  uint32_t mask = reg(level_.mask);
  // With status 0x4 and mask 0x1 the line is low if mask bits enable, since 0x4 & 0x1 is 0, and
  // high if they disable, since 0x4 & ~0x1 is 0x4.
  return (reg(level_.status) & (level_.mask_enables ? mask : ~mask)) != 0;
}

void RegisterKit::connect_line(unsigned irq) {
  // Lets go of the old line before switching, or it would stay asserted by this source. Clearing
  // driven then makes update_line() raise the new line if the level is already high.
  if (level_.line && level_.driven)
    hk::irq(level_.line).set_level(false, this);
  level_.line = irq;
  level_.driven = false;
  update_line();
}

void RegisterKit::update_line() {
  if (!level_.line)
    return;
  bool now = line_level();
  // Only changes are passed on; driven remembers the last level sent.
  if (now != level_.driven) {
    level_.driven = now;
    hk::irq(level_.line).set_level(now, this);
  }
}

RegisterKit::Kind RegisterKit::kind(uint64_t off) const {
  auto it = regs_.find(off);
  return it == regs_.end() ? Kind::Plain : it->second.kind;
}

void RegisterKit::latch(uint64_t off, uint32_t bits) {
  Kind k = kind(off);
  if (k != Kind::Write1Clear && k != Kind::ClearOnRead) {
    ADD_FAILURE() << "latch at " << std::hex << off << ": not a status register";
    return;
  }
  // Adds to the bits already pending: 0x1 with 0x4 latched becomes 0x5.
  poke(off, reg(off) | bits);
  update_line();
}

void RegisterKit::push(uint64_t off, const std::vector<uint32_t>& words) {
  auto it = regs_.find(off);
  if (it == regs_.end() || it->second.kind != Kind::Fifo) {
    ADD_FAILURE() << "push at " << std::hex << off << ": not a FIFO";
    return;
  }
  it->second.queue.insert(it->second.queue.end(), words.begin(), words.end());
}

size_t RegisterKit::queued(uint64_t off) const {
  auto it = regs_.find(off);
  return it == regs_.end() ? 0 : it->second.queue.size();
}

uint64_t RegisterKit::target(uint64_t off, int* alias) const {
  auto a = aliases_.find(off);
  if (a == aliases_.end()) {
    *alias = 0;
    return off;
  }
  *alias = a->second.second;
  return a->second.first;
}

uint64_t RegisterKit::read(uint64_t offset, unsigned bytes) {
  // Runs before the access takes effect and gets the offset as the driver used it, not the alias's
  // target.
  if (on_access)
    on_access(MmioAccess::Read, offset, 0);
  LineUpdate update{this};
  int alias;
  uint64_t off = target(offset, &alias);
  auto it = regs_.find(off);
  if (it == regs_.end())
    return RegisterModel::read(offset, bytes);
  // A wrong width fails the test and returns before any side effect, so it neither pops a FIFO nor
  // clears a status.
  if (bytes != 4) {
    ADD_FAILURE() << bytes * 8 << "-bit read of the 32-bit register at " << std::hex << off;
    return 0;
  }
  Reg& r = it->second;
  // Taken before the switch, so a clear-on-read register still returns the bits it is about to
  // lose.
  uint32_t v = reg(off);
  switch (r.kind) {
    case Kind::ClearOnRead:
      poke(off, 0);
      break;
    case Kind::Fifo:
      if (r.queue.empty()) {
        v = r.empty;
      } else {
        v = r.queue.front();
        r.queue.pop_front();
      }
      break;
    default:
      break;
  }
  // The hook gets the value after the kind has acted, such as the word just popped, and its result
  // replaces what the driver reads.
  return r.on_read ? r.on_read(v) : v;
}

void RegisterKit::write(uint64_t offset, uint64_t value, unsigned bytes) {
  if (on_access)
    on_access(MmioAccess::Write, offset, value);
  LineUpdate update{this};
  int alias;
  uint64_t off = target(offset, &alias);
  auto it = regs_.find(off);
  if (it == regs_.end()) {
    RegisterModel::write(offset, value, bytes);
    return;
  }
  if (bytes != 4) {
    ADD_FAILURE() << bytes * 8 << "-bit write of the 32-bit register at " << std::hex << off;
    return;
  }
  Reg& r = it->second;
  uint32_t v = static_cast<uint32_t>(value);
  uint32_t now = reg(off);
  switch (r.kind) {
    case Kind::Plain:
      poke(off, v);
      break;
    case Kind::ReadOnly:
    case Kind::Fifo:
    case Kind::ClearOnRead:
      break;
    case Kind::SetClear:
      // With 0x3 stored, writing 0x6 gives 0x7 through the set alias, 0x1 through the clear alias
      // and 0x6 directly. Reading the register back hands the hook the result instead of the
      // written bits.
      poke(off, alias > 0 ? now | v : alias < 0 ? now & ~v : v);
      v = reg(off);
      break;
    case Kind::Write1Clear:
      // With 0x7 stored and events 0x3, writing 0x5 leaves 0x6: bit 0 is cleared, and bit 2 stays
      // because it is not an event bit.
      poke(off, now & ~(v & r.events));
      break;
    case Kind::SelfClearing:
      // Any self-clearing bit in the write returns the whole register to its reset value. With
      // self 0x1 and reset 0x10, writing 0x3 stores 0x10 and writing 0x2 stores 0x2.
      poke(off, (v & r.self) ? r.reset : v);
      break;
  }
  // Also runs for kinds that ignore the write, so a hook on a FIFO or read-only register still
  // sees the value.
  if (r.on_write)
    r.on_write(v);
}

}  // namespace hk
