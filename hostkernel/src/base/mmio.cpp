// Register windows behind ioremap and the MMIO accessors.
#include <hk/hk.h>

#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/err.h>
#include <linux/io.h>
#include <linux/ioport.h>
}

namespace hk {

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

std::string to_string(const MmioAccess& a) {
  char buf[128];
  snprintf(buf, sizeof(buf), "%s%u%s %#" PRIx64 "+%#06" PRIx64 " %s %#" PRIx64,
           a.op == MmioAccess::Read ? "read" : "write", a.bytes * 8, a.relaxed ? "_relaxed" : "",
           a.base, a.offset, a.op == MmioAccess::Read ? "->" : "<-", a.value);
  return buf;
}

namespace {

struct Window {
  uint64_t base;
  size_t size;
  uintptr_t addr;
  std::shared_ptr<RegisterModel> model;
};

struct Region {
  uint64_t start, size;
  std::string name;
};

std::vector<Region>& regions() {
  static std::vector<Region> r;
  return r;
}

std::mutex mmio_mutex;

// Mapped windows by their host address.
std::map<uintptr_t, Window>& windows() {
  static std::map<uintptr_t, Window> w;
  return w;
}

Window* window_of(const volatile void* addr, unsigned bytes) {
  auto a = reinterpret_cast<uintptr_t>(addr);
  auto& w = windows();
  auto it = w.upper_bound(a);
  if (it == w.begin())
    return nullptr;
  --it;
  if (a + bytes > it->second.addr + it->second.size)
    return nullptr;
  return &it->second;
}

void* map_window(uint64_t base, size_t size) {
  // An inaccessible reservation: a driver that bypasses the accessors
  // faults at once instead of reading stale memory.
  void* p = mmap(nullptr, size ? size : 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  std::lock_guard<std::mutex> g(mmio_mutex);
  windows()[reinterpret_cast<uintptr_t>(p)] = {base, size, reinterpret_cast<uintptr_t>(p),
                                               mmio().model_ptr(base)};
  return p;
}

void unmap_window(const volatile void* addr) {
  std::lock_guard<std::mutex> g(mmio_mutex);
  auto it = windows().find(reinterpret_cast<uintptr_t>(addr));
  if (it == windows().end()) {
    kernel_fault("iounmap of an address that is not a mapping");
    return;
  }
  munmap(reinterpret_cast<void*>(it->second.addr), it->second.size ? it->second.size : 1);
  windows().erase(it);
}

struct Registrar {
  Registrar() {
    register_live_counter("mapped register windows", [] { return mmio().mapped(); });
    register_live_counter("claimed bus regions", [] { return regions().size(); });
  }
} registrar;

}  // namespace

RegisterModel& Mmio::model(uint64_t base) { return *model_ptr(base); }

std::shared_ptr<RegisterModel> Mmio::model_ptr(uint64_t base) {
  auto& m = models_[base];
  if (!m)
    m = std::make_shared<RegisterModel>();
  return m;
}

void Mmio::attach(uint64_t base, std::shared_ptr<RegisterModel> m) {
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

size_t Mmio::mapped() const {
  std::lock_guard<std::mutex> g(mmio_mutex);
  return windows().size();
}

bool Mmio::is_mapped(uint64_t base) const {
  std::lock_guard<std::mutex> g(mmio_mutex);
  for (auto& [a, w] : windows())
    if (w.base == base)
      return true;
  return false;
}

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

}  // namespace hk

extern "C" {

u64 hk_mmio_read(const volatile void __iomem* addr, unsigned int bytes, bool relaxed) {
  std::shared_ptr<hk::RegisterModel> model;
  hk::MmioAccess a{};
  {
    std::lock_guard<std::mutex> g(hk::mmio_mutex);
    hk::Window* w = hk::window_of(addr, bytes);
    if (!w) {
      hk::kernel_fault(hk::format("MMIO read%u at %p outside any mapped window", bytes * 8,
                                  (const void*)addr));
      return ~0ull;
    }
    model = w->model;
    a = {hk::MmioAccess::Read, w->base, reinterpret_cast<uintptr_t>(addr) - w->addr, 0, bytes,
         relaxed};
  }
  uint64_t v = model->read(a.offset, bytes);
  if (bytes < 8)
    v &= (1ull << (8 * bytes)) - 1;
  a.value = v;
  hk::mmio().record(a);
  return v;
}

void hk_mmio_write(u64 value, volatile void __iomem* addr, unsigned int bytes, bool relaxed) {
  std::shared_ptr<hk::RegisterModel> model;
  hk::MmioAccess a{};
  {
    std::lock_guard<std::mutex> g(hk::mmio_mutex);
    hk::Window* w = hk::window_of(addr, bytes);
    if (!w) {
      hk::kernel_fault(hk::format("MMIO write%u at %p outside any mapped window", bytes * 8,
                                  (const void*)addr));
      return;
    }
    model = w->model;
    a = {hk::MmioAccess::Write, w->base, reinterpret_cast<uintptr_t>(addr) - w->addr, value,
         bytes, relaxed};
  }
  hk::mmio().record(a);
  model->write(a.offset, value, bytes);
}

void __iomem* ioremap(phys_addr_t offset, size_t size) {
  if (hk_fault("ioremap"))
    return nullptr;
  return hk::map_window(offset, size);
}

void iounmap(volatile void __iomem* addr) {
  if (addr)
    hk::unmap_window(addr);
}

void __iomem* devm_ioremap(struct device* dev, resource_size_t offset, resource_size_t size) {
  void __iomem* p = ioremap(offset, size);
  if (!p)
    return nullptr;
  hk::devres_add(dev, "devm_ioremap", [p] { iounmap(p); }, p);
  return p;
}

void __iomem* devm_ioremap_resource(struct device* dev, const struct resource* res) {
  if (!res || resource_type(res) != IORESOURCE_MEM) {
    dev_err(dev, "invalid resource\n");
    return (void __iomem*)ERR_PTR(-EINVAL);
  }
  // Regions are claimed exclusively: a second claim of an overlapping
  // range is refused as the kernel refuses it.
  resource_size_t start = res->start, size = resource_size(res);
  if (!request_mem_region(start, size, dev_name(dev))) {
    dev_err(dev, "can't request region for resource %pR\n", res);
    return (void __iomem*)ERR_PTR(-EBUSY);
  }
  void __iomem* p = ioremap(start, size);
  if (!p) {
    dev_err(dev, "ioremap failed for resource %pR\n", res);
    release_mem_region(start, size);
    return (void __iomem*)ERR_PTR(-ENOMEM);
  }
  hk::devres_add(dev, "devm_ioremap_resource", [p, start, size] {
    iounmap(p);
    release_mem_region(start, size);
  }, p);
  return p;
}

struct resource iomem_resource = {0, ~0ull, "PCI mem", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr};

struct resource* __request_region(struct resource* parent, resource_size_t start,
                                  resource_size_t n, const char* name, int flags) {
  (void)parent;
  (void)flags;
  if (hk_fault("region"))
    return nullptr;
  for (auto& r : hk::regions())
    if (start < r.start + r.size && r.start < start + n)
      return nullptr;
  hk::regions().push_back({start, n, name ? name : ""});
  // Callers only test the result; the record stands for the claim.
  return &iomem_resource;
}

void __release_region(struct resource* parent, resource_size_t start, resource_size_t n) {
  (void)parent;
  auto& rs = hk::regions();
  for (auto it = rs.begin(); it != rs.end(); ++it) {
    if (it->start == start && it->size == n) {
      rs.erase(it);
      return;
    }
  }
  hk::kernel_fault(hk::format("releasing region %#llx+%#llx that is not claimed",
                              (unsigned long long)start, (unsigned long long)n));
}

void devm_iounmap(struct device* dev, void __iomem* addr) {
  if (!hk::devres_release(dev, addr))
    hk::kernel_fault("devm_iounmap of a mapping the device does not own");
}

}  // extern "C"
