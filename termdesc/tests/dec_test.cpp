// Decoding compiled descriptions: header checks, sections, widths,
// alignment, string tables and the extended section.

#include "terminfo/dec.h"

#include <gtest/gtest.h>

#include <functional>

#include "encoder.h"
#include "terminfo/terminfo.h"

using enc::Absent;
using enc::Cancelled;
using enc::Desc;
using enc::Encode;
using enc::Ext;
using enc::Offset;
using enc::Val;
using terminfo::Decode;
using terminfo::StringValue;
using terminfo::Terminfo;

namespace {

// Checks the decoder of compiled terminal descriptions by building byte strings and comparing the
// decoded fields or the error text. Most tests fill a Desc, let Encode turn it into bytes and pass
// them to DecodeOk or DecodeError; the alignment test writes its bytes by hand. Refusals are kept
// in tables of one change and one expected message, usually applied to a description known to
// decode. DecodeOk records a failure but still returns an empty Terminfo, so tests that go on to
// index a vector often assert its size first.
Terminfo DecodeOk(const std::string& bytes) {
  auto r = Decode(bytes);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r ? r.value() : Terminfo{};
}

// Success yields the marker "(decoded)", so a comparison with an expected message fails readably
// when the input is accepted. The marker also serves as a check that a description decodes.
std::string DecodeError(const std::string& bytes) {
  auto r = Decode(bytes);
  return r ? std::string("(decoded)") : r.error().message();
}

// A description with some of everything.
Desc Sample() {
  Desc d;
  d.bools = {0, 1, 1};
  d.nums = {80, -1, 24};
  // An escape sequence, a control byte, an absent slot and an empty value. The last two must stay
  // distinct: absent is stored as offset -1, while the empty value has a real offset to a lone
  // NUL.
  d.strings = {Val("\x1b[Z"), Val("\a"), Absent(), Val("")};
  return d;
}

// Sets the length of a padding string so that the whole file has `size`
// bytes.
std::string OfSize(Desc d, std::size_t size) {
  // The empty value already costs its offset and its NUL, so base counts everything except the
  // padding and each 'p' then adds exactly one byte. This needs size to be at least base, or the
  // unsigned subtraction wraps. It also needs a description without an extension or final padding,
  // since an alignment byte would shift the total.
  d.strings.push_back(Val(""));
  const std::size_t base = Encode(d).size();
  d.strings.back() = Val(std::string(size - base, 'p'));
  return Encode(d);
}

}  // namespace

