/*
 * Decodes a compiled terminfo description into a Terminfo record. DecodeInto copies the input into
 * a shared buffer, and a Decoder then moves one cursor through header, names, booleans, numbers
 * and strings, followed by the extended section if bytes remain. Names and string values refer to
 * that buffer, so the record must own it for as long as they are used. The sections have to be
 * read in this order because each starts where the previous one ended. Errors come back as a
 * non-null Status, after which the record may be partly filled.
 */
#include "dec.h"

#include <bit>
#include <cstring>

#include "caps.h"

namespace terminfo::dec {

namespace {

// Both are octal: 0432 is 0x11A, stored in the file as the bytes 1A 01, and 01036 is 0x21E.
constexpr int kMagic16 = 0432;   // numbers are signed 16-bit
constexpr int kMagic32 = 01036;  // numbers are signed 32-bit

// Most distinct keys an acs_chars value can have: every non-NUL byte.
constexpr std::size_t kMaxAcsBytes = 2 * 255;

// Copies nothing and checks nothing: the caller ensures from <= to <= bytes.size().
StringValue View(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from);
}

// The positions of the NUL bytes of a table, one bit per byte, so that the
// end of each of its strings is found without scanning it again.
class NulIndex {
 public:
  // The bit array has a fixed size derived from kMaxFileSize, so larger tables must not be passed;
  // DecodeInto rejects such inputs first. Only the words this table needs are cleared, and Next
  // never reads beyond them.
  explicit NulIndex(std::span<const std::uint8_t> table) : size_(table.size()) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::size_t words = (size_ + 63) / 64;
    for (std::size_t w = 0; w < words; w++) bits_[w] = 0;
    std::size_t i = 0;
    // Takes eight bytes at a time. Masking each byte to seven bits before adding 0x7F keeps its
    // sum at 0xFE or less, so no carry reaches the neighbouring byte.
    for (; i + 8 <= size_; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, table.data() + i, 8);
      // Puts the byte at the lowest address into the lowest bits, the order that the gathering
      // step and Next depend on.
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      // High bit of each byte set exactly when the byte is zero.
      std::uint64_t z = ~(((v & kLow7) + kLow7) | v | kLow7);
      // Gather the eight high bits into one byte, bit k for byte k.
      const std::uint64_t mask = ((z >> 7) * 0x0102040810204080ULL) >> 56;
      // The product moves the flag of byte k from bit 8k to bit 56 + k, and the shift leaves it at
      // bit k. As i is a multiple of 8, the eight flags always fit one word: i = 72 fills bits 8
      // to 15 of word 1.
      bits_[i / 64] |= mask << (i % 64);
    }
    for (; i < size_; i++)
      if (table[i] == 0) bits_[i / 64] |= std::uint64_t{1} << (i % 64);
  }

  // The first NUL at or after `from`, or none.
  std::optional<std::size_t> Next(std::size_t from) const {
    if (from >= size_) return std::nullopt;
    std::size_t w = from / 64;
    // Hides the NULs before from in its own word: for 70, the low six bits of word 1 are cleared.
    std::uint64_t word = bits_[w] & (~std::uint64_t{0} << (from % 64));
    const std::size_t words = (size_ + 63) / 64;
    while (word == 0) {
      if (++w >= words) return std::nullopt;
      word = bits_[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(word));
  }

 private:
  std::size_t size_;
  std::uint64_t bits_[kMaxFileSize / 64];
};

// Entry i of `out` becomes the value at `offset` of `table`: the bytes up to
// the next NUL.
Status StringAt(std::span<const std::uint8_t> table, const NulIndex& nuls, std::int32_t offset,
                StringList& out, std::size_t i, std::size_t& end) {
  // Callers skip negative offsets first. An offset at or past the end of the table finds no NUL
  // and fails as an invalid string table.
  auto nul = nuls.Next(static_cast<std::size_t>(offset));
  if (!nul) return kInvalidStringTable;
  out.Set(i, *View(table, static_cast<std::size_t>(offset), *nul));
  // This is the end of the string just read, not the furthest end seen so far.
  end = *nul + 1;
  return nullptr;
}

}  // namespace

