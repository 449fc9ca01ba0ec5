// Finding descriptions: search order, candidates, the cache and the user
// database, with temporary directories and environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "encoder.h"
#include "terminfo/load_internal.h"
#include "terminfo/terminfo.h"

namespace fs = std::filesystem;
using terminfo::Load;
using terminfo::Open;
using terminfo::Result;

namespace {

// A name that no system directory holds.
constexpr const char* kName = "tdtest-vt";

// Encodes a small description whose only number is `columns`, so it comes back as Nums[0]. Tests
// store different numbers in rival files and read Nums[0] to tell which file was loaded.
std::string Description(const std::string& names, int columns = 80) {
  enc::Desc d;
  d.names = names;
  d.nums = {columns};
  return enc::Encode(d);
}

// The loader's cache and its remembered home directory belong to the process, not to a test. Each
// test therefore starts from a reset loader, unset search variables and an empty temporary tree.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/termdesc-load-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    fs::create_directories(home_);
    oldCwd_ = fs::current_path();
    ::unsetenv("TERMINFO");
    ::unsetenv("TERMINFO_DIRS");
    terminfo::detail::ResetForTesting();
    // Replaces the user database: home_ is reported as the home directory, or userError_ as a
    // failure when set. The call counter shows how often the loader asks. The lambda holds `this`,
    // so TearDown has to take it out before the fixture dies.
    terminfo::detail::SetUserHomeLookupForTesting([this] {
      lookups_++;
      if (userError_) return Result<std::string>(terminfo::Error(*userError_));
      return Result<std::string>(home_.string());
    });
  }

  void TearDown() override {
    // A test may have moved into a directory under root_, so the old working directory comes back
    // before the tree is removed.
    fs::current_path(oldCwd_);
    terminfo::detail::SetUserHomeLookupForTesting(nullptr);
    terminfo::detail::ResetForTesting();
    ::unsetenv("TERMINFO");
    ::unsetenv("TERMINFO_DIRS");
    fs::remove_all(root_);
  }

  // Writes `bytes` to root/rel, creating directories.
  fs::path Put(const fs::path& rel, const std::string& bytes) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when Put returns.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Only forms the path and creates nothing, so a test can also name a directory that does not
  // exist.
  std::string Dir(const char* name) const { return (root_ / name).string(); }

  fs::path root_, home_, oldCwd_;
  // Atomic because the lookup lambda runs inside Load, which ConcurrentLoads calls from several
  // threads.
  std::atomic<int> lookups_{0};
  std::optional<std::string> userError_;
};

// Gives the message of a failed Load. A success becomes "(loaded FILE)", which matches no expected
// message and shows in the test output which file was found.
std::string LoadError(std::string_view name) {
  auto r = Load(name);
  return r ? "(loaded " + r.value()->File + ")" : r.error().message();
}

}  // namespace

TEST_F(LoadTest, EmptyNameFailsBeforeAnyLookup) {
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  EXPECT_EQ(LoadError(""), "empty term name");
  // The name is checked before the home directory is asked for, so the counter stays at zero.
  EXPECT_EQ(lookups_, 0);
}

TEST_F(LoadTest, TerminfoComesBeforeTheUserDirectory) {
  Put("ti/t/tdtest-vt", Description("tdtest-vt|from TERMINFO", 1));
  Put("home/.terminfo/t/tdtest-vt", Description("tdtest-vt|from home", 2));
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  auto r = Load(kName);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value()->File, Dir("ti") + "/t/tdtest-vt");
  EXPECT_EQ(r.value()->Nums[0], 1);

  // An empty TERMINFO is not a directory of the list.
  terminfo::detail::ResetForTesting();
  ::setenv("TERMINFO", "", 1);
  // Only the file under home can answer now. The reset before it matters, as the record from
  // TERMINFO would otherwise come from the cache.
  r = Load(kName);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value()->File, home_.string() + "/.terminfo/t/tdtest-vt");
}

