// padmode in a private mount namespace, where a tmpfs covers the PCI device
// directory and a sparse file stands in for the I/O controller's register
// window (memory region 1 of PCI device 0001:01:00.0).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

using tooltest::HostFile;
using tooltest::Sandbox;
using tooltest::StandIn;

constexpr std::uint64_t kWindowSize = 0x400000;
const char kDevice[] = "/sys/bus/pci/devices/0001:01:00.0/resource1";

// Register offsets in the window of pins 12, 13, 18 and 19.
constexpr std::uint64_t kCtrl[4] = {0xD0000 + 100, 0xD0000 + 108, 0xD0000 + 148, 0xD0000 + 156};
constexpr std::uint64_t kPad[4] = {0xF0000 + 52, 0xF0000 + 56, 0xF0000 + 76, 0xF0000 + 80};

// Cover the PCI device directory where the machine has one, else all of /sys.
std::string MountPoint() {
  struct stat st {};
  if (stat("/sys/bus/pci/devices", &st) == 0 && S_ISDIR(st.st_mode)) return "/sys/bus/pci/devices";
  return "/sys";
}

// Every 32-bit word of the window holds a value of its own.
std::vector<std::uint8_t> Seed() {
  std::vector<std::uint8_t> bytes(kWindowSize);
  for (std::uint64_t at = 0; at < kWindowSize; at += 4) {
    const std::uint32_t word = static_cast<std::uint32_t>(0x9E3779B9u * (at / 4 + 1)) | 0x100;
    std::memcpy(&bytes[at], &word, 4);
  }
  return bytes;
}

void Put32(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value) {
  std::memcpy(&bytes[at], &value, 4);
}

// The words that differ, described for a failure message.
std::string Differences(const std::vector<std::uint8_t>& got,
                        const std::vector<std::uint8_t>& want) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  std::string text;
  int shown = 0;
  for (std::size_t at = 0; at + 4 <= got.size(); at += 4) {
    std::uint32_t g, w;
    std::memcpy(&g, &got[at], 4);
    std::memcpy(&w, &want[at], 4);
    if (g != w && shown++ < 16) {
      char line[80];
      std::snprintf(line, sizeof line, "\n  at 0x%zx: 0x%08x, expected 0x%08x", at, g, w);
      text += line;
    }
  }
  return text;
}

class Padmode : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(window_.size(), kWindowSize);
    window_.Write(0, seed_);
  }
  Sandbox Box(StandIn standIn = StandIn::kFile, bool asNobody = false) {
    return Sandbox{MountPoint(), kDevice, standIn, &window_, asNobody, {}};
  }
  void ExpectWindow(const std::vector<std::uint8_t>& want) {
    EXPECT_EQ(window_.size(), kWindowSize);
    const std::vector<std::uint8_t> got = window_.Read(0, kWindowSize);
    EXPECT_TRUE(got == want) << "registers differ:" << Differences(got, want);
  }

  HostFile window_{kWindowSize};
  const std::vector<std::uint8_t> seed_ = Seed();
};