TEST(Result, HoldsAValueOrAnError) {
  const terminfo::Result<std::string> good(std::string("xterm"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "xterm");
  EXPECT_EQ(good->size(), 5u);
  // Dereferencing and value() must give the same object, not a copy.
  EXPECT_EQ(&*good, &good.value());

  terminfo::Result<std::string> changed(std::string("vt"));
  *changed += "100";
  changed->append("-am");
  EXPECT_EQ(changed.value(), "vt100-am");
  // Exercises dereferencing an rvalue Result, after the changes made through * and -> have been
  // seen through value().
  EXPECT_EQ(*std::move(changed), "vt100-am");

  const terminfo::Result<std::string> bad(terminfo::Error("file not found"));
  EXPECT_FALSE(bad);
  // Two errors built separately from the same text compare equal.
  EXPECT_EQ(bad.error(), terminfo::Error("file not found"));

  auto decoded = Decode(Encode(Sample()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Nums, (std::vector<std::int64_t>{80, -1, 24}));
  EXPECT_EQ((*decoded).Names.size(), 2u);
}

TEST(Decode, FileSizeLimitInBothWidths) {
  for (bool wide : {false, true}) {
    Desc d = Sample();
    d.wide = wide;
    // The limit applies to the whole file and is the same for 16-bit and 32-bit numbers: 4095
    // bytes decode, 4096 do not.
    const std::string largest = OfSize(d, 4095);
    ASSERT_EQ(largest.size(), 4095u);
    auto r = Decode(largest);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Repeats the size that OfSize measured with an empty last string, so the expected padding is
    // 4095 minus that size.
    Desc shortest = d;
    shortest.strings.push_back(Val(""));
    EXPECT_EQ(r.value().Strings.back(),
              StringValue(std::string(4095 - Encode(shortest).size(), 'p')));
    EXPECT_EQ(DecodeError(OfSize(d, 4096)), "invalid file size");
    EXPECT_EQ(DecodeError(OfSize(d, 5000)), "invalid file size");
  }
}

TEST(Decode, RefusedInputs) {
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    const char* error;
  };
  const std::string good = Encode(Sample());
  // Wraps a change to a description into a function that builds the bytes. Each call starts from a
  // fresh Sample, so no change leaks into another case. The change is captured by value because
  // the returned function outlives this call.
  auto with = [](std::function<void(Desc&)> f) {
    return [f] {
      Desc d = Sample();
      f(d);
      return Encode(d);
    };
  };
  // The header is six 16-bit fields, 12 bytes, so 11 bytes cut it short and exactly 12 leave its
  // announced sections without data. The count cases lie one above the accepted limits of 44
  // booleans, 39 numbers and 414 strings. Negative fields are refused as a bad header, whereas a
  // size that is merely too large for the file is reported as an unexpected end.
  const Case cases[] = {
      {"empty", [] { return std::string(); }, "unexpected file end"},
      {"11 bytes", [&] { return good.substr(0, 11); }, "unexpected file end"},
      {"header only", [&] { return good.substr(0, 12); }, "unexpected file end"},
      {"one byte short", [&] { return good.substr(0, good.size() - 1); }, "unexpected file end"},
      {"magic 0", with([](Desc& d) { d.magic = 0; }), "invalid magic"},
      {"magic 0x021A", with([](Desc& d) { d.magic = 0x011A + 0x0100; }), "invalid magic"},
      {"magic byte-swapped", with([](Desc& d) { d.magic = 0x1A01; }), "invalid magic"},
      {"32-bit magic byte-swapped", with([](Desc& d) { d.magic = 0x1E02; }), "invalid magic"},
      {"45 booleans", with([](Desc& d) { d.bools.assign(45, 0); }), "invalid header"},
      {"40 numbers", with([](Desc& d) { d.nums.assign(40, 1); }), "invalid header"},
      {"415 strings", with([](Desc& d) { d.strings.assign(415, Absent()); }), "invalid header"},
      {"negative names size", with([](Desc& d) { d.names_size = -1; }), "invalid header"},
      {"negative boolean count", with([](Desc& d) { d.bool_count = -3; }), "invalid header"},
      {"negative number count", with([](Desc& d) { d.num_count = -1; }), "invalid header"},
      {"negative string count", with([](Desc& d) { d.str_count = -32768; }), "invalid header"},
      {"negative string table size", with([](Desc& d) { d.str_size = -2; }), "invalid header"},
      {"sizes beyond the file", with([](Desc& d) { d.str_size = 2000; }), "unexpected file end"},
      {"names size 0", with([](Desc& d) {
         // Both settings are needed: with the NUL kept, an empty names field would still have size
         // 1, which decodes to one empty name.
         d.names = "";
         d.names_nul = false;
       }),
       "invalid names"},
      {"names without NUL", with([](Desc& d) { d.names_nul = false; }), "invalid names"},
      {"offset at the table end", with([](Desc& d) {
         // The table is "ab" and its NUL, 3 bytes, so offset 3 is the first position past the end.
         d.strings = {Val("ab")};
         d.strings.push_back(Offset(3));
       }),
       "invalid string table"},
      {"offset beyond the table end", with([](Desc& d) {
         d.strings = {Val("ab"), Offset(100)};
       }),
       "invalid string table"},
      {"value without NUL", with([](Desc& d) {
         d.strings = {Val("ab"), Offset(0)};
         d.extra_table = "cd";
         // The table is "ab", NUL, "cd": 5 bytes. Offset 3 is within range, so only the search for
         // the closing NUL can refuse it.
         d.strings[1] = Offset(3);  // "cd" runs to the end of the table
       }),
       "invalid string table"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeError(c.bytes()), c.error) << c.what;
}

TEST(Decode, HeaderLimitsAreInclusive) {
  Desc d;
  d.bools.assign(44, 1);
  d.nums.assign(39, 7);
  d.strings.assign(414, Absent());
  // A value in the highest permitted slot shows that the offset array is read to its last entry.
  d.strings[413] = Val("last");
  Terminfo t = DecodeOk(Encode(d));
  EXPECT_EQ(t.Bools.size(), 44u);
  EXPECT_EQ(t.Nums.size(), 39u);
  ASSERT_EQ(t.Strings.size(), 414u);
  EXPECT_EQ(t.Strings[413], StringValue("last"));
  // The decoder is given bytes and no path, so File stays empty for the caller to fill.
  EXPECT_TRUE(t.File.empty());
}

TEST(Decode, NamesSplitAtEveryBar) {
  struct Case {
    std::string field;
    std::vector<std::string_view> names;
  };
  // Empty names between or around bars are kept, and so is trailing white space. In the last row
  // the explicit length 12 keeps the embedded NUL in the string; the names end there, and the bar
  // after it does not split anything.
  const Case cases[] = {
      {"a||b", {"a", "", "b"}},
      {"xterm|xterm terminal emulator ", {"xterm", "xterm terminal emulator "}},
      {"", {""}},
      {"|", {"", ""}},
      {std::string("vt100\0junk|x", 12), {"vt100"}},
  };
  for (const Case& c : cases) {
    Desc d;
    d.names = c.field;
    EXPECT_EQ(DecodeOk(Encode(d)).Names, c.names) << c.field;
  }
}

// The numbers start at an even offset: names and booleans of odd total
// length are followed by one alignment byte. Built by hand, independent of
// the encoder.
TEST(Decode, AlignmentBeforeNumbers) {
  struct Case {
    int bools;
    bool padded;
  };
  // Header 12, names 5 and 2 booleans make 19 bytes, so a padding byte follows; with 3 booleans
  // the numbers start at 20 without one.
  for (Case c : {Case{2, true}, Case{3, false}}) {
    std::string f = {0x1A, 0x01, 5, 0, static_cast<char>(c.bools), 0, 1, 0, 0, 0, 0, 0};
    f += std::string("abcd\0", 5);
    f += std::string(c.bools, '\1');
    // A nonzero padding byte shows up if it is not skipped: the number would then be read from 77
    // 34 as 0x3477 instead of 0x1234.
    if (c.padded) f += '\x77';
    f += "\x34\x12";
    Terminfo t = DecodeOk(f);
    ASSERT_EQ(t.Nums.size(), 1u) << c.bools;
    EXPECT_EQ(t.Nums[0], 0x1234) << c.bools;
    EXPECT_EQ(t.Bools, std::vector<bool>(c.bools, true));
  }
}

TEST(Decode, BooleanBytes) {
  Desc d;
  // Only the byte 1 means true. 0xFE marks a cancelled entry, so it reads as false and its index 3
  // goes into BoolsM; 0xFF and 2 are simply false.
  d.bools = {1, 0, 0xFF, 0xFE, 2};
  Terminfo t = DecodeOk(Encode(d));
  EXPECT_EQ(t.Bools, (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(t.BoolsM, std::vector<int>{3});
  EXPECT_TRUE(t.Has(0));
  EXPECT_FALSE(t.Has(3));
  // Index 5 is one past the last stored boolean and must answer false.
  EXPECT_FALSE(t.Has(5));
}

TEST(Decode, NumbersInBothWidths) {
  struct Case {
    bool wide;
    std::vector<std::int32_t> stored;
    std::vector<std::int64_t> nums;
    std::vector<int> cancelled;
  };
  // Narrow values are sign-extended, so 0xFFFE becomes -2 and 0x8000 becomes -32768. Only -2 puts
  // an index into the cancelled list; other negative numbers are kept as they are. The wide rows
  // use values that do not fit 16 bits.
  const Case cases[] = {
      {false, {0xFFFF, 0xFFFE, 32767, 0x8000, 0}, {-1, -2, 32767, -32768, 0}, {1}},
      {true, {-1, -2, 70000, 2147483647, -3}, {-1, -2, 70000, 2147483647, -3}, {1}},
      {true, {-2, 5, -2}, {-2, 5, -2}, {0, 2}},
  };
  for (const Case& c : cases) {
    Desc d;
    d.wide = c.wide;
    d.nums = c.stored;
    Terminfo t = DecodeOk(Encode(d));
    EXPECT_EQ(t.Nums, c.nums) << c.wide;
    EXPECT_EQ(t.NumsM, c.cancelled) << c.wide;
  }
}

TEST(Decode, StringOffsets) {
  Desc d;
  // A negative offset gives no value whichever number it is, but only -2 is listed as cancelled.
  // The empty string remains a present value.
  d.strings = {Val("one"), Absent(), Cancelled(), Offset(-3), Val(""), Offset(-32768), Val("two")};
  Terminfo t = DecodeOk(Encode(d));
  const std::vector<StringValue> want = {"one", std::nullopt, std::nullopt, std::nullopt,
                                         "",    std::nullopt, "two"};
  EXPECT_EQ(t.Strings, want);
  EXPECT_EQ(t.StringsM, std::vector<int>{2});
}

TEST(Decode, OffsetsMayShareAndOverlapValues) {
  // Offset 2 points into the middle of "abc".
  Desc d;
  d.strings = {Val("abc"), Offset(0)};
  // The table becomes "abc", NUL, "x", NUL, with 4 as the second offset, which is then patched in
  // the bytes.
  d.strings[1] = Val("x");
  std::string bytes = Encode(d);
  // Rewrite the second offset (after header, names, no bools/nums) to 1.
  const std::size_t off = 12 + d.names.size() + 1 + (d.names.size() + 1) % 2;
  // Offsets are stored low byte first, and the second one starts 2 bytes after the first. Offset 1
  // reads up to the NUL of the first value and so gives "bc".
  bytes[off + 2] = 1;
  bytes[off + 3] = 0;
  Terminfo t = DecodeOk(bytes);
  EXPECT_EQ(t.Strings[0], StringValue("abc"));
  EXPECT_EQ(t.Strings[1], StringValue("bc"));
}

TEST(Decode, AcsCharsCanonicalForm) {
  struct Case {
    enc::Str stored;
    std::string canonical;
  };
  // The string at index 146 is a list of byte pairs, sorted by first byte; of pairs with the same
  // first byte the earliest stays. So x1, a2, x3 loses x3 and becomes a2x1. Absent and cancelled
  // slots also turn into a present empty string.
  const Case cases[] = {
      {Val("x1a2x3"), "a2x1"},
      {Val("qqxxaa"), "aaqqxx"},
      {Val("qqxxa"), "qqxx"},  // unpaired last byte dropped
      {Val("\xff"
           "a\x01"
           "b"),
       "\x01"
       "b\xff"
       "a"},  // unsigned order
      {Val(""), ""},
      {Absent(), ""},
      {Cancelled(), ""},
  };
  for (const Case& c : cases) {
    Desc d;
    d.strings.assign(147, Absent());
    d.strings[146] = c.stored;
    Terminfo t = DecodeOk(Encode(d));
    ASSERT_EQ(t.Strings.size(), 147u);
    EXPECT_EQ(t.Strings[146], StringValue(c.canonical)) << c.canonical;
  }
  Desc d;
  // With 146 strings, index 146 does not exist, and decoding must not grow the vector to make room
  // for it.
  d.strings.assign(146, Val("x"));
  Terminfo t = DecodeOk(Encode(d));
  EXPECT_EQ(t.Strings.size(), 146u);
}

TEST(Decode, CopiesKeepTheirValues) {
  Desc d = Sample();
  d.strings.resize(147, Absent());
  d.strings[146] = Val("qqaa");
  d.ext = Ext();
  d.ext->bools = {1};
  d.ext->nums = {3};
  d.ext->strings = {Val("ext")};
  // The encoded bytes are a temporary that is gone after this statement, and the first decoded
  // object is destroyed below. Names are string views, so the copy must keep the bytes they point
  // to alive by itself.
  std::optional<Terminfo> original = DecodeOk(Encode(d));
  Terminfo copy = *original;
  original.reset();
  EXPECT_EQ(copy.Names[0], "test");
  EXPECT_EQ(copy.Strings[0], StringValue("\x1b[Z"));
  EXPECT_EQ(copy.Strings[146], StringValue("aaqq"));
  EXPECT_EQ(copy.ExtStrings[0], StringValue("ext"));
  EXPECT_EQ(copy.ExtStringNames[0], StringValue("s0"));
}

TEST(Decode, EndOfStandardPart) {
  // The standard part ends at an odd offset; the file ends there, or one
  // alignment byte later: no extended section.
  Desc d;
  d.strings = {Val("ab")};
  // Header 12, names 19, one alignment byte, one offset and 3 table bytes make 37. An even size
  // would leave the final alignment byte untested.
  ASSERT_EQ(Encode(d).size() % 2, 1u);
  for (bool pad : {false, true}) {
    d.pad_after_strings = pad;
    Terminfo t = DecodeOk(Encode(d));
    EXPECT_TRUE(t.ExtBools.empty() && t.ExtNums.empty() && t.ExtStrings.empty());
  }
  d.pad_after_strings = true;
  // The extended header takes five 16-bit fields, 10 bytes. One to nine bytes after the alignment
  // byte cannot hold it.
  for (int extra = 1; extra <= 9; extra++) {
    Desc e = d;
    e.trailer = std::string(extra, '\0');
    EXPECT_EQ(DecodeError(Encode(e)), "unexpected file end") << extra;
  }
}

TEST(Decode, ExtendedSection) {
  for (bool wide : {false, true}) {
    Desc d = Sample();
    d.wide = wide;
    Ext x;
    x.bools = {1, 0, 0xFE};
    x.nums = {100, -2, -1};
    // 100000 needs 32 bits, so the wide pass shows that the extended numbers follow the file's
    // number width too.
    if (wide) x.nums[0] = 100000;
    x.strings = {Val("\x1b]52"), Absent(), Val(""), Cancelled()};
    // A name slot with a negative offset gives a missing name while its value stays in place, so
    // names and values keep matching indexes.
    x.bool_names = {Val("AX"), Offset(-1), Val("XT")};
    x.num_names = {Val("U8"), Val("RGB"), Val("Tc")};
    x.string_names = {Val("Ms"), Val("Se"), Val("Ss"), Offset(-1)};
    d.ext = x;
    Terminfo t = DecodeOk(Encode(d));
    EXPECT_EQ(t.ExtBools, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(t.ExtBoolNames, (std::vector<StringValue>{"AX", std::nullopt, "XT"}));
    EXPECT_EQ(t.ExtNums, (std::vector<std::int64_t>{wide ? 100000 : 100, -2, -1}));
    EXPECT_EQ(t.ExtNumNames, (std::vector<StringValue>{"U8", "RGB", "Tc"}));
    EXPECT_EQ(t.ExtStrings, (std::vector<StringValue>{"\x1b]52", std::nullopt, "", std::nullopt}));
    EXPECT_EQ(t.ExtStringNames, (std::vector<StringValue>{"Ms", "Se", "Ss", std::nullopt}));
    // The standard part is unchanged by the extension.
    EXPECT_EQ(t.Nums, (std::vector<std::int64_t>{80, -1, 24}));
  }
}

TEST(Decode, ExtendedNamesFollowTheLastPresentValue) {
  // The last value is absent: the names area starts after "second".
  Desc d;
  Ext x;
  // The values take 6 + 7 = 13 bytes, and name offsets count from there. The header does not store
  // this start, so it has to come from the end of the last present value.
  x.strings = {Val("first"), Val("second"), Absent()};
  x.string_names = {Val("A"), Val("B"), Val("C")};
  d.ext = x;
  Terminfo t = DecodeOk(Encode(d));
  EXPECT_EQ(t.ExtStringNames, (std::vector<StringValue>{"A", "B", "C"}));
  EXPECT_EQ(t.ExtStrings, (std::vector<StringValue>{"first", "second", std::nullopt}));

  // No value at all: the names start at the table's start.
  x.strings = {Absent(), Cancelled()};
  x.string_names = {Val("P"), Val("Q")};
  d.ext = x;
  t = DecodeOk(Encode(d));
  EXPECT_EQ(t.ExtStringNames, (std::vector<StringValue>{"P", "Q"}));
}

// The compiler stores in w the number of table items, which is less than
// t + u + 2v when string values are absent; the offset array still has
// t + u + 2v entries.
TEST(Decode, ExtendedOffsetCountBelowArrayLength) {
  Desc d = Sample();
  Ext x;
  x.bools = {1};
  x.nums = {8};
  x.strings = {Val("v"), Absent(), Absent()};
  d.ext = x;
  // The baseline uses the encoder's own w, which is 8 here. Its names are checked against literal
  // text after the loop, so two equally wrong results cannot pass.
  const Terminfo full = DecodeOk(Encode(d));
  for (int w : {7, 6, 5, 0}) {  // 1 + 1 + 2 * 3 = 8 offsets
    d.ext->w = w;
    Terminfo t = DecodeOk(Encode(d));
    EXPECT_EQ(t.ExtBools, full.ExtBools) << w;
    EXPECT_EQ(t.ExtNums, full.ExtNums) << w;
    EXPECT_EQ(t.ExtStrings, full.ExtStrings) << w;
    EXPECT_EQ(t.ExtBoolNames, full.ExtBoolNames) << w;
    EXPECT_EQ(t.ExtNumNames, full.ExtNumNames) << w;
    EXPECT_EQ(t.ExtStringNames, full.ExtStringNames) << w;
  }
  EXPECT_EQ(full.ExtStringNames, (std::vector<StringValue>{"s0", "s1", "s2"}));
  // One above the real number of offsets is refused, while smaller counts are accepted.
  d.ext->w = 9;
  EXPECT_EQ(DecodeError(Encode(d)), "invalid extended header");
}

TEST(Decode, RefusedExtendedSections) {
  // Table: "abc" "" then the names b0 b1 b2 n0 s0 s1.
  Desc d = Sample();
  Ext x;
  x.bools = {1, 1, 0};
  x.nums = {5};
  x.strings = {Val("abc"), Val("de")};
  d.ext = x;
  // The unchanged description must decode, so that each refusal below comes from its one change.
  ASSERT_EQ(DecodeError(Encode(d)), "(decoded)");

  struct Case {
    const char* what;
    std::function<void(Desc&)> change;
    const char* error;
  };
  // The table holds 7 bytes of values and 18 of names, with 3 + 1 + 2 * 2 = 8 offsets. For the
  // name offset 19, the generated name n0 is gone and the table has 22 bytes. Measured from the
  // names area it points to 7 + 19 = 26, past the end, though 19 by itself would lie inside.
  const Case cases[] = {
      {"one byte more", [](Desc& d) { d.trailer = "x"; }, "invalid extended header"},
      {"one byte less", [](Desc& d) { d.ext->size_delta = 1; }, "invalid extended header"},
      {"table size one less", [](Desc& d) { d.ext->size_delta = -1; }, "invalid extended header"},
      {"w above t + u + 2v", [](Desc& d) { d.ext->w = 9; }, "invalid extended header"},
      {"negative t", [](Desc& d) { d.ext->t = -1; }, "invalid extended header"},
      {"negative u", [](Desc& d) { d.ext->u = -2; }, "invalid extended header"},
      {"negative w", [](Desc& d) { d.ext->w = -1; }, "invalid extended header"},
      {"negative table size", [](Desc& d) { d.ext->size = -4; }, "invalid extended header"},
      // v = -1 makes t + u + 2v = 2 = w, and the table size makes up for
      // the 12 bytes fewer that the section then seems to need.
      {"negative v satisfying both equalities",
       [](Desc& d) {
         d.ext->v = -1;
         d.ext->w = 2;
         d.ext->size_delta = 12;
       },
       "invalid extended header"},
      {"value offset beyond the table", [](Desc& d) { d.ext->strings[1] = Offset(1000); },
       "invalid string table"},
      {"value running to the table end without NUL",
       [](Desc& d) {
         // Without "de" the table is "abc" and NUL, 4 bytes, then six names of 3 bytes. Offset 22
         // is therefore the first byte of the appended "zz", which has no NUL.
         d.ext->strings[1] = Offset(22);
         d.ext->extra_table = "zz";
       },
       "invalid string table"},
      {"name offset beyond the names area", [](Desc& d) { d.ext->num_names = {Offset(19)}; },
       "invalid string table"},
      {"header cut short",
       [](Desc& d) {
         d.ext.reset();
         d.pad_after_strings = true;
         d.trailer = std::string(9, '\0');
       },
       "unexpected file end"},
  };
  for (const Case& c : cases) {
    // Works on a copy so that changes do not add up from case to case.
    Desc changed = d;
    c.change(changed);
    EXPECT_EQ(DecodeError(Encode(changed)), c.error) << c.what;
  }
}

TEST(DecodeHelpers, FindNull) {
  const std::uint8_t b[] = {'a', 0, 'b', 'c', 0};
  // The result is an index into the whole span, not a distance from the start position, and a NUL
  // at the start position itself counts.
  EXPECT_EQ(terminfo::dec::findNull(b, 0), 1u);
  EXPECT_EQ(terminfo::dec::findNull(b, 1), 1u);
  EXPECT_EQ(terminfo::dec::findNull(b, 2), 4u);
  // Starting at the end of the span is allowed and finds nothing.
  EXPECT_EQ(terminfo::dec::findNull(b, 5), std::nullopt);
  // The array has a NUL at index 4, but the span stops before it, so the search must keep to the
  // span's length.
  EXPECT_EQ(terminfo::dec::findNull(std::span(b, 4), 2), std::nullopt);
}