TEST_F(LoadTest, Candidates) {
  // Each case stores one file and loads it by name. The directory is either the first character of
  // the name or its byte in hexadecimal: 't' is 0x74, so tdtest-vt may lie in t or in 74.
  struct Case {
    const char* stored;  // path under the database directory
    const char* name;
  };
  const Case cases[] = {
      {"t/tdtest-vt", "tdtest-vt"},
      {"74/tdtest-vt", "tdtest-vt"},  // hexadecimal first byte
      {"2b/+tdtest", "+tdtest"},      // lower-case hex, no leading zero
      {"9/9tdtest", "9tdtest"},
  };
  for (const Case& c : cases) {
    // The first two cases share a name, so without the reset the second would be served from the
    // cache and its hexadecimal path would go untested.
    terminfo::detail::ResetForTesting();
    fs::remove_all(root_ / "db");
    Put(fs::path("db") / c.stored, Description(c.name));
    ::setenv("TERMINFO", (Dir("db") + "//.").c_str(), 1);
    auto r = Load(c.name);
    ASSERT_TRUE(r.ok()) << c.stored << ": " << r.error().message();
    // TERMINFO was set with a trailing "//.", yet File holds the cleaned path.
    EXPECT_EQ(r.value()->File, Dir("db") + "/" + c.stored);
  }
  // Both candidates present: the one-letter directory wins.
  Put("db/t/tdtest-vt", Description(kName, 1));
  Put("db/74/tdtest-vt", Description(kName, 2));
  // Open reads the directory it is given even though the name is already cached from the loop. The
  // expected 1 comes from the file just written under t.
  auto r = Open(Dir("db"), kName);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->Nums[0], 1);
  // A first candidate that cannot be read (a directory) gives way to the
  // second.
  fs::remove(root_ / "db/t/tdtest-vt");
  fs::create_directories(root_ / "db/t/tdtest-vt");
  r = Open(Dir("db"), kName);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->Nums[0], 2);
}

TEST_F(LoadTest, TerminfoDirsOrderWithEmptyPiece) {
  // TERMINFO_DIRS a::b searches a, the current directory, b, then the
  // system directories.
  fs::create_directories(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  ::setenv("TERMINFO_DIRS", (Dir("a") + "::" + Dir("b")).c_str(), 1);
  // `holders` are the directories that get a copy of the file, `file` the path expected to win.
  // The copies are identical, so only File tells them apart.
  struct Case {
    std::vector<const char*> holders;
    std::string file;
  };
  // The rows add holders of rising priority: b alone, then the current directory before b, then a
  // before both, and last the home directory before a. The empty piece adds no prefix, so a file
  // found there has the relative path t/tdtest-vt.
  const Case cases[] = {
      {{"b"}, Dir("b") + "/t/tdtest-vt"},
      {{"cwd", "b"}, "t/tdtest-vt"},
      {{"a", "cwd", "b"}, Dir("a") + "/t/tdtest-vt"},
      {{"home/.terminfo", "a"}, home_.string() + "/.terminfo/t/tdtest-vt"},
  };
  for (const Case& c : cases) {
    terminfo::detail::ResetForTesting();
    // Clears the copies of the previous case. For cwd only its t directory goes, because the
    // process is standing in cwd itself.
    for (const char* d : {"a", "b", "cwd/t", "home/.terminfo"}) fs::remove_all(root_ / d);
    for (const char* h : c.holders) Put(fs::path(h) / "t/tdtest-vt", Description(kName));
    auto r = Load(kName);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value()->File, c.file);
  }
}

TEST_F(LoadTest, SystemDirectoriesComeLast) {
  // xterm is installed on every machine with the base database.
  Put("a/x/xterm", Description("xterm|private xterm", 7));
  ::setenv("TERMINFO_DIRS", Dir("a").c_str(), 1);
  auto r = Load("xterm");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->Nums[0], 7);

  // The private xterm is cached by now and would answer the next Load even with TERMINFO_DIRS
  // unset.
  terminfo::detail::ResetForTesting();
  ::unsetenv("TERMINFO_DIRS");
  r = Load("xterm");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Which system directory holds xterm differs between machines, so only the tail of the path is
  // compared. The next check, that '/' is found at position 0, shows the path is absolute.
  EXPECT_NE(r.value()->File.find("/terminfo/x/xterm"), std::string::npos);
  EXPECT_EQ(r.value()->File.rfind('/', 0), 0u) << r.value()->File;
}

