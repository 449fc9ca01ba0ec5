// libFuzzer target: Decode of arbitrary bytes must return a record or an
// error, never crash, hang or leak. A decoded record is also walked through
// its views and printed, so every view it hands out is touched.

#include <cstddef>
#include <cstdint>

#include "dump.h"
#include "terminfo/terminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = terminfo::Decode(std::span<const std::uint8_t>(data, size));
  if (!r) {
    if (r.error().message().empty()) __builtin_trap();
    return 0;
  }
  const terminfo::Terminfo& t = r.value();
  if (t.Bools.size() > 44 || t.Nums.size() > 39 || t.Strings.size() > 414) __builtin_trap();
  const std::string text = termdesc::dump(t, "termdesc", true);
  if (text.empty()) __builtin_trap();
  return 0;
}
