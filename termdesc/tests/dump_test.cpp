// Source text of a description: escaping, blocks, sorting and filtering,
// and the command line.

#include "dump.h"

#include <gtest/gtest.h>

#include "encoder.h"
#include "options.h"

using enc::Val;
using termdesc::escape;

// Checks the path from a decoded description to its source text, and the command line handling
// around it. Byte escaping is tested by itself first; the dump tests then encode a Desc, decode it
// through DecodeDesc and compare the printed text, so decoder rules such as the reordering of
// acs_chars show up there as well. The option tests call ParseOptions with a list of arguments and
// look at the action, values and message in the result.
TEST(Escape, Bytes) {
  struct Case {
    std::string value;
    // A comma ends an entry in the dump, so one inside a value is written as \054. Directly after
    // a percent sign it stays as it is.
    std::string text;
  };
  // The length of the value decides the form of control bytes. Up to three bytes they take the
  // caret form, except a carriage return that is the third of three. In longer values line feed
  // and carriage return become \n and \r, and other controls become octal unless a digit follows:
  // \x08 before "1xy" gives ^H1xy, but "\x08x12" gives \010x12.
  const Case cases[] = {
      {"", ""},
      {"\r", "^M"},
      {"\x08", "^H"},
      {"\r\n\r", "^M^J\\r"},
      {"\r\r", "^M^M"},
      {"\n", "^J"},
      {"\x1b[?\n", "\\E[?\\n"},
      {"ab\r\n", "ab\\r\\n"},
      {"\x1b[\r", "\\E[\\r"},  // length 3, carriage return last
      {"\r\x1b[", "^M\\E["},
      {"\x08"
       "1xy",
       "^H1xy"},                // control before a digit
      {"\x08x12", "\\010x12"},  // control before a non-digit
      {"abc\x0f", "abc\\017"},  // control at the end
      {"\x01\x1f", "^A^_"},
      {"a\x01"
       "b",
       "a^Ab"},  // three bytes or less: caret form
      {"%,", "%,"},
      {"%^", "%^"},
      {"%p1%d", "%p1%d"},
      {"a,b", "a\\054b"},
      {"a:b!c^d\\e", "a\\072b\\041c\\136d\\134e"},
      {"%\x01", "%^A"},  // % before a non-printable byte
      {"%", "%"},
      {"100% ", "100% "},
      {"\x80", "\\0"},
      {"\x7f\x81\xff", "\\177\\201\\377"},
      {" ~", " ~"},
      {"\x1b\x1b", "\\E\\E"},
  };
  // The failure message prints the value through PrintToString because many of the inputs hold
  // control bytes.
  for (const Case& c : cases) EXPECT_EQ(escape(c.value), c.text) << testing::PrintToString(c.value);
}

namespace {

terminfo::Terminfo DecodeDesc(const enc::Desc& d, const char* file = "/db/t/t") {
  auto r = terminfo::Decode(enc::Encode(d));
  EXPECT_TRUE(r.ok()) << r.error().message();
  terminfo::Terminfo t = r ? r.value() : terminfo::Terminfo{};
  // Decoding leaves File empty, and the first line of the dump prints it, so a fixed path is set
  // here.
  t.File = file;
  return t;
}

}  // namespace

