// The kernel allocators, tracked and fault-injectable.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "internal.h"

extern "C" {
#include <linux/slab.h>
#include <linux/string.h>
}

namespace hk {
namespace {

std::mutex alloc_mutex;

std::unordered_map<const void*, size_t>& blocks() {
  static std::unordered_map<const void*, size_t> b;
  return b;
}

struct Registrar {
  Registrar() {
    register_live_counter("kmalloc blocks", [] {
      std::lock_guard<std::mutex> g(alloc_mutex);
      return blocks().size();
    });
  }
} registrar;

}  // namespace

void* kernel_alloc(size_t size, gfp_t flags, bool inject) {
  // An allocation that may reclaim (GFP_KERNEL) may sleep.
  if (flags & ___GFP_DIRECT_RECLAIM)
    check_may_sleep("an allocation that may sleep (GFP_KERNEL)");
  // A zero-sized request gets ZERO_SIZE_PTR before anything can fail, as
  // 5.10's kmalloc_slab() (mm/slab_common.c) returns it to __kmalloc() ahead
  // of the allocation; any access through it faults.
  if (!size)
    return ZERO_SIZE_PTR;
  if (inject && hk_fault("alloc"))
    return nullptr;
  void* p = malloc(size);
  if (!p)
    return nullptr;
  if (flags & __GFP_ZERO)
    memset(p, 0, size);
  std::lock_guard<std::mutex> g(alloc_mutex);
  blocks()[p] = size;
  return p;
}

void kernel_free(const void* p) {
  // kfree() ignores NULL and ZERO_SIZE_PTR (ZERO_OR_NULL_PTR in 5.10's kfree()).
  if (ZERO_OR_NULL_PTR(p))
    return;
  {
    std::lock_guard<std::mutex> g(alloc_mutex);
    auto it = blocks().find(p);
    if (it == blocks().end()) {
      kernel_fault("kfree of a pointer that kmalloc did not return (or freed twice)");
      return;
    }
    blocks().erase(it);
  }
  free(const_cast<void*>(p));
}

size_t kernel_size(const void* p) {
  // 5.10's ksize(): 0 for NULL and ZERO_SIZE_PTR.
  if (ZERO_OR_NULL_PTR(p))
    return 0;
  std::lock_guard<std::mutex> g(alloc_mutex);
  auto it = blocks().find(p);
  return it == blocks().end() ? 0 : it->second;
}

}  // namespace hk

extern "C" {

void* kmalloc(size_t size, gfp_t flags) { return hk::kernel_alloc(size, flags, true); }

void kfree(const void* objp) { hk::kernel_free(objp); }

size_t ksize(const void* objp) { return hk::kernel_size(objp); }

// As 5.10's krealloc() (mm/slab_common.c): a zero size frees the block and
// gives ZERO_SIZE_PTR; NULL and ZERO_SIZE_PTR have nothing to copy.
void* krealloc(const void* p, size_t new_size, gfp_t flags) {
  if (!new_size) {
    kfree(p);
    return ZERO_SIZE_PTR;
  }
  if (ZERO_OR_NULL_PTR(p))
    return kmalloc(new_size, flags);
  size_t old = hk::kernel_size(p);
  void* n = kmalloc(new_size, flags);
  if (!n)
    return nullptr;
  memcpy(n, p, old < new_size ? old : new_size);
  if ((flags & __GFP_ZERO) && new_size > old)
    memset(static_cast<char*>(n) + old, 0, new_size - old);
  kfree(p);
  return n;
}

void* kvmalloc(size_t size, gfp_t flags) { return kmalloc(size, flags); }

void kvfree(const void* addr) { kfree(addr); }

char* kstrdup(const char* s, gfp_t gfp) {
  if (!s)
    return nullptr;
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(kmalloc(n, gfp));
  if (d)
    memcpy(d, s, n);
  return d;
}

const char* kstrdup_const(const char* s, gfp_t gfp) { return kstrdup(s, gfp); }

void kfree_const(const void* x) { kfree(x); }

void* kmemdup(const void* src, size_t len, gfp_t gfp) {
  void* d = kmalloc(len, gfp);
  if (d)
    memcpy(d, src, len);
  return d;
}

}  // extern "C"
