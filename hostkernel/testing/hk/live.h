// What the kernel side holds at a moment, for leak checks: live kmalloc
// blocks, managed resources, mapped windows, node references and whatever
// other providers register (sub-devices registered for async binding,
// entities, ...).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace hk {

struct Live {
  std::map<std::string, size_t> counts;
  bool operator==(const Live&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Live& l);

Live live();
// A provider adds its own count ("clocks", "gpios", ...).
void register_live_counter(const std::string& name, std::function<size_t()> count);

}  // namespace hk