TEST_F(LoadTest, DecodingErrorEndsTheSearch) {
  // The damaged file lies in the home directory, which is searched before the system directories.
  // A valid xterm further on must not hide the error.
  enc::Desc bad;
  bad.magic = 0x1234;
  Put("home/.terminfo/x/xterm", enc::Encode(bad));
  EXPECT_EQ(LoadError("xterm"), "invalid magic");
  // Nothing was cached: once the file is mended, it is found.
  Put("home/.terminfo/x/xterm", Description("xterm|mended", 3));
  auto r = Load("xterm");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->Nums[0], 3);
}

TEST_F(LoadTest, NotFoundAnywhere) {
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  ::setenv("TERMINFO_DIRS", (Dir("a") + ":" + Dir("b")).c_str(), 1);
  // None of the named directories exists. Load, having tried the whole list, reports a missing
  // database directory, while Open on a single directory reports a missing file.
  EXPECT_EQ(LoadError(kName), "database directory not found");
  EXPECT_EQ(Open(Dir("ti"), kName).error().message(), "file not found");
  EXPECT_EQ(Open(Dir("ti"), "").error().message(), "empty term name");
}

TEST_F(LoadTest, CachedUnderEveryNameOfTheRecord) {
  fs::path file = Put("ti/t/tdtest-vt", Description("tdtest-vt|tdtest terminal emulator"));
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  auto first = Load(kName);
  ASSERT_TRUE(first.ok());
  // With the file gone and TERMINFO unset, only the cache can still answer.
  fs::remove(file);
  ::unsetenv("TERMINFO");
  for (const char* name : {"tdtest-vt", "tdtest terminal emulator"}) {
    auto r = Load(name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
    // Compares the pointers, not the contents: both names lead to the one record that was decoded
    // first.
    EXPECT_EQ(r.value(), first.value()) << name;
  }
  // Only whole names are keys. "tdtest" merely begins both cached names and is not found.
  EXPECT_EQ(LoadError("tdtest"), "database directory not found");
}

TEST_F(LoadTest, NameOutsideTheNamesFieldIsNotCached) {
  // The file name is what the search goes by, but the record inside lists other names, and those
  // are what the cache uses.
  fs::path file = Put("ti/t/tdtest-alias", Description("tdtest-real|other"));
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  auto a = Load("tdtest-alias");
  auto b = Load("tdtest-alias");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());  // searched and decoded again
  // The names of the record are cached; the latest record replaced the
  // earlier one.
  auto real = Load("tdtest-real");
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real.value(), b.value());
  fs::remove(file);
  // The record is still cached under its own names, but the alias needs the file, which is gone.
  EXPECT_EQ(LoadError("tdtest-alias"), "database directory not found");
}

TEST_F(LoadTest, LaterOpenReplacesTheCachedRecord) {
  Put("a/t/tdtest-vt", Description(kName, 1));
  Put("b/t/tdtest-vt", Description(kName, 2));
  ASSERT_TRUE(Open(Dir("a"), kName).ok());
  ASSERT_TRUE(Open(Dir("b"), kName).ok());
  // No search could find the name here, since TERMINFO is unset and the home directory is empty.
  // The answer is the record cached by the second Open.
  auto r = Load(kName);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->File, Dir("b") + "/t/tdtest-vt");
  // A failed Open leaves the cache alone.
  Put("c/t/tdtest-vt", "garbage");
  EXPECT_EQ(Open(Dir("c"), kName).error().message(), "unexpected file end");
  EXPECT_EQ(Load(kName).value(), r.value());
}

TEST_F(LoadTest, UserDatabaseConsultedOnce) {
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  // A failed search is not remembered: the file added after these three failures is found by the
  // next Load. The home directory is remembered, hence a single lookup for all five calls.
  for (int i = 0; i < 3; i++) EXPECT_EQ(LoadError(kName), "database directory not found");
  Put("home/.terminfo/t/tdtest-vt", Description(kName));
  EXPECT_TRUE(Load(kName).ok());
  EXPECT_TRUE(Load(kName).ok());  // cache hit
  EXPECT_EQ(lookups_, 1);
}

