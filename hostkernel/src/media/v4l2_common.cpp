// V4L2 helpers of the host kernel layer: the nearest frame size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <media/v4l2-common.h>
}

extern "C" const void* __v4l2_find_nearest_size(const void* array, size_t array_size,
                                                size_t entry_size, size_t width_offset,
                                                size_t height_offset, s32 width,
                                                s32 height) {
  if (!array) return nullptr;
  const auto* base = static_cast<const unsigned char*>(array);
  const void* best = nullptr;
  uint32_t best_error = UINT32_MAX;
  for (size_t i = 0; i < array_size; i++) {
    const unsigned char* entry = base + i * entry_size;
    u32 w, h;
    std::memcpy(&w, entry + width_offset, sizeof(w));
    std::memcpy(&h, entry + height_offset, sizeof(h));
    int64_t dw = static_cast<int64_t>(w) - width;
    int64_t dh = static_cast<int64_t>(h) - height;
    uint64_t error = static_cast<uint64_t>(std::llabs(dw) + std::llabs(dh));
    if (error > UINT32_MAX) error = UINT32_MAX;
    if (error < best_error || !best) {
      best_error = static_cast<uint32_t>(error);
      best = entry;
    }
    if (error == 0) break;
  }
  return best;
}
