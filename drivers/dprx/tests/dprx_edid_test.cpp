// The EDID as the sink advertises it, judged by edid-decode --check: no
// failure in the base block and the CEA-861 extension, and in the DisplayID
// extension only what the missing room for a product-identification block
// causes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "dprx_rig.h"

namespace dprx_test {
namespace {

using ::testing::ElementsAre;

// The "Failures:" section of the checker's report, line by line.
std::vector<std::string> failures(const std::string& report) {
  std::vector<std::string> out;
  std::istringstream in(report);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "Failures:") {
      inside = true;
      continue;
    }
    if (!inside)
      continue;
    if (line.rfind("EDID conformity:", 0) == 0)
      break;
    if (!line.empty())
      out.push_back(line);
  }
  return out;
}

std::string check(const std::vector<uint8_t>& edid) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dprx-edid-XXXXXX").string();
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, edid.data(), edid.size()), static_cast<ssize_t>(edid.size()));
  close(fd);
  std::string cmd = std::string("edid-decode --check ") + path.data() + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  int status = p ? pclose(p) : -1;
  unlink(path.data());
  // Exit status 127 from the shell: the checker is not installed
  // (scripts/install-deps installs it).
  EXPECT_NE(WEXITSTATUS(status), 127) << out;
  return out;
}

class Edid : public DprxTest {};

TEST_F(Edid, PassesTheCheckerButForTheMissingProductBlock) {
  ASSERT_EQ(bring_up(), 0) << hk::log().dump();
  // What the EDID memory holds, one byte per word.
  std::vector<uint8_t> edid;
  for (unsigned i = 0; i < MDPRXSS_EDID_SIZE; i++)
    edid.push_back(static_cast<uint8_t>(hk::mmio().model(kEdidBase).reg(4 * i)));
  std::string report = check(edid);
  EXPECT_NE(report.find("Block 0, Base EDID:"), std::string::npos) << report;
  EXPECT_NE(report.find("Block 1, CTA-861 Extension Block:"), std::string::npos) << report;
  EXPECT_NE(report.find("Block 2, DisplayID Extension Block:"), std::string::npos) << report;
  EXPECT_NE(report.find("Tiled Display Topology Data Block"), std::string::npos) << report;
  EXPECT_THAT(failures(report),
              ElementsAre("Block 2, DisplayID Extension Block:",
                          "  DisplayID Base Block has no product type.", "EDID:",
                          "  DisplayID: Missing DisplayID Product Identification Data Block."))
      << report;
}

// The checker is not blind: a spoilt checksum of block 1 is a failure
// there.
TEST_F(Edid, TheCheckerSeesABrokenBlock) {
  std::vector<uint8_t> edid(morlek_edid, morlek_edid + MDPRXSS_EDID_SIZE);
  edid[255] ^= 1;
  auto f = failures(check(edid));
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0], "Block 1, CTA-861 Extension Block:");
}

}  // namespace
}  // namespace dprx_test