TEST(Dump, LinesSortedWithCancelledAmongThem) {
  enc::Desc d;
  d.names = "tdtest|tdtest terminal \t";
  // auto_left_margin, auto_right_margin (false), no_esc_ctlc (cancelled),
  // ceol_standout_glitch, eat_newline_glitch (2: false).
  d.bools = {1, 0, 0xFE, 1, 2};
  // columns, init_tabs (absent), lines (cancelled), lines_of_memory = 0.
  d.nums = {80, -1, -2, 0};
  // Slots 3 and 4 stay absent and must leave no line in the output.
  d.strings.assign(6, enc::Absent());
  d.strings[0] = Val("\x1b[Z");        // back_tab
  d.strings[1] = Val("");              // bell: empty, still printed
  d.strings[2] = enc::Cancelled();     // carriage_return
  d.strings[5] = Val("\x1b[H\x1b[J");  // clear_screen
  // Booleans come first, then numbers, then strings, each group sorted by name:
  // ceol_standout_glitch has the higher index but precedes no_esc_ctlc. Cancelled entries get an @
  // and are sorted with the rest, false and absent ones are left out, and the white space at the
  // end of the names is trimmed.
  const std::string want =
      "#\tReconstructed via termdesc from file: /db/t/t\n"
      "tdtest|tdtest terminal,\n"
      "\tauto_left_margin,\n"
      "\tceol_standout_glitch,\n"
      "\tno_esc_ctlc@,\n"
      "\tcolumns#80,\n"
      "\tlines@,\n"
      "\tlines_of_memory#0,\n"
      "\tback_tab=\\E[Z,\n"
      "\tbell=,\n"
      "\tcarriage_return@,\n"
      "\tclear_screen=\\E[H\\E[J,\n";
  EXPECT_EQ(termdesc::Dump(DecodeDesc(d), "termdesc", false), want);
}

TEST(Dump, ExtendedBlocksOnlyWithX) {
  enc::Desc d;
  d.names = " tdtest";
  d.bools = {0, 1};
  d.nums = {80};
  d.strings = {Val("\t")};
  enc::Ext x;
  x.bools = {1, 0, 1};
  x.bool_names = {Val("XT"), Val("AX"), Val("AA")};
  x.nums = {-1, 65536, 0};
  x.num_names = {Val("U8"), Val("RGB"), Val("Tc")};
  x.strings = {Val("\x1b[3m"), enc::Absent(), Val("")};
  x.string_names = {Val("Sitm"), Val("Ritm"), Val("E3")};
  // 65536 does not fit a 16-bit number, so this description has to be wide.
  d.wide = true;
  d.ext = x;
  const terminfo::Terminfo t = DecodeDesc(d);
  const std::string standard =
      "#\tReconstructed via td from file: /db/t/t\n"
      "tdtest,\n"
      "\tauto_right_margin,\n"
      "\tcolumns#80,\n"
      "\tback_tab=^I,\n";
  EXPECT_EQ(termdesc::Dump(t, "td", false), standard);
  // Extended entries form their own sorted block after the standard ones of the same kind. Sorting
  // both together by byte value would put AA before auto_right_margin. AX (false), U8 (-1) and
  // Ritm (absent) are dropped, while the empty E3 is printed.
  EXPECT_EQ(termdesc::Dump(t, "td", true),
            "#\tReconstructed via td from file: /db/t/t\n"
            "tdtest,\n"
            "\tauto_right_margin,\n"
            "\tAA,\n"
            "\tXT,\n"
            "\tcolumns#80,\n"
            "\tRGB#65536,\n"
            "\tTc#0,\n"
            "\tback_tab=^I,\n"
            "\tE3=,\n"
            "\tSitm=\\E[3m,\n");
}

TEST(Dump, AcsCharsOnlyWithContent) {
  struct Case {
    enc::Str acs;
    const char* line;  // nullptr: no acs_chars line
  };
  // Absent and empty acs_chars both decode to an empty string and print nothing, and neither does
  // a pair of blanks. A pair of tabs is printed, as ^I^I.
  const Case cases[] = {
      {enc::Absent(), nullptr},
      {Val(""), nullptr},
      {Val("  "), nullptr},  // one pair of blanks: only white space
      {Val("\t\t"), "\tacs_chars=^I^I,\n"},
      {Val("x1a2x3"), "\tacs_chars=a2x1,\n"},
  };
  for (const Case& c : cases) {
    enc::Desc d;
    d.strings.assign(147, enc::Absent());
    d.strings[146] = c.acs;
    // The bell line shows that leaving out empty values is special to acs_chars, and it fixes the
    // order, acs_chars before bell.
    d.strings[1] = Val("");  // bell=, is printed although empty
    const std::string out = termdesc::Dump(DecodeDesc(d), "termdesc", false);
    const std::string names = "test|test terminal,\n";
    // Skips the heading and the names line, which comes from the encoder's default names, so that
    // only the entries are compared.
    const std::string body = out.substr(out.find(names) + names.size());
    EXPECT_EQ(body, std::string(c.line ? c.line : "") + "\tbell=,\n")
        << testing::PrintToString(out);
  }
}

