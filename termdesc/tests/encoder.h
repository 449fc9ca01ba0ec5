// A small encoder of compiled terminal descriptions for the tests: every
// header field can be overridden, so each size, count, width, alignment and
// offset case can be made exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace enc {

// A string slot: a value, or a raw (negative) offset.
struct Str {
  std::optional<std::string> value;
  int offset = -1;  // used when there is no value
};
inline Str Val(std::string v) {
  return {std::move(v), 0};
}
inline Str Absent() {
  return {std::nullopt, -1};
}
inline Str Cancelled() {
  return {std::nullopt, -2};
}
inline Str Offset(int raw) {
  return {std::nullopt, raw};
}

struct Ext {
  std::vector<std::uint8_t> bools;
  std::vector<std::int32_t> nums;
  std::vector<Str> strings;
  // Names; a slot without value stores its raw offset. Missing slots get
  // generated names ("b0", "n0", "s0", ...).
  std::vector<Str> boolNames, numNames, stringNames;
  // Header overrides.
  std::optional<int> t, u, v, w, size;
  int sizeDelta = 0;       // added to the computed table size
  std::string extraTable;  // appended to the table (after the names)
};

struct Desc {
  bool wide = false;  // 32-bit numbers (magic 01036)
  std::optional<int> magic;
  std::string names = "test|test terminal";
  bool namesNul = true;
  std::vector<std::uint8_t> bools;
  std::vector<std::int32_t> nums;
  std::vector<Str> strings;
  std::string extraTable;  // appended to the string table
  // Header overrides.
  std::optional<int> namesSize, boolCount, numCount, strCount, strSize;
  std::optional<Ext> ext;
  bool padAfterStrings = false;  // alignment byte even without extension
  std::string trailer;           // raw bytes appended at the end
};

namespace detail {

inline void put16(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void putNum(std::string& out, std::int32_t v, bool wide) {
  if (!wide) return put16(out, v);
  for (int i = 0; i < 4; i++)
    out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

inline void pad(std::string& out) {
  if (out.size() & 1) out += '\0';
}

// Appends the values to `table` and their offsets (relative to `base`) to
// `offsets`.
inline void strings(const std::vector<Str>& slots, std::string& table, std::size_t base,
                    std::vector<int>& offsets) {
  for (const Str& s : slots) {
    if (!s.value) {
      offsets.push_back(s.offset);
      continue;
    }
    offsets.push_back(static_cast<int>(table.size() - base));
    table += *s.value;
    table += '\0';
  }
}

inline std::vector<Str> named(std::vector<Str> names, std::size_t n, const char* prefix) {
  for (std::size_t i = names.size(); i < n; i++) names.push_back(Val(prefix + std::to_string(i)));
  return names;
}

}  // namespace detail

inline std::string Encode(const Desc& d) {
  using namespace detail;
  std::string table;
  std::vector<int> offsets;
  strings(d.strings, table, 0, offsets);
  table += d.extraTable;

  std::string out;
  put16(out, d.magic.value_or(d.wide ? 01036 : 0432));
  std::string names = d.names;
  if (d.namesNul) names += '\0';
  put16(out, d.namesSize.value_or(static_cast<int>(names.size())));
  put16(out, d.boolCount.value_or(static_cast<int>(d.bools.size())));
  put16(out, d.numCount.value_or(static_cast<int>(d.nums.size())));
  put16(out, d.strCount.value_or(static_cast<int>(offsets.size())));
  put16(out, d.strSize.value_or(static_cast<int>(table.size())));
  out += names;
  for (std::uint8_t b : d.bools) out += static_cast<char>(b);
  pad(out);
  for (std::int32_t n : d.nums) putNum(out, n, d.wide);
  for (int o : offsets) put16(out, o);
  out += table;

  if (d.ext || d.padAfterStrings) pad(out);
  if (d.ext) {
    const Ext& x = *d.ext;
    std::string xt;
    std::vector<int> xo;
    strings(x.strings, xt, 0, xo);
    const std::size_t namesBase = xt.size();
    const std::size_t t = x.bools.size(), u = x.nums.size(), v = x.strings.size();
    strings(named(x.boolNames, t, "b"), xt, namesBase, xo);
    strings(named(x.numNames, u, "n"), xt, namesBase, xo);
    strings(named(x.stringNames, v, "s"), xt, namesBase, xo);
    xt += x.extraTable;
    put16(out, x.t.value_or(static_cast<int>(t)));
    put16(out, x.u.value_or(static_cast<int>(u)));
    put16(out, x.v.value_or(static_cast<int>(v)));
    put16(out, x.w.value_or(static_cast<int>(xo.size())));
    put16(out, x.size.value_or(static_cast<int>(xt.size()) + x.sizeDelta));
    for (std::uint8_t b : x.bools) out += static_cast<char>(b);
    pad(out);
    for (std::int32_t n : x.nums) putNum(out, n, d.wide);
    for (int o : xo) put16(out, o);
    out += xt;
  }
  out += d.trailer;
  return out;
}

}  // namespace enc
