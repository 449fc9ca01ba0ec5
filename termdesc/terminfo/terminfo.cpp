/*
 * Turns description files into shared, cached records and offers their capabilities as maps keyed
 * by name. Open reads a candidate file into memory, Decode has the decoder fill a fresh record,
 * and the record gets its path before it enters the cache and is handed out as const. The map
 * views are built anew on each call, pairing entry i with row i of a name table or with the i-th
 * stored name. Their string_views copy no bytes, so those pointing into a record's storage are
 * valid only while that storage lives. JoinPath works on text alone, without consulting the file
 * system.
 */
#include "terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>

#include "caps.h"
#include "dec.h"
#include "load_internal.h"

namespace terminfo {

namespace {

// Keyed by the standard names; works for the dense vectors and StringList.
template <class Values>
auto ByName(const Values& values, const caps::CapName* table, bool short_name) {
  // The table is indexed unchecked, so values must not have more entries than the table has rows.
  std::map<std::string_view, typename Values::value_type> out;
  for (std::size_t i = 0; i < values.size(); i++)
    out[short_name ? table[i].short_name : table[i].long_name] = values[i];
  return out;
}

// Gives "" both for an index past the end of names and for an entry without a value, so all
// unnamed capabilities of a section share one key.
std::string_view NameAt(const StringList& names, std::size_t i) {
  return i < names.size() && names[i] ? *names[i] : std::string_view();
}

template <class Values>
auto ExtByName(const Values& values, const StringList& names) {
  std::map<std::string_view, typename Values::value_type> out;
  for (std::size_t i = 0; i < values.size(); i++) out[NameAt(names, i)] = values[i];
  return out;
}

std::map<std::string_view, std::string_view> ExtStringsByName(const StringList& values,
                                                              const StringList& names) {
  // Unlike StringCaps, which keeps valueless entries as nullopt, this leaves them out, so the
  // mapped type can be a plain string_view. An empty string is a value and stays.
  std::map<std::string_view, std::string_view> out;
  for (std::size_t i = 0; i < values.size(); i++)
    if (values[i]) out[NameAt(names, i)] = *values[i];
  return out;
}

// Reads at most dec::kMaxFileSize bytes: a longer file is refused by its
// size anyway, and the read stays bounded.
bool ReadFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.resize(dec::kMaxFileSize);
  std::size_t n = 0;
  bool ok = true;
  // read may return fewer bytes than asked, so the loop goes on until end of file or a full
  // buffer. EINTR is retried; another error, such as EISDIR when the path is a directory, makes
  // the file count as unreadable.
  while (n < out.size()) {
    ssize_t r = ::read(fd, out.data() + n, out.size() - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  out.resize(n);
  return ok;
}

}  // namespace

Result<Terminfo> Decode(std::span<const std::uint8_t> bytes) {
  Terminfo t;
  if (dec::Status s = dec::DecodeInto(bytes, t)) return Error(s);
  return t;
}

Result<Terminfo> Decode(std::string_view bytes) {
  return Decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

Result<std::shared_ptr<const Terminfo>> Open(std::string_view dir, std::string_view name) {
  if (name.empty()) return Error("empty term name");
  const std::string first(name.substr(0, 1));
  char hex[8];
  // The cast through unsigned char prevents sign extension: byte 0xE9 gives "e9", not "ffffffe9",
  // which would not fit in hex. For "xterm" the two candidates are dir/x/xterm and dir/78/xterm.
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(static_cast<unsigned char>(name[0])));
  std::string path = JoinPath({dir, first, name});
  std::string bytes;
  if (!ReadFile(path, bytes)) {
    path = JoinPath({dir, hex, name});
    if (!ReadFile(path, bytes)) return Error("file not found");
  }
  // The choice of file is already made here: a first candidate that can be read but not decoded is
  // an error, and the hex path is not tried.
  auto r = Decode(std::string_view(bytes));
  if (!r) return r.error();
  auto record = std::make_shared<Terminfo>(std::move(r).value());
  // File is set before CacheInsert, because from then on other threads can obtain the record and
  // read it without a lock.
  record->File = std::move(path);
  detail::CacheInsert(record);
  return std::shared_ptr<const Terminfo>(std::move(record));
}

std::map<std::string_view, bool> Terminfo::BoolCaps() const {
  return ByName(Bools, caps::kBoolCaps, false);
}
std::map<std::string_view, bool> Terminfo::BoolCapsShort() const {
  return ByName(Bools, caps::kBoolCaps, true);
}
std::map<std::string_view, bool> Terminfo::ExtBoolCaps() const {
  std::map<std::string_view, bool> out;
  for (std::size_t i = 0; i < ExtBools.size(); i++) out[NameAt(ExtBoolNames, i)] = ExtBools[i];
  return out;
}
std::map<std::string_view, bool> Terminfo::ExtBoolCapsShort() const {
  return ExtBoolCaps();
}
std::map<std::string_view, std::int64_t> Terminfo::NumCaps() const {
  return ByName(Nums, caps::kNumCaps, false);
}
std::map<std::string_view, std::int64_t> Terminfo::NumCapsShort() const {
  return ByName(Nums, caps::kNumCaps, true);
}
std::map<std::string_view, std::int64_t> Terminfo::ExtNumCaps() const {
  return ExtByName(ExtNums, ExtNumNames);
}
std::map<std::string_view, std::int64_t> Terminfo::ExtNumCapsShort() const {
  return ExtNumCaps();
}
std::map<std::string_view, StringValue> Terminfo::StringCaps() const {
  return ByName(Strings, caps::kStringCaps, false);
}
std::map<std::string_view, StringValue> Terminfo::StringCapsShort() const {
  return ByName(Strings, caps::kStringCaps, true);
}
std::map<std::string_view, std::string_view> Terminfo::ExtStringCaps() const {
  return ExtStringsByName(ExtStrings, ExtStringNames);
}
std::map<std::string_view, std::string_view> Terminfo::ExtStringCapsShort() const {
  return ExtStringCaps();
}

bool Terminfo::Has(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < Bools.size() && Bools[index];
}

std::string_view BoolCapName(int index) {
  // The range check disappears in builds with NDEBUG, where the caller alone keeps the index in
  // range. The five functions below work the same way.
  assert(index >= 0 && static_cast<std::size_t>(index) < caps::kBoolCount);
  return caps::kBoolCaps[index].long_name;
}
std::string_view NumCapName(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < caps::kNumCount);
  return caps::kNumCaps[index].long_name;
}
std::string_view StringCapName(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < caps::kStringCount);
  return caps::kStringCaps[index].long_name;
}
std::string_view BoolCapShortName(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < caps::kBoolCount);
  return caps::kBoolCaps[index].short_name;
}
std::string_view NumCapShortName(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < caps::kNumCount);
  return caps::kNumCaps[index].short_name;
}
std::string_view StringCapShortName(int index) {
  assert(index >= 0 && static_cast<std::size_t>(index) < caps::kStringCount);
  return caps::kStringCaps[index].short_name;
}

// Joins first, then resolves part by part: {"/a/", "../b", "."} becomes "/a//../b/.", whose parts
// reduce to b, giving "/b".
std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return joined;

  const bool rooted = joined[0] == '/';
  // The parts are views into joined, which must not change from here on.
  std::vector<std::string_view> parts;
  std::size_t leading_up = 0;  // ".." that cannot be resolved (relative paths)
  std::string_view rest(joined);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no part left to remove, ".." is dropped in a rooted path and counted in a relative
      // one. The count is kept apart from parts so that a later ".." cannot cancel it: "a/../../b"
      // gives "../b".
      if (!parts.empty())
        parts.pop_back();
      else if (!rooted)
        leading_up++;
      continue;
    }
    parts.push_back(part);
  }
  for (std::size_t i = 0; i < leading_up; i++) parts.insert(parts.begin(), "..");
  // Everything cancelled out: "/.." gives "/" and "a/.." gives ".".
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  out.reserve(joined.size() + 1);
  for (std::string_view p : parts) {
    if (rooted || !out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

}  // namespace terminfo
