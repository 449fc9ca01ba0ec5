// The termdesc program as a whole: command line, output, errors and exit
// statuses.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "dump.h"
#include "encoder.h"
#include "options.h"
#include "run_process.h"

namespace fs = std::filesystem;

namespace {

// "YYYY/MM/DD HH:MM:SS message\n"
bool IsLogLine(const std::string& s, const std::string& message) {
  // A 'd' stands for any digit, and every other character for itself.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // The exact length is checked first, which keeps the indexing below in range. For "empty term
  // name" it is 20 + 15 + 1 = 36, the last one being the newline.
  if (s.size() != shape.size() + message.size() + 1 || s.back() != '\n') return false;
  for (std::size_t i = 0; i < shape.size(); i++) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return false;
  }
  return s.compare(shape.size(), message.size(), message) == 0;
}

const fs::path kProgram = TERMDESC_PROGRAM;

// Each test runs the built program as a separate process against a database holding one
// description, tdtest, and compares what it prints with text made in this process by the same Dump
// function.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/termdesc-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    db_ = tmpl;
    enc::Desc d;
    // The trailing space is deliberate input: PrintsTheDescription expects the names line to end
    // in "terminal," without it.
    d.names = "tdtest|tdtest terminal ";
    d.bools = {1};
    // The -1 marks an absent number between two present ones.
    d.nums = {80, -1, 24};
    d.strings = {enc::Val("\x1b[Z"), enc::Val("\a")};
    // An extended capability, XT, which is expected in the output only when the program runs with
    // -x.
    enc::Ext x;
    x.bools = {1};
    x.bool_names = {enc::Val("XT")};
    d.ext = x;
    bytes_ = enc::Encode(d);
    file_ = db_ / "t" / "tdtest";
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << bytes_;
  }
  void TearDown() override { fs::remove_all(db_); }

  // The environment of a run: the test database, no user database lookup
  // beyond the real one, TERM as given.
  std::vector<std::string> Env(const char* term = nullptr) const {
    // The list is the whole environment of the child, so the TERM of whoever runs the tests does
    // not leak in. Without `term` the variable is unset, not empty.
    std::vector<std::string> e = {"TERMINFO=" + db_.string(), "TZ=UTC"};
    if (term) e.push_back(std::string("TERM=") + term);
    return e;
  }

  std::string Expected(const std::string& program, bool extended) const {
    auto r = terminfo::Decode(bytes_);
    terminfo::Terminfo t = r.value();
    // Decode sees only bytes and knows no path. File is filled in by hand because the first line
    // of the dump names it.
    t.File = file_.string();
    return termdesc::Dump(t, program, extended);
  }

  fs::path db_, file_;
  std::string bytes_;
};

}  // namespace

TEST_F(ProgramTest, PrintsTheDescription) {
  auto o = testproc::Run({kProgram, "-term", "tdtest"}, Env());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, Expected(kProgram, false));
  // Cuts out the first two lines: the inner find stops at the first newline, the outer one at the
  // second, and the final + 1 keeps that newline.
  EXPECT_EQ(o.out.substr(0, o.out.find('\n', o.out.find('\n') + 1) + 1),
            "#\tReconstructed via " + kProgram.string() + " from file: " + file_.string() +
                "\ntdtest|tdtest terminal,\n");
}

TEST_F(ProgramTest, NameAsInvoked) {
  // The program is executed by its full path but sees "./termdesc" as its name. The header is
  // expected to show the cleaned form, "termdesc".
  auto o =
      testproc::Run({"./termdesc", "-x", "-term=tdtest"}, Env(), kProgram.parent_path(), kProgram);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Expected("termdesc", true));
  EXPECT_NE(o.out.find("\tXT,\n"), std::string::npos);
}