TEST(Dump, ProgramName) {
  // Exactly one leading "./" is removed; other paths, with or without a leading slash, stay as
  // they are.
  EXPECT_EQ(termdesc::ProgramName("./termdesc"), "termdesc");
  EXPECT_EQ(termdesc::ProgramName("/usr/bin/termdesc"), "/usr/bin/termdesc");
  EXPECT_EQ(termdesc::ProgramName("././termdesc"), "./termdesc");
  EXPECT_EQ(termdesc::ProgramName("bin/termdesc"), "bin/termdesc");
}

TEST(Options, Parsing) {
  using Action = termdesc::Options::Action;
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    std::string term;
    bool extended;
    std::string error;
  };
  // Parsing stops at the first argument that is not an option, at "--" and at a lone "-". An
  // option with a string value takes the next argument even if it looks like an option, so -term
  // -x names the terminal "-x". A boolean takes a value only after "=", so in -x false the second
  // word ends the parsing. Help ends it too, which is why a later -bogus is not reported.
  const Case cases[] = {
      {{}, Action::kRun, "dflt", false, ""},
      {{"-term", "vt100"}, Action::kRun, "vt100", false, ""},
      {{"--term", "vt100", "-x"}, Action::kRun, "vt100", true, ""},
      {{"-term=vt100", "--x"}, Action::kRun, "vt100", true, ""},
      {{"-term="}, Action::kRun, "", false, ""},
      {{"-x=false", "-term", "-x"}, Action::kRun, "-x", false, ""},
      {{"-x=1"}, Action::kRun, "dflt", true, ""},
      {{"-x", "false"}, Action::kRun, "dflt", true, ""},  // stops at "false"
      {{"vt100", "-x"}, Action::kRun, "dflt", false, ""},
      {{"--", "-x"}, Action::kRun, "dflt", false, ""},
      {{"-", "-x"}, Action::kRun, "dflt", false, ""},
      {{"-x", "--", "-term", "a"}, Action::kRun, "dflt", true, ""},
      {{"-h"}, Action::kHelp, "dflt", false, ""},
      {{"--help", "-bogus"}, Action::kHelp, "dflt", false, ""},
      {{"-x", "-help"}, Action::kHelp, "dflt", true, ""},
      {{"-bogus"}, Action::kError, "", false, "unknown option: -bogus"},
      {{"-x", "-t", "a"}, Action::kError, "", false, "unknown option: -t"},
      {{"-term"}, Action::kError, "", false, "option needs an argument: -term"},
      {{"-x=maybe"}, Action::kError, "", false, "invalid boolean value \"maybe\" for -x"},
      {{"---x"}, Action::kError, "", false, "bad option syntax: ---x"},
      {{"-=x"}, Action::kError, "", false, "bad option syntax: -=x"},
  };
  for (const Case& c : cases) {
    const termdesc::Options o = termdesc::ParseOptions(c.args, "dflt");
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(o.action, c.action) << what;
    // After an error only the message is compared; the other fields are not checked.
    if (c.action == Action::kError) {
      EXPECT_EQ(o.error, c.error) << what;
      continue;
    }
    // The terminal name is compared only for a normal run, but the extended flag is checked for
    // help as well, since -x may come before -help.
    if (c.action == Action::kRun) {
      EXPECT_EQ(o.term, c.term) << what;
    }
    EXPECT_EQ(o.extended, c.extended) << what;
  }
}

TEST(Options, UsageListsKindsHelpAndDefaults) {
  // The default terminal name comes from the caller. The whole text is compared, so a change to
  // the options or their layout has to be made here too.
  const std::string u = termdesc::Usage("termdesc", "xterm-256color");
  EXPECT_EQ(u,
            "usage: termdesc [-term NAME] [-x]\n"
            "  -term string\n\tterm name (default \"xterm-256color\")\n"
            "  -x bool\n\textended options (default false)\n");
}
