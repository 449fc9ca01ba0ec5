// Firmware files as the firmware loader finds them (request_firmware and
// friends): a test provides a file's contents or withholds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hk {

// Makes `name` exist with these bytes (an empty vector: a file of 0 bytes,
// which the 5.10 loader refuses).
void provide_firmware(const std::string& name, std::vector<uint8_t> data);
// Makes `name` missing again (every file is missing after hk::reset()).
void withhold_firmware(const std::string& name);
// The names requested since the test began, in order.
std::vector<std::string> firmware_requests();

}  // namespace hk