std::optional<std::size_t> findNull(std::span<const std::uint8_t> bytes, std::size_t from) {
  // Also covers an empty span, whose data pointer may be null.
  if (from >= bytes.size()) return std::nullopt;
  const void* p = std::memchr(bytes.data() + from, 0, bytes.size() - from);
  if (!p) return std::nullopt;
  return static_cast<const std::uint8_t*>(p) - bytes.data();
}

// Rewrites key and glyph pairs in ascending unsigned key order. The first pair of a repeated key
// wins and an odd last byte is dropped: "bxaybz" becomes "aybx". out needs room for two bytes per
// distinct key.
std::size_t canonicalizeAscChars(std::span<const std::uint8_t> value, std::uint8_t* out) {
  // seen: one bit per key; drawn is read only for keys seen.
  std::uint64_t seen[4] = {0, 0, 0, 0};
  std::uint8_t drawn[256];
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const std::uint8_t key = value[i];
    // The low six bits of the key choose the bit and the top two the word: 'q' (113) is bit 49 of
    // word 1.
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (seen[key >> 6] & bit) continue;
    seen[key >> 6] |= bit;
    drawn[key] = value[i + 1];
  }
  std::size_t n = 0;
  for (int word = 0; word < 4; word++) {
    // Each round clears the lowest set bit, so the keys come out in ascending order without
    // sorting.
    for (std::uint64_t bits = seen[word]; bits; bits &= bits - 1) {
      const int key = word * 64 + __builtin_ctzll(bits);
      out[n++] = static_cast<std::uint8_t>(key);
      out[n++] = drawn[key];
    }
  }
  return n;
}

// offsets must hold at least count entries. On success end lies just past the NUL of the last
// string read, or is 0 if there was none, which is how the caller finds the start of the extended
// names.
Status readStrings(std::span<const std::int32_t> offsets, std::span<const std::uint8_t> table,
                   std::size_t count, const char* base, StringList& out, std::size_t& end) {
  out.Reset(base, count);
  end = 0;
  const NulIndex nuls(table);
  for (std::size_t i = 0; i < count; i++) {
    if (offsets[i] < 0) continue;
    if (Status s = StringAt(table, nuls, offsets[i], out, i, end)) return s;
  }
  return nullptr;
}

Status Decoder::readInts(std::size_t count, int bits, std::int32_t* out) {
  const std::size_t width = static_cast<std::size_t>(bits) / 8;
  // Divides instead of multiplying, so that a huge count cannot overflow the check.
  if (count > remaining() / width) return kUnexpectedEnd;
  const std::uint8_t* p = bytes_.data() + pos_;
  switch (bits) {
    case 8:
      // Bytes stay unsigned, so 0xFE arrives as 254, the value readBools compares with.
      for (std::size_t i = 0; i < count; i++) out[i] = p[i];
      break;
    case 16:
      // Little-endian on every host; the cast to int16_t restores the sign, so FE FF becomes -2.
      for (std::size_t i = 0; i < count; i++, p += 2)
        out[i] = static_cast<std::int16_t>(p[0] | p[1] << 8);
      break;
    default:
      for (std::size_t i = 0; i < count; i++, p += 4)
        out[i] = static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                           std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
      break;
  }
  pos_ += count * width;
  AlignEven();
  return nullptr;
}

// Leaves the cursor unaligned, because the booleans follow the names directly and padding comes
// only after both.
Status Decoder::readBytes(std::size_t n, std::span<const std::uint8_t>& out) {
  if (n > remaining()) return kUnexpectedEnd;
  out = bytes_.subspan(pos_, n);
  pos_ += n;
  return nullptr;
}

Status Decoder::readBools(std::size_t count, std::vector<bool>& bools,
                          std::vector<int>* cancelled) {
  std::int32_t raw[kMaxFileSize];
  // Keeps readInts from writing past raw; the check has to come before the call.
  if (count > kMaxFileSize) return kUnexpectedEnd;
  if (Status s = readInts(count, 8, raw)) return s;
  bools.resize(count);
  for (std::size_t i = 0; i < count; i++) {
    // Only the byte 1 means true. A cancelled entry (0xFE) reads as false and is told apart only
    // by its index in cancelled.
    bools[i] = raw[i] == 1;
    if (raw[i] == 0xFE && cancelled) cancelled->push_back(static_cast<int>(i));
  }
  return nullptr;
}

