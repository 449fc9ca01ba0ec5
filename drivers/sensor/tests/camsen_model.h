// Model of the sensor's I2C side: a 16-bit-addressed file of 8-bit
// registers with an auto-incrementing pointer, identification and serial
// registers, and injectable read-back mismatches and bus failures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "hk/i2c.h"

namespace camsen_test {

constexpr uint16_t kAddr = 0x1a;

class CamsenModel : public hk::I2cTarget {
 public:
  CamsenModel();

  int write(std::span<const uint8_t> data) override;
  int read(std::span<uint8_t> data) override;

  // Identification: 10-bit model number and the monochrome bit.
  void set_id(uint16_t model, bool mono);
  // The six serial bytes s0..s5 at 0x380C, 0x380D, 0x380F..0x3812.
  void set_serial(const std::array<uint8_t, 6>& bytes);

  uint8_t reg(uint16_t address) const;
  void set_reg(uint16_t address, uint8_t value) { regs_[address] = value; }

  // A register that stores what is written but reads back `value`.
  void corrupt_readback(uint16_t address, uint8_t value) {
    corrupt_[address] = value;
  }
  // A write message that starts at `address` is not acknowledged.
  void nak_write_at(uint16_t address) { nak_write_.insert(address); }
  // A read of `address` is not acknowledged.
  void nak_read_at(uint16_t address) { nak_read_.insert(address); }
  void clear_faults();

  // Every register byte stored, in order, as (address, value).
  const std::vector<std::pair<uint16_t, uint8_t>>& writes() const {
    return writes_;
  }
  // Addresses of every byte read, in order.
  const std::vector<uint16_t>& reads() const { return reads_; }
  void clear_log() {
    writes_.clear();
    reads_.clear();
  }

 private:
  std::map<uint16_t, uint8_t> regs_;
  std::map<uint16_t, uint8_t> corrupt_;
  std::set<uint16_t> nak_write_;
  std::set<uint16_t> nak_read_;
  uint16_t pointer_ = 0;
  std::vector<std::pair<uint16_t, uint8_t>> writes_;
  std::vector<uint16_t> reads_;
};

}  // namespace camsen_test
