#include "dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

namespace termdesc {

namespace {

using Line = std::pair<std::string_view, std::string>;  // name, suffix

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

void octal(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\%03o", c);
  out += buf;
}

void caret(std::string& out, unsigned char c) {
  out += '^';
  out += static_cast<char>(c + 64);
}

// Sorts the block's lines by name (byte order) and appends them.
void printBlock(std::string& out, std::vector<Line>& lines) {
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.first < b.first; });
  for (const Line& l : lines) {
    out += '\t';
    out += l.first;
    out += l.second;
    out += ",\n";
  }
}

void addCancelled(std::vector<Line>& lines, const std::vector<int>& cancelled,
                  std::string_view (*name)(int)) {
  for (int i : cancelled) lines.emplace_back(name(i), "@");
}

template <class Map>
void boolBlock(std::string& out, const Map& caps, const std::vector<int>* cancelled) {
  std::vector<Line> lines;
  for (const auto& [name, value] : caps)
    if (value) lines.emplace_back(name, std::string());
  if (cancelled) addCancelled(lines, *cancelled, terminfo::BoolCapName);
  printBlock(out, lines);
}

template <class Map>
void numBlock(std::string& out, const Map& caps, const std::vector<int>* cancelled) {
  std::vector<Line> lines;
  for (const auto& [name, value] : caps) {
    if (value < 0) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%" PRId64, static_cast<std::int64_t>(value));
    lines.emplace_back(name, buf);
  }
  if (cancelled) addCancelled(lines, *cancelled, terminfo::NumCapName);
  printBlock(out, lines);
}

void stringLine(std::vector<Line>& lines, std::string_view name, std::string_view value) {
  std::string text = escape(value);
  if (name == "acs_chars" && trimSpace(text).empty()) return;
  lines.emplace_back(name, "=" + text);
}

void stringBlock(std::string& out, const terminfo::Terminfo& t) {
  std::vector<Line> lines;
  for (const auto& [name, value] : t.StringCaps())
    if (value) stringLine(lines, name, *value);
  addCancelled(lines, t.StringsM, terminfo::StringCapName);
  printBlock(out, lines);
}

void extStringBlock(std::string& out, const terminfo::Terminfo& t) {
  std::vector<Line> lines;
  for (const auto& [name, value] : t.ExtStringCaps()) stringLine(lines, name, value);
  printBlock(out, lines);
}

}  // namespace

std::string escape(std::string_view value) {
  const std::size_t len = value.size();
  std::string out;
  out.reserve(len + len / 2);
  for (std::size_t i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const bool hasNext = i + 1 < len;
    const unsigned char next = hasNext ? static_cast<unsigned char>(value[i + 1]) : 0;
    if (c == '%' && hasNext && next >= 0x20 && next <= 0x7E) {
      out += static_cast<char>(c);
      out += static_cast<char>(next);
      i++;
    } else if (c == 0x80) {
      out += "\\0";
    } else if (c == 0x1B) {
      out += "\\E";
    } else if (c == ',' || c == ':' || c == '!' || c == '^' || c == '\\') {
      octal(out, c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      if (len > 3 || (len == 3 && !hasNext))
        out += "\\r";
      else
        caret(out, c);
    } else if (c == '\n') {
      if (len > 3)
        out += "\\n";
      else
        caret(out, c);
    } else if (c < 0x20) {
      if (len <= 3 || (hasNext && next >= '0' && next <= '9'))
        caret(out, c);
      else
        octal(out, c);
    } else {
      octal(out, c);
    }
  }
  return out;
}

std::string_view programName(std::string_view argv0) {
  if (argv0.substr(0, 2) == "./") argv0.remove_prefix(2);
  return argv0;
}

std::string dump(const terminfo::Terminfo& t, std::string_view program, bool extended) {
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
  out += trimSpace(names);
  out += ",\n";

  boolBlock(out, t.BoolCaps(), &t.BoolsM);
  if (extended) boolBlock(out, t.ExtBoolCaps(), nullptr);
  numBlock(out, t.NumCaps(), &t.NumsM);
  if (extended) numBlock(out, t.ExtNumCaps(), nullptr);
  stringBlock(out, t);
  if (extended) extStringBlock(out, t);
  return out;
}

}  // namespace termdesc
