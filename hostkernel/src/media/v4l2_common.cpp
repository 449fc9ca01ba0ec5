// V4L2 helpers of the host kernel layer: the nearest frame size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <media/v4l2-common.h>
}

// As 5.10's v4l2-common.c __v4l2_find_nearest_size(): the error is the sum
// of the absolute differences, taken in 32 bits as the kernel's abs() of
// the u32 differences; an entry is skipped only when its error is greater
// than the best so far, so the later of two equally near entries wins; an
// exact match ends the search.
extern "C" const void* __v4l2_find_nearest_size(const void* array, size_t array_size,
                                                size_t entry_size, size_t width_offset,
                                                size_t height_offset, s32 width,
                                                s32 height) {
  if (!array) return nullptr;
  const auto* base = static_cast<const unsigned char*>(array);
  const void* best = nullptr;
  u32 min_error = UINT32_MAX;
  for (size_t i = 0; i < array_size; i++) {
    const unsigned char* entry = base + i * entry_size;
    u32 w, h;
    std::memcpy(&w, entry + width_offset, sizeof(w));
    std::memcpy(&h, entry + height_offset, sizeof(h));
    s32 dw = static_cast<s32>(w - static_cast<u32>(width));
    s32 dh = static_cast<s32>(h - static_cast<u32>(height));
    u32 error = static_cast<u32>(dw < 0 ? -static_cast<s64>(dw) : dw) +
                static_cast<u32>(dh < 0 ? -static_cast<s64>(dh) : dh);
    if (error > min_error) continue;
    min_error = error;
    best = entry;
    if (!error) break;
  }
  return best;
}
