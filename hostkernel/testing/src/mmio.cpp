// Register models and the access trace: what the registers behind a
// driver's windows hold and do, and every access the driver made.
#include <hk/mmio.h>
#include <hk/timeline.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "base/mmio.h"
#include "internal.h"

namespace hk {

// Bytes are stored one by one, lowest first, and those not in the map read as 0. After poke(0x10,
// 0x1234, 2) on an empty model, 0x10 holds 0x34, 0x11 holds 0x12, and peek(0x10, 4) gives 0x1234.
uint64_t RegisterModel::peek(uint64_t offset, unsigned bytes) const {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; i++) {
    auto it = mem_.find(offset + i);
    if (it != mem_.end())
      v |= static_cast<uint64_t>(it->second) << (8 * i);
  }
  return v;
}

void RegisterModel::poke(uint64_t offset, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++)
    mem_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 32-bit read of 5 at offset 0x10 of base 0x1000 prints as "read32 0x1000+0x0010 -> 0x5".
std::string to_string(const MmioAccess& a) {
  char buf[128];
  snprintf(buf, sizeof(buf), "%s%u%s %#" PRIx64 "+0x%04" PRIx64 " %s %#" PRIx64,
           a.op == MmioAccess::Read ? "read" : "write", a.bytes * 8, a.relaxed ? "_relaxed" : "",
           a.base, a.offset, a.op == MmioAccess::Read ? "->" : "<-", a.value);
  return buf;
}

RegisterModel& Mmio::model(uint64_t base) { return *model_ptr(base); }

void Mmio::record(const MmioAccess& a) {
  trace_.push_back(a);
  timeline().add(Event::Kind::Mmio, a, "mmio " + to_string(a));
}

// Creates a plain model at first use. Shared ownership keeps a model alive for its holders even
// after models_ lets go of it.
std::shared_ptr<RegisterModel> Mmio::model_ptr(uint64_t base) {
  auto& m = models_[base];
  if (!m)
    m = std::make_shared<RegisterModel>();
  return m;
}

void Mmio::attach(uint64_t base, std::shared_ptr<RegisterModel> m) {
  // Anyone who already took the old model through register_model would go on using it, so
  // attaching must come before mapping.
  if (is_mapped(base))
    ADD_FAILURE() << "register model attached at " << std::hex << base
                  << " while the window is mapped";
  models_[base] = std::move(m);
}

std::vector<MmioAccess> Mmio::trace(uint64_t base) const {
  std::vector<MmioAccess> v;
  for (auto& a : trace_)
    if (a.base == base)
      v.push_back(a);
  return v;
}

std::vector<std::pair<uint64_t, uint64_t>> Mmio::writes(uint64_t base) const {
  std::vector<std::pair<uint64_t, uint64_t>> v;
  for (auto& a : trace_)
    if (a.base == base && a.op == MmioAccess::Write)
      v.emplace_back(a.offset, a.value);
  return v;
}

std::string Mmio::dump(uint64_t base) const {
  std::string s;
  for (auto& a : trace_)
    if (a.base == base)
      s += to_string(a) + "\n";
  return s;
}

size_t Mmio::mapped() const { return io::mapped_windows(); }

bool Mmio::is_mapped(uint64_t base) const { return io::window_mapped(base); }

// Windows still mapped keep their models, so the register contents last as long as the mapping.
// erase returns the next position, which keeps the loop valid.
void Mmio::reset_models() {
  for (auto it = models_.begin(); it != models_.end();) {
    if (!is_mapped(it->first))
      it = models_.erase(it);
    else
      ++it;
  }
}

Mmio& mmio() {
  static Mmio m;
  return m;
}

std::shared_ptr<void> register_model(uint64_t base) { return mmio().model_ptr(base); }

uint64_t register_read(void* model, uint64_t base, uint64_t offset, unsigned bytes,
                       bool relaxed) {
  uint64_t v = static_cast<RegisterModel*>(model)->read(offset, bytes);
  // Trims the model's answer to the access width: 2 bytes give the mask 0xffff. Eight bytes are
  // left alone, as shifting by 64 is undefined.
  if (bytes < 8)
    v &= (1ull << (8 * bytes)) - 1;
  mmio().record({MmioAccess::Read, base, offset, v, bytes, relaxed});
  return v;
}

void register_write(void* model, uint64_t base, uint64_t offset, uint64_t value,
                    unsigned bytes, bool relaxed) {
  // Recorded before the model acts, so whatever the write sets off comes later in the trace. A
  // read is recorded afterwards because its value is needed.
  mmio().record({MmioAccess::Write, base, offset, value, bytes, relaxed});
  static_cast<RegisterModel*>(model)->write(offset, value, bytes);
}

}  // namespace hk
