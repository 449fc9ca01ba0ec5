// The firmware files the test provides, shared with the test API
// (testing/src/firmware.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hk::firmware {

std::mutex& lock();
// With lock() held: name -> contents.
std::map<std::string, std::vector<uint8_t>>& files();
// With lock() held: the names requested so far, in order.
std::vector<std::string>& requests();

}  // namespace hk::firmware
