// The standard capability name tables, indexed by the capability's position
// in the boolean, number or string section of a compiled description.
#pragma once

#include <cstddef>

namespace terminfo::caps {

struct CapName {
  const char* long_name;   // the variable name, e.g. "auto_left_margin"
  const char* short_name;  // the capability code, e.g. "bw"
};

inline constexpr std::size_t kBoolCount = 44;
inline constexpr std::size_t kNumCount = 39;
inline constexpr std::size_t kStringCount = 414;
inline constexpr std::size_t kAcsCharsIndex = 146;

extern const CapName kBoolCaps[kBoolCount];
extern const CapName kNumCaps[kNumCount];
extern const CapName kStringCaps[kStringCount];

}  // namespace terminfo::caps