TEST_F(LoadTest, UserDatabaseFailureIsReturnedAndKept) {
  userError_ = "user database: unknown user id 4242";
  Put("ti/t/tdtest-vt", Description(kName));
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  // The description is present under TERMINFO, yet Load fails, because an unknown home directory
  // ends it. The second call repeats the kept error without another lookup.
  EXPECT_EQ(LoadError(kName), *userError_);
  EXPECT_EQ(LoadError(kName), *userError_);
  EXPECT_EQ(lookups_, 1);
  // Open of one directory does not need the user database.
  EXPECT_TRUE(Open(Dir("ti"), kName).ok());
}

TEST_F(LoadTest, SystemUserDatabaseIgnoresHome) {
  // Passing nullptr puts the real user database back in place of the fixture's lambda.
  terminfo::detail::SetUserHomeLookupForTesting(nullptr);
  auto home = terminfo::detail::SystemUserHome();
  ASSERT_TRUE(home.ok()) << home.error().message();
  // Were the real home directory the temporary one, the description stored below would rightly be
  // found and the test would prove nothing.
  ASSERT_NE(home.value(), home_.string());
  // HOME names a directory with the description; the user database does not.
  Put("home/.terminfo/t/tdtest-vt", Description(kName));
  ::setenv("HOME", home_.c_str(), 1);
  EXPECT_EQ(LoadError(kName), "database directory not found");
}

TEST_F(LoadTest, ConcurrentLoads) {
  Put("ti/t/tdtest-vt", Description("tdtest-vt|tdtest-2|tdtest-3"));
  ::setenv("TERMINFO", Dir("ti").c_str(), 1);
  std::atomic<int> failures{0};
  // The environment is set before any thread starts, as changing it while other threads read it is
  // not safe.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      // The file is found under its first name; the others come from the
      // cache once any thread has loaded it.
      const char* names[] = {"tdtest-vt", "tdtest-2", "tdtest-3"};
      // Each thread begins with j = 0, the name that has a file. By the time it asks for tdtest-2
      // the record is cached, so no thread depends on another's progress.
      for (int j = 0; j < 300; j++) {
        auto r = Load(names[j % 3]);
        if (!r || r.value()->Names.size() != 3 || r.value()->Nums[0] != 80) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Afterwards every name leads to one and the same record.
  EXPECT_EQ(Load("tdtest-2").value(), Load("tdtest-3").value());
}

TEST(JoinPath, CleansLexically) {
  // Parts are joined with '/' and cleaned as text, without looking at the disk. "/a/b/../c" and
  // ".." become /a/c/.. and then /a. Leading ".." steps stay in a relative path but vanish at the
  // root, and parts that are all empty give an empty string, not ".".
  struct Case {
    std::vector<std::string_view> parts;
    std::string joined;
  };
  const Case cases[] = {
      {{"/usr/share/terminfo", "x", "xterm"}, "/usr/share/terminfo/x/xterm"},
      {{"", "x", "xterm"}, "x/xterm"},
      {{"a//b/", "./c"}, "a/b/c"},
      {{"/a/b/../c", ".."}, "/a"},
      {{"/..", "x"}, "/x"},
      {{"../a", "../../b"}, "../../b"},
      {{"a", ".."}, "."},
      {{"/"}, "/"},
      {{"", ""}, ""},
      {{"dir/"}, "dir"},
  };
  for (const Case& c : cases) {
    std::string got;
    // JoinPath is called with a braced list, whose length is fixed in the source, so each number
    // of parts needs its own call.
    if (c.parts.size() == 1)
      got = terminfo::JoinPath({c.parts[0]});
    else if (c.parts.size() == 2)
      got = terminfo::JoinPath({c.parts[0], c.parts[1]});
    else
      got = terminfo::JoinPath({c.parts[0], c.parts[1], c.parts[2]});
    EXPECT_EQ(got, c.joined) << c.parts[0];
  }
}
