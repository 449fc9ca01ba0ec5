// Every description installed on the machine decodes, and its source text
// compiled back with tic prints the same.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dump.h"
#include "run_process.h"
#include "terminfo/terminfo.h"

namespace fs = std::filesystem;

namespace {

struct Installed {
  std::string path;
  std::string bytes;
};

// The compiled files of the system databases: DIR/<letter or hex>/NAME,
// each file once however many links lead to it.
std::vector<Installed> InstalledDescriptions() {
  std::vector<Installed> all;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::error_code ec;
    for (const auto& sub : fs::directory_iterator(root, ec)) {
      if (!sub.is_directory()) continue;
      for (const auto& f : fs::directory_iterator(sub.path(), ec)) {
        struct stat st;
        if (::stat(f.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !seen.insert({st.st_dev, st.st_ino}).second)
          continue;
        all.push_back({f.path().string(), testproc::Slurp(f.path())});
      }
    }
  }
  return all;
}

int16_t At16(const std::string& b, std::size_t i) {
  return static_cast<int16_t>(static_cast<unsigned char>(b[i]) |
                              static_cast<unsigned char>(b[i + 1]) << 8);
}

// Whether the extended header's offset count is below t + u + 2v, read
// straight from the bytes of a well-formed file.
bool StoresFewerExtendedOffsets(const std::string& b) {
  const bool wide = At16(b, 0) == 01036;
  std::size_t pos = 12 + At16(b, 2) + At16(b, 4);
  pos += pos & 1;
  pos += At16(b, 6) * (wide ? 4 : 2) + At16(b, 8) * 2 + At16(b, 10);
  pos += pos & 1;
  if (pos + 10 > b.size()) return false;
  const int t = At16(b, pos), u = At16(b, pos + 2), v = At16(b, pos + 4), w = At16(b, pos + 6);
  return w < t + u + 2 * v;
}

// Whether a value holds "%," : the source text keeps the pair unchanged, and
// the compiler reads that comma as the end of the value.
bool HoldsPercentComma(const terminfo::Terminfo& t) {
  auto has = [](const terminfo::StringValue& v) {
    return v && v->find("%,") != std::string_view::npos;
  };
  for (const auto& v : t.Strings)
    if (has(v)) return true;
  for (const auto& v : t.ExtStrings)
    if (has(v)) return true;
  return false;
}

std::string WithoutFirstLine(const std::string& s) {
  return s.substr(s.find('\n') + 1);
}

}  // namespace

TEST(Installed, EveryDescriptionDecodes) {
  const auto all = InstalledDescriptions();
  ASSERT_FALSE(all.empty()) << "no terminfo database installed";
  std::set<std::string> fewer_offsets;
  for (const Installed& f : all) {
    auto r = terminfo::Decode(f.bytes);
    EXPECT_TRUE(r.ok()) << f.path << ": " << r.error().message();
    if (r && StoresFewerExtendedOffsets(f.bytes)) fewer_offsets.insert(fs::path(f.path).filename());
  }
  // Files the compiler wrote with fewer extended offsets counted than the
  // array holds.
  for (const char* name : {"screen.xterm-256color", "ms-terminal", "no+brackets"})
    EXPECT_EQ(fewer_offsets.count(name), 1u) << name;
}

TEST(Installed, SourceTextCompilesBackToTheSame) {
  char tmpl[] = "/tmp/termdesc-tic-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;

  std::map<std::string, std::string> texts;  // primary name -> source text
  std::string source;
  std::vector<std::string> skipped;
  for (const Installed& f : InstalledDescriptions()) {
    auto r = terminfo::Decode(f.bytes);
    if (!r) continue;  // reported by EveryDescriptionDecodes
    const std::string name(r.value().Names[0]);
    if (texts.count(name)) continue;
    if (HoldsPercentComma(r.value())) {
      skipped.push_back(name);
      continue;
    }
    const std::string text = WithoutFirstLine(termdesc::Dump(r.value(), "termdesc", true));
    texts[name] = text;
    source += text;
  }
  ASSERT_FALSE(texts.empty());
  std::ofstream(dir / "all.src") << source;
  auto o = testproc::Run({TIC, "-x", "-o", (dir / "db").string(), (dir / "all.src").string()},
                         {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(o.status, 0) << o.err;

  for (const auto& [name, text] : texts) {
    auto r = terminfo::Open((dir / "db").string(), name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
    std::string again = WithoutFirstLine(termdesc::Dump(*r.value(), "termdesc", true));
    if (text.find("\tacs_chars=") == std::string::npos) {
      // The compiler adds a default line-drawing map of its own.
      const std::size_t at = again.find("\tacs_chars=");
      if (at != std::string::npos) again.erase(at, again.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(again, text) << name;
  }
  fs::remove_all(dir);
  // Only the few descriptions that carry "%," in a value are left out.
  EXPECT_LT(skipped.size(), 10u) << testing::PrintToString(skipped);
}
