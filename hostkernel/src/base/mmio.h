// Register windows (ioremap) and the registers behind them. The kernel side
// keeps the windows; what a register access reads or does is the test
// side's register model for the window's physical base (hk::mmio()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hk::io {

// Windows mapped right now, and whether one maps this physical base.
size_t mapped_windows();
bool window_mapped(uint64_t base);

}  // namespace hk::io

namespace hk {

// Implemented on the test side (testing/src/mmio.cpp). The register model
// of a physical base, held by a window while it is mapped.
std::shared_ptr<void> register_model(uint64_t base);
// An access through a window at `offset` from its base; recorded in the
// access trace. Reads return the value, masked to `bytes`.
uint64_t register_read(void* model, uint64_t base, uint64_t offset, unsigned bytes,
                       bool relaxed);
void register_write(void* model, uint64_t base, uint64_t offset, uint64_t value,
                    unsigned bytes, bool relaxed);

}  // namespace hk