Status Decoder::readNums(std::size_t count, int bits, std::vector<std::int64_t>& nums,
                         std::vector<int>* cancelled) {
  std::int32_t raw[kMaxFileSize / 2];
  if (count > kMaxFileSize / 2) return kUnexpectedEnd;
  if (Status s = readInts(count, bits, raw)) return s;
  // Absent and cancelled numbers keep their negative values here.
  nums.assign(raw, raw + count);
  if (cancelled) {
    for (std::size_t i = 0; i < count; i++)
      if (raw[i] == -2) cancelled->push_back(static_cast<int>(i));
  }
  return nullptr;
}

Status Decoder::readStringTable(std::size_t count, std::size_t size, StringList& values,
                                std::vector<int>& cancelled) {
  std::int32_t offsets[kMaxFileSize / 2];
  if (count > kMaxFileSize / 2) return kUnexpectedEnd;
  if (Status s = readInts(count, 16, offsets)) return s;
  std::span<const std::uint8_t> table;
  if (Status s = readBytes(size, table)) return s;
  // An odd table size is followed by a pad byte, and the extended header starts after it.
  AlignEven();
  values.Reset(reinterpret_cast<const char*>(bytes_.data()), count);
  const NulIndex nuls(table);
  for (std::size_t i = 0; i < count; i++) {
    if (offsets[i] < 0) {
      // -2 means cancelled; other negative offsets are merely absent.
      if (offsets[i] == -2) cancelled.push_back(static_cast<int>(i));
      continue;
    }
    std::size_t end;
    if (Status s = StringAt(table, nuls, offsets[i], values, i, end)) return s;
  }
  return nullptr;
}

