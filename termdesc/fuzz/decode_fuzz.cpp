// libFuzzer target: Decode of arbitrary bytes must return a record or an
// error, never crash, hang or leak. A decoded record is also walked through
// its views and printed, so every view it hands out is touched.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dump.h"
#include "terminfo/terminfo.h"

namespace {

// The decoder's seven failures; any other text is a fault.
bool KnownError(std::string_view m) {
  for (std::string_view k :
       {"invalid file size", "unexpected file end", "invalid magic", "invalid header",
        "invalid names", "invalid string table", "invalid extended header"})
    if (m == k) return true;
  return false;
}

// A value as source text holds printable ASCII only.
bool Printable(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = terminfo::Decode(std::span<const std::uint8_t>(data, size));
  if (!r) {
    if (!KnownError(r.error().message())) __builtin_trap();
    return 0;
  }
  const terminfo::Terminfo& t = r.value();
  if (t.Bools.size() > 44 || t.Nums.size() > 39 || t.Strings.size() > 414) __builtin_trap();
  for (const terminfo::StringValue& v : t.Strings)
    if (v && !Printable(termdesc::escape(*v))) __builtin_trap();
  for (const terminfo::StringValue& v : t.ExtStrings)
    if (v && !Printable(termdesc::escape(*v))) __builtin_trap();
  // The line-drawing map: pairs with strictly ascending keys.
  if (t.Strings.size() > 146) {
    const terminfo::StringValue v = t.Strings[146];
    if (!v || v->size() % 2) __builtin_trap();
    const std::string_view acs = *v;
    for (std::size_t i = 2; i < acs.size(); i += 2)
      if (static_cast<unsigned char>(acs[i - 2]) >= static_cast<unsigned char>(acs[i]))
        __builtin_trap();
  }
  termdesc::Dump(t, "termdesc", true);
  return 0;
}
