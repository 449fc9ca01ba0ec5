/*
 * Builds the source text of a decoded record in one string: a comment line, the names line, then
 * booleans, numbers and strings. Each kind passes through the same block printer, where the Suffix
 * overload for the value's type decides whether an entry appears and what follows its name.
 * Cancelled capabilities join the standard block before sorting, so they end up among the ordinary
 * entries. String values go through escape, whose choice of notation depends on the neighbouring
 * byte and the length of the whole value.
 */
#include "dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace termdesc {

namespace {

using Line = std::pair<std::string_view, std::string>;  // name, suffix

// Compares plain characters, so the result does not depend on the locale and bytes above 0x7F are
// fine even where char is signed.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Pads to three digits, so a comma (0x2C) becomes \054 and a digit after it cannot be taken as
// part of the escape.
void AppendOctal(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\%03o", c);
  out += buf;
}

// Meant for bytes below 0x20, which move into the range from '@' to '_': 0x0D becomes ^M.
void AppendCaret(std::string& out, unsigned char c) {
  out += '^';
  out += static_cast<char>(c + 64);
}

// The suffix of one entry of a block, or none when the entry is not printed.
std::optional<std::string> Suffix(std::string_view, bool value) {
  if (!value) return std::nullopt;
  return std::string();
}

// Negative numbers mark absent or cancelled entries and are left out; 80 becomes "#80".
std::optional<std::string> Suffix(std::string_view, std::int64_t value) {
  if (value < 0) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%" PRId64, value);
  return buf;
}

// An acs_chars value that is empty or only spaces is omitted, while another empty string still
// prints as "name=". Trimming serves only this test; the text itself is printed untrimmed.
std::optional<std::string> Suffix(std::string_view name, std::string_view value) {
  std::string text = escape(value);
  if (name == "acs_chars" && TrimSpace(text).empty()) return std::nullopt;
  return "=" + text;
}

std::optional<std::string> Suffix(std::string_view name, terminfo::StringValue value) {
  if (!value) return std::nullopt;
  return Suffix(name, *value);
}

// One block: the entries of `caps` that are printed and, for a standard
// block, the `cancelled` indexes under their long names with "@", all sorted
// by name (byte order).
template <class Map>
void printIt(std::string& out, const Map& caps, const std::vector<int>* cancelled,
             std::string_view (*cancelled_name)(int)) {
  std::vector<Line> lines;
  for (const auto& [name, value] : caps)
    if (auto suffix = Suffix(name, value)) lines.emplace_back(name, std::move(*suffix));
  // The extended block passes a null list here, so its cancelled_name is never called.
  if (cancelled)
    for (int i : *cancelled) lines.emplace_back(cancelled_name(i), "@");
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.first < b.first; });
  for (const Line& l : lines) {
    out += '\t';
    out += l.first;
    out += l.second;
    out += ",\n";
  }
}

// One kind of capability: the standard block with its cancelled set, then,
// with `extended`, the extended block.
template <class Standard, class Extended>
void process(std::string& out, const Standard& standard, const std::vector<int>& cancelled,
             std::string_view (*cancelled_name)(int), const Extended& ext, bool extended) {
  printIt(out, standard, &cancelled, cancelled_name);
  if (extended) printIt(out, ext, nullptr, cancelled_name);
}

}  // namespace

std::string escape(std::string_view value) {
  const std::size_t len = value.size();
  std::string out;
  out.reserve(len + len / 2);
  for (std::size_t i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const bool has_next = i + 1 < len;
    const unsigned char next = has_next ? static_cast<unsigned char>(value[i + 1]) : 0;
    // A percent sign and the printable byte after it are copied as a pair, which keeps parameter
    // codes intact: "%!" stays as it is instead of becoming "%\041". A percent sign at the end
    // falls through to the printable case.
    if (c == '%' && has_next && next >= 0x20 && next <= 0x7E) {
      out += static_cast<char>(c);
      out += static_cast<char>(next);
      i++;
    } else if (c == 0x80) {
      // A NUL ends a compiled string, so terminfo represents \0 by the byte 0x80.
      out += "\\0";
    } else if (c == 0x1B) {
      out += "\\E";
    } else if (c == ',' || c == ':' || c == '!' || c == '^' || c == '\\') {
      AppendOctal(out, c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      // "ab\r" ends in \r, but "\rab" starts with ^M, as does a lone carriage return. Above three
      // bytes the position no longer matters.
      if (len > 3 || (len == 3 && !has_next))
        out += "\\r";
      else
        AppendCaret(out, c);
    } else if (c == '\n') {
      if (len > 3)
        out += "\\n";
      else
        AppendCaret(out, c);
    } else if (c < 0x20) {
      // With a digit next, caret form keeps that digit from running into an octal escape: 0x01
      // before "5ab" gives ^A5ab, before "abc" \001abc.
      if (len <= 3 || (has_next && next >= '0' && next <= '9'))
        AppendCaret(out, c);
      else
        AppendOctal(out, c);
    } else {
      // Reached by 0x7F, printed as \177, and by the bytes above 0x80.
      AppendOctal(out, c);
    }
  }
  return out;
}

std::string_view ProgramName(std::string_view argv0) {
  // Removes one prefix only, so "././x" becomes "./x".
  if (argv0.substr(0, 2) == "./") argv0.remove_prefix(2);
  return argv0;
}

std::string Dump(const terminfo::Terminfo& t, std::string_view program, bool extended) {
  std::string out;
  out.reserve(8192);
  out += "#\tReconstructed via ";
  out += program;
  out += " from file: ";
  out += t.File;
  out += '\n';

  std::string names;
  for (std::size_t i = 0; i < t.Names.size(); i++) {
    if (i) names += '|';
    names += t.Names[i];
  }
  out += TrimSpace(names);
  out += ",\n";

  process(out, t.BoolCaps(), t.BoolsM, terminfo::BoolCapName, t.ExtBoolCaps(), extended);
  process(out, t.NumCaps(), t.NumsM, terminfo::NumCapName, t.ExtNumCaps(), extended);
  process(out, t.StringCaps(), t.StringsM, terminfo::StringCapName, t.ExtStringCaps(), extended);
  return out;
}

}  // namespace termdesc
