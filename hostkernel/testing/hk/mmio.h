// Register windows. A driver's mapping of the register range starting at
// physical address B is served by the register model attached at B (a
// plain memory by default). Every access is kept in order in the trace.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hk {

// The behaviour of one register window. The default is plain memory:
// reads return what was last written (or poked), zero otherwise. A driver
// test derives from it and overrides the hooks for registers with side
// effects, using peek/poke for the stored values.
class RegisterModel {
 public:
  virtual ~RegisterModel() = default;
  virtual uint64_t read(uint64_t offset, unsigned bytes) { return peek(offset, bytes); }
  virtual void write(uint64_t offset, uint64_t value, unsigned bytes) { poke(offset, value, bytes); }

  // The stored contents, without any hook.
  uint64_t peek(uint64_t offset, unsigned bytes = 4) const;
  void poke(uint64_t offset, uint64_t value, unsigned bytes = 4);
  uint32_t reg(uint64_t offset) const { return static_cast<uint32_t>(peek(offset, 4)); }

 private:
  std::unordered_map<uint64_t, uint8_t> mem_;
};

struct MmioAccess {
  enum Op { Read, Write };
  Op op;
  uint64_t base;    // physical start of the window
  uint64_t offset;  // byte offset in the window
  uint64_t value;
  unsigned bytes;
  bool relaxed;     // through a _relaxed accessor

  bool operator==(const MmioAccess&) const = default;
};

std::string to_string(const MmioAccess& a);

class Mmio {
 public:
  // The model at `base`, created as plain memory if there is none yet, so a
  // test can preset registers before the driver maps them.
  RegisterModel& model(uint64_t base);
  // Puts `m` at `base` (before the window is mapped).
  void attach(uint64_t base, std::shared_ptr<RegisterModel> m);
  template <class M, class... Args>
  M& attach(uint64_t base, Args&&... args) {
    auto m = std::make_shared<M>(std::forward<Args>(args)...);
    M& ref = *m;
    attach(base, std::move(m));
    return ref;
  }

  const std::vector<MmioAccess>& trace() const { return trace_; }
  // The accesses of one window, in order.
  std::vector<MmioAccess> trace(uint64_t base) const;
  // (offset, value) of every write to one window, in order.
  std::vector<std::pair<uint64_t, uint64_t>> writes(uint64_t base) const;
  void clear_trace() { trace_.clear(); }
  std::string dump(uint64_t base) const;

  // Mapped windows (for leak checks).
  size_t mapped() const;
  bool is_mapped(uint64_t base) const;

  // Drops models that no mapping uses.
  void reset_models();

  // Used by the layer's accessors.
  void record(const MmioAccess& a);
  std::shared_ptr<RegisterModel> model_ptr(uint64_t base);

 private:
  std::map<uint64_t, std::shared_ptr<RegisterModel>> models_;
  std::vector<MmioAccess> trace_;
};

Mmio& mmio();

}  // namespace hk
