// The decoder of compiled terminal descriptions (internal to the library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminfo.h"

namespace terminfo::dec {

// Status of one decoder step: nullptr on success, else the error message.
using Status = const char*;

inline constexpr Status kInvalidFileSize = "invalid file size";
inline constexpr Status kUnexpectedEnd = "unexpected file end";
inline constexpr Status kInvalidMagic = "invalid magic";
inline constexpr Status kInvalidHeader = "invalid header";
inline constexpr Status kInvalidNames = "invalid names";
inline constexpr Status kInvalidStringTable = "invalid string table";
inline constexpr Status kInvalidExtHeader = "invalid extended header";

// Files of this size or more are refused.
inline constexpr std::size_t kMaxFileSize = 4096;

// The index of the first NUL at or after `from`, or none.
std::optional<std::size_t> findNull(std::span<const std::uint8_t> bytes, std::size_t from);

// The line-drawing map put in canonical order: (key, drawn) pairs, the first
// pair of a key wins, keys ascending as unsigned bytes. A last byte without
// partner is dropped. Writes at most value.size() bytes to `out` and
// returns the number written.
std::size_t canonicalizeAscChars(std::span<const std::uint8_t> value, std::uint8_t* out);

// The strings of an extended table: for each of the first `count` offsets,
// a negative one gives no entry (nullopt), another the bytes up to the next
// NUL of `table`. `end` receives the position just after the NUL of the
// last stored string (0 when nothing was stored).
Status readStrings(std::span<const std::int32_t> offsets, std::span<const std::uint8_t> table,
                   std::size_t count, const char* base, StringList& out, std::size_t& end);

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }

  // Reads `count` little-endian values of bits/8 bytes (8: unsigned; 16
  // and 32: signed) into `out`, then aligns the position to even.
  Status readInts(std::size_t count, int bits, std::int32_t* out);
  // The next n bytes, without alignment.
  Status readBytes(std::size_t n, std::span<const std::uint8_t>& out);
  Status readBools(std::size_t count, std::vector<bool>& bools, std::vector<int>* cancelled);
  Status readNums(std::size_t count, int bits, std::vector<std::int64_t>& nums,
                  std::vector<int>* cancelled);
  // The offsets and the table of a string section; `values` gets one entry
  // per offset, `cancelled` the indexes stored as -2.
  Status readStringTable(std::size_t count, std::size_t size, StringList& values,
                         std::vector<int>& cancelled);

  void AlignEven() { pos_ += pos_ & 1; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Decodes a whole description into `out` (a fresh record). On failure `out`
// is left partly filled and must be discarded.
Status DecodeInto(std::span<const std::uint8_t> bytes, Terminfo& out);

}  // namespace terminfo::dec
