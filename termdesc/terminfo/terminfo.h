// The terminfo library: decoding, finding and caching compiled terminal
// descriptions, and name-keyed views of their capabilities.
//
//   auto r = terminfo::Load("xterm-256color");
//   if (!r) { report(r.error().message()); return; }
//   for (auto& [name, value] : (*r)->NumCaps()) ...
//
// Failures are returned values: a Result holds either the value or an Error,
// never both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace terminfo {

// A failure, identified by its message text: two errors are equal when
// their texts are.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
};

// Either a value or an Error. A result that is dropped unlooked-at is a
// failure gone unseen, so the compiler warns about it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // value() and error() may only be called on the matching alternative.
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  // The value, like value().
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  std::variant<T, Error> v_;
};

// A string capability value: a byte string (never containing NUL, possibly
// empty) or no value at all.
using StringValue = std::optional<std::string_view>;

// The string values of one section, by index: entry i is a byte string or no
// value. The bytes live in the record's storage; entries are kept compact
// (offset and length), so a section of 414 strings costs 1.6 KB.
class StringList {
 public:
  using value_type = StringValue;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = StringValue;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = StringValue;

    iterator() = default;
    StringValue operator*() const { return (*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    friend class StringList;
    iterator(const StringList* list, std::size_t i) : list_(list), i_(i) {}
    const StringList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // `i` must be below size().
  StringValue operator[](std::size_t i) const {
    const std::uint32_t e = entries_[i];
    if (e == kNone) return std::nullopt;
    return std::string_view(base_ + (e >> 16), e & 0xFFFF);
  }
  StringValue back() const { return (*this)[size() - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  // Equal when they hold the same values (wherever the bytes live).
  friend bool operator==(const StringList& a, const StringList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); i++)
      if (a[i] != b[i]) return false;
    return true;
  }
  friend bool operator==(const StringList& a, const std::vector<StringValue>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); i++)
      if (a[i] != b[i]) return false;
    return true;
  }

  // Building (by the decoder): `count` entries without value, values lying
  // within the first 64 KiB from `base`.
  void Reset(const char* base, std::size_t count) {
    base_ = base;
    entries_.assign(count, kNone);
  }
  void Set(std::size_t i, std::string_view value) {
    entries_[i] = static_cast<std::uint32_t>(value.data() - base_) << 16 |
                  static_cast<std::uint32_t>(value.size());
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const char* base_ = nullptr;
  std::vector<std::uint32_t> entries_;
};

// One decoded terminal description.
//
// The index-keyed fields are dense (vectors, StringList): entry i belongs to capability
// index (or extended position) i, and every index below the section's count
// has an entry. The cancelled sets (BoolsM, NumsM, StringsM) list indexes in
// ascending order. All byte strings are views into storage that the record
// shares with its copies; they stay valid as long as any copy lives.
struct Terminfo {
  std::string File;                     // path read from; empty after Decode
  std::vector<std::string_view> Names;  // names field split at "|"

  std::vector<bool> Bools;         // true exactly when the stored byte is 1
  std::vector<int> BoolsM;         // indexes stored as cancelled (0xFE)
  std::vector<std::int64_t> Nums;  // stored values, -1 and -2 included
  std::vector<int> NumsM;          // indexes stored as -2
  StringList Strings;              // acs_chars (146) in canonical form
  std::vector<int> StringsM;       // indexes whose offset is -2

  std::vector<bool> ExtBools;         // by position
  StringList ExtBoolNames;            // no value: negative offset
  std::vector<std::int64_t> ExtNums;  // stored values
  StringList ExtNumNames;
  StringList ExtStrings;  // no value: no entry
  StringList ExtStringNames;

  // Name-keyed views (long names for the standard capabilities, the stored
  // names for the extended ones; an extended capability without a name is
  // keyed by ""). Nothing is filtered. When two entries share a name, the
  // later position wins.
  std::map<std::string_view, bool> BoolCaps() const;
  std::map<std::string_view, bool> ExtBoolCaps() const;
  std::map<std::string_view, std::int64_t> NumCaps() const;
  std::map<std::string_view, std::int64_t> ExtNumCaps() const;
  std::map<std::string_view, StringValue> StringCaps() const;
  std::map<std::string_view, std::string_view> ExtStringCaps() const;

  // The same keyed by short names (capability codes). Extended capabilities
  // have only one name, so their short-name views equal the long-name ones.
  std::map<std::string_view, bool> BoolCapsShort() const;
  std::map<std::string_view, bool> ExtBoolCapsShort() const;
  std::map<std::string_view, std::int64_t> NumCapsShort() const;
  std::map<std::string_view, std::int64_t> ExtNumCapsShort() const;
  std::map<std::string_view, StringValue> StringCapsShort() const;
  std::map<std::string_view, std::string_view> ExtStringCapsShort() const;

  // Whether boolean capability `index` is set (false for an index that the
  // description does not hold).
  bool Has(int index) const;

  // The bytes the views point into.
  std::shared_ptr<const char[]> storage;
};

// Decodes one whole compiled description (legacy 16-bit or 32-bit numbers,
// with or without the extended section).
Result<Terminfo> Decode(std::span<const std::uint8_t> bytes);
Result<Terminfo> Decode(std::string_view bytes);

// Reads and decodes the description `name` from the database
// directory `dir`, trying dir/<first byte>/name, then dir/<hex of first
// byte>/name. On success the record's File is the path read and the record
// is entered into the cache under each of its names. Neither candidate
// readable: "file not found"; an empty name: "empty term name".
Result<std::shared_ptr<const Terminfo>> Open(std::string_view dir, std::string_view name);

// Finds the description `name`: from the cache, else by searching $TERMINFO,
// ~/.terminfo (home from the user database), $TERMINFO_DIRS and the system
// directories in that order. The record is shared and never changed.
Result<std::shared_ptr<const Terminfo>> Load(std::string_view name);

// Long names of the standard capabilities. `index` must be below 44, 39 and
// 414 respectively.
std::string_view BoolCapName(int index);
std::string_view NumCapName(int index);
std::string_view StringCapName(int index);

// Short names (capability codes) of the standard capabilities.
std::string_view BoolCapShortName(int index);
std::string_view NumCapShortName(int index);
std::string_view StringCapShortName(int index);

// Lexically joins slash-separated path elements: empty elements are skipped,
// repeated separators and "." removed, ".." resolved against the element
// before it, a trailing separator dropped. Joining only empty elements gives
// "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace terminfo
