/*
 * Plays the sensor's side of the I2C bus for the driver tests, with registers kept in a sparse
 * map. A write message sets the pointer from its first two bytes and stores the rest; a read
 * continues from that pointer, so a register read is an address-only write followed by a read.
 * Refusals are tested once per message, at its start address, while read-back overrides apply to
 * each byte.
 */
#include "camsen_model.h"

#include <array>
#include <cerrno>

namespace camsen_test {

namespace {
constexpr uint16_t kIdLow = 0x3816;
constexpr uint16_t kIdHigh = 0x3817;
constexpr std::array<uint16_t, 6> kSerialRegs = {0x380c, 0x380d, 0x380f,
                                                 0x3810, 0x3811, 0x3812};
}  // namespace

CamsenModel::CamsenModel() {}

// For model 0x155, monochrome, the low three bits (5) give 0xA0 and the upper seven (0x2A) with
// the top bit set give 0xAA.
void CamsenModel::set_id(uint16_t model, bool mono) {
  regs_[kIdLow] = static_cast<uint8_t>((model & 0x7) << 5);
  regs_[kIdHigh] =
      static_cast<uint8_t>(((model >> 3) & 0x7f) | (mono ? 0x80 : 0x00));
}

void CamsenModel::set_serial(const std::array<uint8_t, 6>& bytes) {
  for (size_t i = 0; i < kSerialRegs.size(); i++) regs_[kSerialRegs[i]] = bytes[i];
}

uint8_t CamsenModel::reg(uint16_t address) const {
  auto it = regs_.find(address);
  return it == regs_.end() ? 0 : it->second;
}

void CamsenModel::clear_faults() {
  corrupt_.clear();
  nak_write_.clear();
  nak_read_.clear();
}

int CamsenModel::write(std::span<const uint8_t> data) {
  // The first two bytes set the register pointer, the rest are stored at
  // consecutive addresses.
  if (data.size() < 2) return -EIO;
  uint16_t address = static_cast<uint16_t>(data[0] << 8 | data[1]);
  // Refused before the pointer moves, so nothing is stored or logged.
  if (nak_write_.count(address)) return -ENXIO;
  pointer_ = address;
  for (size_t i = 2; i < data.size(); i++) {
    regs_[pointer_] = data[i];
    writes_.emplace_back(pointer_, data[i]);
    pointer_++;
  }
  return 0;
}

int CamsenModel::read(std::span<uint8_t> data) {
  if (nak_read_.count(pointer_)) return -ENXIO;
  for (auto& byte : data) {
    auto it = corrupt_.find(pointer_);
    byte = it != corrupt_.end() ? it->second : reg(pointer_);
    reads_.push_back(pointer_);
    pointer_++;
  }
  return 0;
}

}  // namespace camsen_test
