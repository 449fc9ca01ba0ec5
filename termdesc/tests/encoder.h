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
  std::vector<Str> bool_names, num_names, string_names;
  // Header overrides.
  std::optional<int> t, u, v, w, size;
  int size_delta = 0;       // added to the computed table size
  std::string extra_table;  // appended to the table (after the names)
};

struct Desc {
  bool wide = false;  // 32-bit numbers (magic 01036)
  std::optional<int> magic;
  std::string names = "test|test terminal";
  bool names_nul = true;
  std::vector<std::uint8_t> bools;
  std::vector<std::int32_t> nums;
  std::vector<Str> strings;
  std::string extra_table;  // appended to the string table
  // Header overrides.
  std::optional<int> names_size, bool_count, num_count, str_count, str_size;
  std::optional<Ext> ext;
  bool pad_after_strings = false;  // alignment byte even without extension
  std::string trailer;           // raw bytes appended at the end
};

namespace detail {

inline void Put16(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void PutNum(std::string& out, std::int32_t v, bool wide) {
  if (!wide) return Put16(out, v);
  for (int i = 0; i < 4; i++)
    out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

inline void Pad(std::string& out) {
  if (out.size() & 1) out += '\0';
}

// Appends the values to `table` and their offsets (relative to `base`) to
// `offsets`.
inline void AppendStrings(const std::vector<Str>& slots, std::string& table, std::size_t base,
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

inline std::vector<Str> Named(std::vector<Str> names, std::size_t n, const char* prefix) {
  for (std::size_t i = names.size(); i < n; i++) names.push_back(Val(prefix + std::to_string(i)));
  return names;
}

}  // namespace detail

inline std::string Encode(const Desc& d) {
  using namespace detail;
  std::string table;
  std::vector<int> offsets;
  AppendStrings(d.strings, table, 0, offsets);
  table += d.extra_table;

  std::string out;
  Put16(out, d.magic.value_or(d.wide ? 01036 : 0432));
  std::string names = d.names;
  if (d.names_nul) names += '\0';
  Put16(out, d.names_size.value_or(static_cast<int>(names.size())));
  Put16(out, d.bool_count.value_or(static_cast<int>(d.bools.size())));
  Put16(out, d.num_count.value_or(static_cast<int>(d.nums.size())));
  Put16(out, d.str_count.value_or(static_cast<int>(offsets.size())));
  Put16(out, d.str_size.value_or(static_cast<int>(table.size())));
  out += names;
  for (std::uint8_t b : d.bools) out += static_cast<char>(b);
  Pad(out);
  for (std::int32_t n : d.nums) PutNum(out, n, d.wide);
  for (int o : offsets) Put16(out, o);
  out += table;

  if (d.ext || d.pad_after_strings) Pad(out);
  if (d.ext) {
    const Ext& x = *d.ext;
    std::string xt;
    std::vector<int> xo;
    AppendStrings(x.strings, xt, 0, xo);
    const std::size_t names_base = xt.size();
    const std::size_t t = x.bools.size(), u = x.nums.size(), v = x.strings.size();
    AppendStrings(Named(x.bool_names, t, "b"), xt, names_base, xo);
    AppendStrings(Named(x.num_names, u, "n"), xt, names_base, xo);
    AppendStrings(Named(x.string_names, v, "s"), xt, names_base, xo);
    xt += x.extra_table;
    Put16(out, x.t.value_or(static_cast<int>(t)));
    Put16(out, x.u.value_or(static_cast<int>(u)));
    Put16(out, x.v.value_or(static_cast<int>(v)));
    Put16(out, x.w.value_or(static_cast<int>(xo.size())));
    Put16(out, x.size.value_or(static_cast<int>(xt.size()) + x.size_delta));
    for (std::uint8_t b : x.bools) out += static_cast<char>(b);
    Pad(out);
    for (std::int32_t n : x.nums) PutNum(out, n, d.wide);
    for (int o : xo) Put16(out, o);
    out += xt;
  }
  out += d.trailer;
  return out;
}

}  // namespace enc
