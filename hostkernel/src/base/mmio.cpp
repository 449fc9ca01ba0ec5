// Register windows behind ioremap and the MMIO accessors.
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

#include "mmio.h"
#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/err.h>
#include <linux/io.h>
#include <linux/ioport.h>
}

namespace hk {

namespace {

// Backs ioremap and the register accessors: each mapping reserves inaccessible host addresses,
// which serve only as keys, and an access is translated into the window's physical base and an
// offset for the register model to handle. The window table is guarded by mmio_mutex. Claimed
// physical ranges are a separate list, so a plain ioremap claims nothing, while
// devm_ioremap_resource claims, maps and records one release for both.
struct Window {
  uint64_t base;
  size_t size;
  uintptr_t addr;
  std::shared_ptr<void> model;
};

struct Region {
  uint64_t start, size;
  std::string name;
};

std::vector<Region>& regions() {
  static std::vector<Region> r;
  return r;
}

// Guards windows(). It is not recursive, so window_of, which needs it held, leaves the locking to
// its callers.
std::mutex mmio_mutex;

// Mapped windows by their host address.
std::map<uintptr_t, Window>& windows() {
  static std::map<uintptr_t, Window> w;
  return w;
}

// upper_bound gives the first window that starts after the address, so the one before it is the
// only candidate. With a window of 0x100 bytes at 0x1000, a 4-byte access at 0x10fc ends at 0x1100
// and fits; one at 0x10fe ends at 0x1102 and gives null.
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

// mmap refuses a length of 0, so an empty window reserves as if for one byte; its recorded size
// stays 0, and no access fits it.
void* map_window(uint64_t base, size_t size) {
  // An inaccessible reservation: a driver that bypasses the accessors
  // faults at once instead of reading stale memory.
  void* p = mmap(nullptr, size ? size : 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  std::lock_guard<std::mutex> g(mmio_mutex);
  windows()[reinterpret_cast<uintptr_t>(p)] = {base, size, reinterpret_cast<uintptr_t>(p),
                                               register_model(base)};
  return p;
}

// Accepts only the start address of a mapping, not one inside it.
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
    register_live_counter("mapped register windows", [] { return io::mapped_windows(); });
    register_live_counter("claimed bus regions", [] { return regions().size(); });
  }
} registrar;

}  // namespace

namespace io {

size_t mapped_windows() {
  std::lock_guard<std::mutex> g(mmio_mutex);
  return windows().size();
}

bool window_mapped(uint64_t base) {
  std::lock_guard<std::mutex> g(mmio_mutex);
  for (auto& [a, w] : windows())
    if (w.base == base)
      return true;
  return false;
}

}  // namespace io

}  // namespace hk

extern "C" {

// Every register access is a preemption point: a hard interrupt due
// before it (the line was raised, or the previous access made the device
// assert it) is taken before the access, one the access itself makes due
// right after it.
u64 hk_mmio_read(const volatile void __iomem* addr, unsigned int bytes, bool relaxed) {
  hk::preemption_point();
  // The lock covers just the lookup. Base, offset and a shared reference to the model are copied
  // out, so the access runs unlocked and the model stays alive even if the window is unmapped
  // meanwhile.
  std::shared_ptr<void> model;
  uint64_t base, offset;
  {
    std::lock_guard<std::mutex> g(hk::mmio_mutex);
    hk::Window* w = hk::window_of(addr, bytes);
    if (!w) {
      hk::kernel_fault(hk::format("MMIO read%u at %p outside any mapped window", bytes * 8,
                                  (const void*)addr));
      return ~0ull;
    }
    model = w->model;
    base = w->base;
    // An address 0x10 bytes into a window for base 0x40000000 gives offset 0x10, wherever the host
    // placed the window.
    offset = reinterpret_cast<uintptr_t>(addr) - w->addr;
  }
  u64 v = hk::register_read(model.get(), base, offset, bytes, relaxed);
  hk::preemption_point();
  return v;
}

void hk_mmio_write(u64 value, volatile void __iomem* addr, unsigned int bytes, bool relaxed) {
  hk::preemption_point();
  std::shared_ptr<void> model;
  uint64_t base, offset;
  {
    std::lock_guard<std::mutex> g(hk::mmio_mutex);
    hk::Window* w = hk::window_of(addr, bytes);
    if (!w) {
      hk::kernel_fault(hk::format("MMIO write%u at %p outside any mapped window", bytes * 8,
                                  (const void*)addr));
      return;
    }
    model = w->model;
    base = w->base;
    offset = reinterpret_cast<uintptr_t>(addr) - w->addr;
  }
  hk::register_write(model.get(), base, offset, value, bytes, relaxed);
  hk::preemption_point();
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

// Failures come back as ERR_PTR values, never as null, so callers have to test with IS_ERR.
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
    // The claim is not yet recorded with the device, so it is given back here; otherwise the next
    // attempt would get -EBUSY.
    release_mem_region(start, size);
    return (void __iomem*)ERR_PTR(-ENOMEM);
  }
  // One entry undoes both steps, unmapping before the range is free for another claim. As the
  // address is the id, devm_iounmap gives back the region too.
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
  // Two ranges overlap when each starts before the other ends. Against a claim of 0x100 bytes at
  // 0x1000, a request for 0x10 at 0x10f0 is refused, while one at 0x1100 is granted.
  for (auto& r : hk::regions())
    if (start < r.start + r.size && r.start < start + n)
      return nullptr;
  hk::regions().push_back({start, n, name ? name : ""});
  // Callers only test the result; the record stands for the claim.
  return &iomem_resource;
}

// Start and size both have to equal those of the claim; a part of a region cannot be released.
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