// The resource file is opened for synchronous writes and 4 MiB of it mapped
// shared; then the stores in order: for each pin the control register, then
// its pad, and nothing else read or written.
TEST_F(Padmode, StoresControlThenPadPinByPin) {
  if (std::string(TOOLS_MMIO_TRACE).empty())
    GTEST_SKIP() << "the register access tracer needs x86-64 or arm64";
  struct Case {
    const char* action;
    std::uint32_t ctrl[4];
    std::uint32_t pad;
  };
  const Case cases[] = {{"enable", {0, 0, 3, 3}, 22}, {"disable", {159, 159, 159, 159}, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    window_.Write(0, seed_);
    const std::string log = tooltest::TempPath("padmode.trace");
    Sandbox box = Box();
    box.env = {tooltest::PreloadOf(TOOLS_MMIO_TRACE), std::string("MMIO_TRACE_PATH=") + kDevice,
               "MMIO_TRACE_LOG=" + log, "ASAN_OPTIONS=allow_user_segv_handler=1"};
    RUN_IN_SANDBOX(o, TOOLS_PADMODE_PRELOADABLE, {"padmode", c.action}, box);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    char open[32], map[64];
    std::snprintf(open, sizeof open, "open 0x%x", static_cast<unsigned>(O_RDWR | O_SYNC));
    std::snprintf(map, sizeof map, "mmap 0x400000 0x%x 0x%x 0x0",
                  static_cast<unsigned>(PROT_READ | PROT_WRITE), static_cast<unsigned>(MAP_SHARED));
    std::vector<std::string> want{open, map};
    auto store = [&](std::uint64_t at, std::uint32_t value) {
      std::uint32_t before;
      std::memcpy(&before, &seed_[at], 4);
      char line[80];
      std::snprintf(line, sizeof line, "write 0x%llx 0x%08x -> 0x%08x",
                    static_cast<unsigned long long>(at), before, value);
      want.push_back(line);
    };
    for (int i = 0; i < 4; ++i) {
      store(kCtrl[i], c.ctrl[i]);
      store(kPad[i], c.pad);
    }
    EXPECT_EQ(tooltest::ReadLines(log), want);
    unlink(log.c_str());
  }
}

struct ActionCase {
  const char* name;
  std::vector<std::string> args;
  std::uint32_t ctrl[4];
  std::uint32_t pad;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
  *os << c.name;
}

class PadmodeAction : public Padmode, public testing::WithParamInterface<ActionCase> {};

TEST_P(PadmodeAction, WritesTheFourPins) {
  const ActionCase& c = GetParam();
  std::vector<std::string> argv{"padmode"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  RUN_IN_SANDBOX(o, TOOLS_PADMODE, argv, Box());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  std::vector<std::uint8_t> want = seed_;
  for (int i = 0; i < 4; ++i) {
    Put32(want, kCtrl[i], c.ctrl[i]);
    Put32(want, kPad[i], c.pad);
  }
  ExpectWindow(want);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, PadmodeAction,
    testing::Values(
        ActionCase{"NoArgumentEnables", {}, {0, 0, 3, 3}, 22},
        ActionCase{"Enable", {"enable"}, {0, 0, 3, 3}, 22},
        ActionCase{"Disable", {"disable"}, {159, 159, 159, 159}, 150},
        ActionCase{"FurtherArgumentsIgnored", {"disable", "enable"}, {159, 159, 159, 159}, 150}),
    [](const testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// An unknown action is refused before the device is opened: the message is
// the same whether or not the resource file exists, and nothing is written.
TEST_F(Padmode, UnknownActionRefused) {
  struct Case {
    std::string action;
    StandIn standIn;
  };
  const Case cases[] = {{"Enable", StandIn::kFile},
                        {"ENABLE", StandIn::kFile},
                        {"disable ", StandIn::kFile},
                        {"", StandIn::kFile},
                        {"Enable", StandIn::kMissing}};
  for (const Case& c : cases) {
    SCOPED_TRACE("action '" + c.action + "'");
    RUN_IN_SANDBOX(o, TOOLS_PADMODE, {"padmode", c.action}, Box(c.standIn));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: unknown action '" + c.action + "'.\n");
  }
  ExpectWindow(seed_);
}

struct FailureCase {
  const char* name;
  StandIn standIn;
  bool asNobody;
  const char* err;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class PadmodeFailure : public Padmode, public testing::WithParamInterface<FailureCase> {};

TEST_P(PadmodeFailure, ReportsTheCall) {
  const FailureCase& c = GetParam();
  RUN_IN_SANDBOX(o, TOOLS_PADMODE, {"padmode", "disable"}, Box(c.standIn, c.asNobody));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, c.err);
  ExpectWindow(seed_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PadmodeFailure,
    testing::Values(FailureCase{"NoResourceFile", StandIn::kMissing, false,
                                "open: No such file or directory\n"},
                    // The stand-in is root's, mode 0600: an ordinary user may not write it.
                    FailureCase{"UnprivilegedUser", StandIn::kFile, true,
                                "open: Permission denied\n"},
                    FailureCase{"CannotMap", StandIn::kFifo, false, "mmap: No such device\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