Status DecodeInto(std::span<const std::uint8_t> input, Terminfo& out) {
  if (input.size() >= kMaxFileSize) return kInvalidFileSize;

  // The record keeps its own copy of the bytes, with room behind them for
  // the canonical acs_chars.
  auto storage = std::make_shared_for_overwrite<char[]>(input.size() + kMaxAcsBytes);
  // memcpy must not be given a null source, which an empty span may have, even for zero bytes.
  if (!input.empty()) std::memcpy(storage.get(), input.data(), input.size());
  const char* base = storage.get();
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(storage.get()),
                                      input.size());
  Decoder d(bytes);

  std::int32_t h[6];
  if (Status s = d.readInts(6, 16, h)) return s;
  const std::int32_t magic = h[0], names_size = h[1], bool_count = h[2], num_count = h[3],
                     str_count = h[4], str_size = h[5];
  int num_bits;
  if (magic == kMagic16)
    num_bits = 16;
  else if (magic == kMagic32)
    num_bits = 32;
  else
    return kInvalidMagic;
  const std::int64_t num_width = num_bits / 8;

  if (names_size < 0 || bool_count < 0 || num_count < 0 || str_count < 0 || str_size < 0 ||
      bool_count > static_cast<int>(caps::kBoolCount) ||
      num_count > static_cast<int>(caps::kNumCount) ||
      str_count > static_cast<int>(caps::kStringCount))
    return kInvalidHeader;

  // The pad byte depends on names and booleans together: 5 + 4 = 9 bytes need one more to reach an
  // even position.
  const std::int64_t head = std::int64_t{names_size} + bool_count;
  // Summed in 64 bits so that it cannot overflow. Surplus bytes are accepted here because they may
  // be the extended section.
  if (static_cast<std::int64_t>(d.remaining()) <
      head + (head & 1) + num_count * num_width + std::int64_t{str_count} * 2 + str_size)
    return kUnexpectedEnd;

  std::span<const std::uint8_t> names;
  if (Status s = d.readBytes(static_cast<std::size_t>(names_size), names)) return s;
  auto nul = findNull(names, 0);
  if (!nul) return kInvalidNames;

  if (Status s = d.readBools(bool_count, out.Bools, &out.BoolsM)) return s;
  if (Status s = d.readNums(num_count, num_bits, out.Nums, &out.NumsM)) return s;
  if (Status s = d.readStringTable(str_count, str_size, out.Strings, out.StringsM)) return s;
  // The rewritten map goes behind the input copy, since the original bytes may be shared with
  // other strings. An absent or cancelled entry becomes a present, empty value.
  if (out.Strings.size() > caps::kAcsCharsIndex) {
    const StringValue acs = out.Strings[caps::kAcsCharsIndex];
    std::uint8_t canon[kMaxAcsBytes];
    std::size_t n = 0;
    if (acs)
      n = canonicalizeAscChars({reinterpret_cast<const std::uint8_t*>(acs->data()), acs->size()},
                               canon);
    char* at = storage.get() + input.size();
    if (n) std::memcpy(at, canon, n);
    out.Strings.Set(caps::kAcsCharsIndex, std::string_view(at, n));
  }

  std::size_t bars = 0;
  for (std::size_t i = 0; i < *nul; i++) bars += names[i] == '|';
  out.Names.reserve(bars + 1);
  std::size_t from = 0;
  // Runs up to and including the NUL, so the last name is stored too: "a|b" gives two names, and
  // an empty list one empty name.
  for (std::size_t i = 0; i <= *nul; i++) {
    if (i == *nul || names[i] == '|') {
      out.Names.push_back(*View(names, from, i));
      from = i + 1;
    }
  }
  // Only ownership moves; bytes and base still point into the same buffer for the extended
  // section.
  out.storage = std::move(storage);

  if (d.remaining() == 0) return nullptr;

  std::int32_t x[5];
  if (Status s = d.readInts(5, 16, x)) return s;
  const std::int32_t t = x[0], u = x[1], v = x[2], w = x[3], x_size = x[4];
  if (t < 0 || u < 0 || v < 0 || w < 0 || x_size < 0) return kInvalidExtHeader;
  // The offset array always holds t + u + 2v entries; the compiler stores
  // fewer in w when some string values are absent, never more.
  const std::int64_t offset_count = std::int64_t{t} + u + 2 * std::int64_t{v};
  if (w > offset_count) return kInvalidExtHeader;
  // The extended section must fill the rest exactly. With 16-bit numbers, t = 1, u = 2 and v = 1
  // take 2 + 4 + 10 bytes plus x_size.
  if (static_cast<std::int64_t>(d.remaining()) !=
      t + (t & 1) + u * num_width + offset_count * 2 + x_size)
    return kInvalidExtHeader;

  if (Status s = d.readBools(t, out.ExtBools, nullptr)) return s;
  if (Status s = d.readNums(u, num_bits, out.ExtNums, nullptr)) return s;
  std::int32_t offsets[kMaxFileSize / 2];
  if (offset_count > static_cast<std::int64_t>(kMaxFileSize / 2)) return kUnexpectedEnd;
  if (Status s = d.readInts(offset_count, 16, offsets)) return s;
  std::span<const std::uint8_t> table;
  if (Status s = d.readBytes(x_size, table)) return s;

  // The offsets come in four runs: v string values, then the names of the t booleans, u numbers
  // and v strings.
  std::span<const std::int32_t> off(offsets, offset_count);
  std::size_t names_start;
  if (Status s = readStrings(off, table, v, base, out.ExtStrings, names_start)) return s;
  // Name offsets count from the end of the last value string, so the values have to be read first.
  auto names_area = table.subspan(names_start);
  std::size_t end;
  if (Status s = readStrings(off.subspan(v), names_area, t, base, out.ExtBoolNames, end)) return s;
  if (Status s = readStrings(off.subspan(v + t), names_area, u, base, out.ExtNumNames, end))
    return s;
  if (Status s = readStrings(off.subspan(v + t + u), names_area, v, base, out.ExtStringNames, end))
    return s;
  return nullptr;
}

}  // namespace terminfo::dec