TEST_F(ProgramTest, TermFromTheEnvironment) {
  auto o = testproc::Run({kProgram, "--x"}, Env("tdtest"));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Expected(kProgram, true));
  // -term overrides TERM.
  o = testproc::Run({kProgram, "-term", "tdtest"}, Env("nosuch"));
  // The status is enough here: had TERM=nosuch been used, the run would have ended with 1.
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(ProgramTest, FailuresAreOneLogLine) {
  struct Case {
    std::vector<std::string> args;
    const char* term;
    const char* message;
  };
  // In the second row TERM names a valid description, so the error shows that an explicit empty
  // -term is not replaced by TERM.
  const Case cases[] = {
      {{}, nullptr, "empty term name"},
      {{"-term", ""}, "tdtest", "empty term name"},
      {{"-term", "tdtest-nosuch"}, nullptr, "database directory not found"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto o = testproc::Run(argv, Env(c.term));
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_EQ(o.out, "") << c.message;
    EXPECT_TRUE(IsLogLine(o.err, c.message)) << o.err;
  }
  // A damaged description is reported with the decoder's message.
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "\x1a\x01";
  // The file now holds two bytes, a valid magic number with no header after it, so decoding runs
  // out of input.
  auto o = testproc::Run({kProgram, "-term", "tdtest"}, Env());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(" unexpected file end\n"), std::string::npos) << o.err;
}

// The stamp is the local time: in a zone 14 hours east of UTC the date and
// hour differ from UTC's.
TEST_F(ProgramTest, LogLineCarriesTheLocalTime) {
  // Adds the 14 hours itself and formats as UTC, so the result does not depend on the time zone of
  // the test process. In the TZ value a minus sign means east, so XYZ-14 is the same offset.
  auto stamp = [](std::time_t t) {
    t += 14 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char s[32];
    std::strftime(s, sizeof s, "%Y/%m/%d %H:%M:%S", &tm);
    return std::string(s);
  };
  const std::string before = stamp(std::time(nullptr));
  auto o = testproc::Run({kProgram, "-term", "tdtest-nosuch"},
                         {"TERMINFO=" + db_.string(), "TZ=XYZ-14"});
  const std::string after = stamp(std::time(nullptr));
  EXPECT_EQ(o.status, 1);
  ASSERT_TRUE(IsLogLine(o.err, "database directory not found")) << o.err;
  const std::string got = o.err.substr(0, before.size());
  // Comparing the stamps as strings gives time order, because the fields have fixed width and run
  // from year down to second. The two bounds allow for the clock moving on during the run.
  EXPECT_TRUE(before <= got && got <= after) << got << " not within " << before << ".." << after;
}

// Run as a user id without an entry in the user database (inside a user
// namespace): Load fails although TERMINFO holds the description.
TEST_F(ProgramTest, UserWithoutEntryFails) {
  // Starts at an arbitrary id and counts up to the first one that has no entry on this machine.
  uid_t uid = 4242;
  while (::getpwuid(uid)) uid++;
  const std::string unshare = "/usr/bin/unshare";
  if (::access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare;
  // unshare starts termdesc itself: through the emulator in the cross build.
  const emulation::Command termdesc = emulation::For(kProgram, {kProgram, "-term", "tdtest"});
  std::vector<std::string> argv = {unshare, "--user", "--map-user=" + std::to_string(uid),
                                   termdesc.path};
  // The program's own argv[0] is left out, since unshare takes the path as the command and the
  // remaining words as its arguments.
  argv.insert(argv.end(), termdesc.argv.begin() + 1, termdesc.argv.end());
  auto o = testproc::Run(argv, Env());
  // Where user namespaces are not permitted, unshare itself fails before the program starts, and
  // the test has nothing to judge.
  if (o.err.starts_with("unshare:")) GTEST_SKIP() << o.err;
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(IsLogLine(o.err, "user database: unknown user id " + std::to_string(uid))) << o.err;
}

TEST_F(ProgramTest, UsageAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* first_line;  // nullptr: the usage text comes first
  };
  const Case cases[] = {
      {{"-h"}, 0, nullptr},
      {{"--help"}, 0, nullptr},
      {{"-bogus"}, 2, "unknown option: -bogus"},
      {{"-term"}, 2, "option needs an argument: -term"},
      {{"-x=yes"}, 2, "invalid boolean value \"yes\" for -x"},
  };
  // The second argument matches the TERM given to each run below, as the usage text depends on it.
  const std::string usage = termdesc::Usage(kProgram.string(), "tdtest");
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto o = testproc::Run(argv, Env("tdtest"));
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    // An option error puts one line with the program's name before the usage text; help prints the
    // usage alone. Both go to standard error, so standard output stays empty.
    const std::string first = c.first_line ? kProgram.string() + ": " + c.first_line + "\n" : "";
    EXPECT_EQ(o.err, first + usage) << c.args[0];
  }
}
