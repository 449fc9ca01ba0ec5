// The capability name tables against the system's term.h and the name
// arrays of its terminfo library, and the name-keyed views of a record.

#include "terminfo/caps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "encoder.h"
#include "terminfo/terminfo.h"

// The name arrays exported by libtinfo: short and long names of each kind.
extern "C" {
// These arrays are declared without a size, so the tests take the row counts from the tables in
// caps.h.
extern const char* const boolnames[];
extern const char* const boolfnames[];
extern const char* const numnames[];
extern const char* const numfnames[];
extern const char* const strnames[];
extern const char* const strfnames[];
}

using terminfo::StringValue;
using terminfo::caps::CapName;

namespace {

// Ties the table of one kind of capability to the library arrays and accessors for it, so that the
// two table-wide tests run the same checks over all three kinds.
struct Kind {
  const char* section;  // as term.h names the record's array
  const CapName* table;
  std::size_t rows;
  const char* const* short_names;
  const char* const* long_names;
  std::string_view (*name)(int);
  std::string_view (*short_name)(int);
};

const Kind kKinds[] = {
    {"Booleans", terminfo::caps::kBoolCaps, terminfo::caps::kBoolCount, boolnames, boolfnames,
     terminfo::BoolCapName, terminfo::BoolCapShortName},
    {"Numbers", terminfo::caps::kNumCaps, terminfo::caps::kNumCount, numnames, numfnames,
     terminfo::NumCapName, terminfo::NumCapShortName},
    {"Strings", terminfo::caps::kStringCaps, terminfo::caps::kStringCount, strnames, strfnames,
     terminfo::StringCapName, terminfo::StringCapShortName},
};

// A file that cannot be opened gives an empty string, not an error. MatchTermH checks for that
// first, so a wrong TERM_H path is not reported as a set of missing names.
std::string ReadTermH() {
  std::ifstream in(TERM_H);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// term.h defines each long name as a slot of the record's arrays, e.g.
// "#define auto_left_margin CUR Booleans[0]", and the counts.
TEST(CapTables, MatchTermH) {
  const std::string h = ReadTermH();
  ASSERT_FALSE(h.empty()) << TERM_H;
  // Lines "#define NAME CUR Section[INDEX]" and "#define BOOLCOUNT N".
  std::map<std::string, std::map<int, std::string>> defined;
  std::map<std::string, std::size_t> counts;
  std::istringstream lines(h);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string define, name, cur, slot;
    // Blank lines and lines of a single word fail the extraction and are skipped, as is whatever
    // does not begin with #define.
    if (!(words >> define >> name) || define != "#define") continue;
    // For "#define BOOLCOUNT 44" reading slot fails, but cur already holds "44", so the branch
    // below can still use it.
    if (words >> cur >> slot && cur == "CUR") {
      // For "Booleans[0]" open is 8 and close is 10, the last of 11 characters, so the section is
      // "Booleans" and the index text is the single character at 9.
      const auto open = slot.find('['), close = slot.find(']');
      if (open != std::string::npos && close == slot.size() - 1)
        defined[slot.substr(0, open)][std::stoi(slot.substr(open + 1, close - open - 1))] = name;
    } else if (name.size() > 5 && name.ends_with("COUNT") && !cur.empty() &&
               cur.find_first_not_of("0123456789") == std::string::npos) {
      // Only digits get this far, so a COUNT macro with another kind of value is passed over
      // instead of making stoul throw for lack of a number.
      counts[name] = std::stoul(cur);
    }
  }
  for (const Kind& k : kKinds) {
    // Equal sizes plus a match at every index below rows rule out both gaps and surplus slots:
    // operator[] gives "" for a missing index, and the comparison with the table's name then
    // fails.
    ASSERT_EQ(defined[k.section].size(), k.rows) << k.section;
    for (std::size_t i = 0; i < k.rows; i++)
      EXPECT_EQ(k.table[i].long_name, defined[k.section][static_cast<int>(i)])
          << k.section << " " << i;
  }
  // A count that term.h does not define reads as 0 here and so fails the comparison.
  EXPECT_EQ(counts["BOOLCOUNT"], terminfo::caps::kBoolCount);
  EXPECT_EQ(counts["NUMCOUNT"], terminfo::caps::kNumCount);
  EXPECT_EQ(counts["STRCOUNT"], terminfo::caps::kStringCount);
}

// Goes through the accessors rather than the tables, comparing each name as text with the
// library's entry at the same index. The reads at index rows catch a table that lacks its last
// rows, since a name would stand there instead of the null pointer.
TEST(CapTables, MatchLibraryNameArrays) {
  for (const Kind& k : kKinds) {
    for (std::size_t i = 0; i < k.rows; i++) {
      const int n = static_cast<int>(i);
      EXPECT_EQ(k.name(n), k.long_names[i]) << k.section << " " << i;
      EXPECT_EQ(k.short_name(n), k.short_names[i]) << k.section << " " << i;
    }
    // The arrays end right after the last row.
    EXPECT_EQ(k.long_names[k.rows], nullptr) << k.section;
    EXPECT_EQ(k.short_names[k.rows], nullptr) << k.section;
  }
}

TEST(CapTables, RowsOtherCodeReliesOn) {
  struct Row {
    std::string_view (*name)(int);
    std::string_view (*short_name)(int);
    int index;
    const char* long_name;
    const char* code;
  };
  using namespace terminfo;
  // The rows take the first and last index of each kind and places where the codes change to the
  // OT prefix, such as 36 to 37 and 393 to 394. A row inserted or dropped in a table shifts the
  // names after it and shows up here.
  const Row rows[] = {
      {BoolCapName, BoolCapShortName, 0, "auto_left_margin", "bw"},
      {BoolCapName, BoolCapShortName, 36, "lpi_changes_res", "lpix"},
      {BoolCapName, BoolCapShortName, 37, "backspaces_with_bs", "OTbs"},
      {BoolCapName, BoolCapShortName, 43, "return_does_clr_eol", "OTxr"},
      {NumCapName, NumCapShortName, 0, "columns", "cols"},
      {NumCapName, NumCapShortName, 32, "bit_image_type", "bitype"},
      {NumCapName, NumCapShortName, 38, "number_of_function_keys", "OTkn"},
      {StringCapName, StringCapShortName, 0, "back_tab", "cbt"},
      {StringCapName, StringCapShortName, 146, "acs_chars", "acsc"},
      {StringCapName, StringCapShortName, 393, "set_pglen_inch", "slength"},
      {StringCapName, StringCapShortName, 394, "termcap_init2", "OTi2"},
      {StringCapName, StringCapShortName, 413, "box_chars_1", "box1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.name(r.index), r.long_name);
    EXPECT_EQ(r.short_name(r.index), r.code);
  }
}

TEST(Accessors, StandardCapabilitiesByName) {
  enc::Desc d;
  // The three bytes are set, unset and cancelled. Only 1 reads as true, so the cancelled
  // no_esc_ctlc appears in the view as false.
  d.bools = {1, 0, 0xFE};
  d.nums = {-1, 8, -2};
  // With 147 entries, index 146 (acs_chars) is the last one. Entries 0 and 1 get values below, the
  // second an empty one; the others stay absent.
  d.strings.assign(147, enc::Absent());
  d.strings[0] = enc::Val("\x1b[Z");
  d.strings[1] = enc::Val("");
  auto r = terminfo::Decode(enc::Encode(d));
  ASSERT_TRUE(r.ok());
  // t refers into r, and the string values in the maps refer to the record's storage, so r must
  // live until the last check.
  const terminfo::Terminfo& t = r.value();

  EXPECT_EQ(t.BoolCaps(),
            (std::map<std::string_view, bool>{
                {"auto_left_margin", true}, {"auto_right_margin", false}, {"no_esc_ctlc", false}}));
  EXPECT_EQ(t.BoolCapsShort(),
            (std::map<std::string_view, bool>{{"bw", true}, {"am", false}, {"xsb", false}}));
  // The views do not filter: the stored -1 and -2 appear as ordinary numbers, and telling them
  // from real values is left to the caller.
  EXPECT_EQ(t.NumCaps(), (std::map<std::string_view, std::int64_t>{
                             {"columns", -1}, {"init_tabs", 8}, {"lines", -2}}));
  EXPECT_EQ(t.NumCapsShort().at("it"), 8);

  const auto strings = t.StringCaps();
  EXPECT_EQ(strings.size(), 147u);
  EXPECT_EQ(strings.at("back_tab"), StringValue("\x1b[Z"));
  EXPECT_EQ(strings.at("bell"), StringValue(""));
  // Entry 2 was encoded as absent and has no value, whereas acs_chars, encoded the same way, is
  // expected to come out as an empty string.
  EXPECT_EQ(strings.at("carriage_return"), std::nullopt);
  EXPECT_EQ(strings.at("acs_chars"), StringValue(""));
  EXPECT_EQ(t.StringCapsShort().at("cbt"), StringValue("\x1b[Z"));

  EXPECT_TRUE(t.ExtBoolCaps().empty());
  EXPECT_TRUE(t.ExtNumCaps().empty());
  EXPECT_TRUE(t.ExtStringCaps().empty());
}

TEST(Accessors, ExtendedCapabilitiesByName) {
  enc::Desc d;
  enc::Ext x;
  x.bools = {1, 0};
  x.bool_names = {enc::Val("AX"), enc::Absent()};
  x.nums = {-2, 256};
  x.num_names = {enc::Val("U8"), enc::Val("RGB")};
  // The three strings cover a name with a value, a name without a value and a value without a
  // name. The second gives no entry; the third gives "" mapped to "".
  x.strings = {enc::Val("\x1b[3m"), enc::Absent(), enc::Val("")};
  x.string_names = {enc::Val("Sitm"), enc::Val("Rmol"), enc::Absent()};
  d.ext = x;
  auto r = terminfo::Decode(enc::Encode(d));
  // The message is evaluated only when the assertion fails, which matters because error() throws
  // on a result that holds a value.
  ASSERT_TRUE(r.ok()) << r.error().message();
  const terminfo::Terminfo& t = r.value();
  // A capability without a name is keyed by "".
  EXPECT_EQ(t.ExtBoolCaps(), (std::map<std::string_view, bool>{{"AX", true}, {"", false}}));
  EXPECT_EQ(t.ExtNumCaps(), (std::map<std::string_view, std::int64_t>{{"U8", -2}, {"RGB", 256}}));
  // Only strings with a value have an entry.
  EXPECT_EQ(t.ExtStringCaps(),
            (std::map<std::string_view, std::string_view>{{"Sitm", "\x1b[3m"}, {"", ""}}));
  // Extended capabilities have a single stored name, so both views must agree, including the entry
  // under the empty key.
  EXPECT_EQ(t.ExtStringCapsShort(), t.ExtStringCaps());
  EXPECT_EQ(t.ExtBoolCapsShort(), t.ExtBoolCaps());
  EXPECT_EQ(t.ExtNumCapsShort(), t.ExtNumCaps());
}
