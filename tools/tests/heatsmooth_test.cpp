// heatsmooth in a private mount namespace, where a tmpfs covers /dev and a
// sparse file of the 32-bit physical address space stands in for /dev/mem.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

using tooltest::HostFile;
using tooltest::Sandbox;
using tooltest::StandIn;

constexpr std::uint64_t kMemSize = 0x100000000;
// The temperature monitor's block is 1024 bytes at 0xFFA50800. The test
// compares 64 KiB around it byte for byte, and checks that the rest of the
// file is still empty.
constexpr std::uint64_t kRegion = 0xFFA50000;
constexpr std::size_t kRegionSize = 0x10000;
constexpr std::uint64_t kBlock = 0xFFA50800;
constexpr std::uint64_t kReg900 = 0xFFA50900;  // bits 12 and 13 set
constexpr std::uint64_t kReg91C = 0xFFA5091C;  // bit 5 set

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
  std::uint32_t v;
  std::memcpy(&v, &bytes[at - kRegion], 4);
  return v;
}

void Put32(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value) {
  std::memcpy(&bytes[at - kRegion], &value, 4);
}

class Heatsmooth : public testing::Test {
 protected:
  Sandbox Box(StandIn standIn = StandIn::kFile, bool asNobody = false) {
    return Sandbox{"/dev", "/dev/mem", standIn, &mem_, asNobody, {}};
  }
  // The region as it should read, and nothing written elsewhere.
  void ExpectMemory(const std::vector<std::uint8_t>& want) {
    EXPECT_EQ(mem_.size(), kMemSize);
    const std::vector<std::uint8_t> got = mem_.Read(kRegion, kRegionSize);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t at = 0; at < got.size(); at += 4) {
      const std::uint32_t g = Get32(got, kRegion + at), w = Get32(want, kRegion + at);
      EXPECT_EQ(g, w) << std::hex << "at 0x" << kRegion + at;
    }
    EXPECT_FALSE(mem_.HasDataOutside(kRegion, kRegion + kRegionSize))
        << "written outside the monitor's page";
  }

  HostFile mem_{kMemSize};
};

struct SeedCase {
  const char* name;
  std::uint32_t (*word)(std::uint64_t index);  // seed of the index-th word; null: no seed
};

void PrintTo(const SeedCase& c, std::ostream* os) {
  *os << c.name;
}

class HeatsmoothSeed : public Heatsmooth, public testing::WithParamInterface<SeedCase> {};

// Only the named bits are set, the others keep their value, and a second
// run changes nothing.
TEST_P(HeatsmoothSeed, SetsOnlyTheAveragingBits) {
  std::vector<std::uint8_t> want(kRegionSize, 0);
  if (GetParam().word) {
    for (std::size_t i = 0; i < kRegionSize / 4; ++i)
      Put32(want, kRegion + 4 * i, GetParam().word(i));
    mem_.Write(kRegion, want);
  }
  Put32(want, kReg900, Get32(want, kReg900) | 0x3000);
  Put32(want, kReg91C, Get32(want, kReg91C) | 0x20);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    RUN_IN_SANDBOX(o, TOOLS_HEATSMOOTH, {"heatsmooth"}, Box());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    ExpectMemory(want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, HeatsmoothSeed,
    testing::Values(SeedCase{"Unwritten", nullptr},
                    // 0xFFA50900 holds 0x...5...: bit 12 set, 13 clear; 0xFFA5091C bit 5 clear.
                    SeedCase{"Pattern",
                             [](std::uint64_t i) -> std::uint32_t {
                               if (kRegion + 4 * i == kReg900) return 0x12345678;
                               if (kRegion + 4 * i == kReg91C) return 0xCAFEBA9D;
                               return static_cast<std::uint32_t>(0x9E3779B9u * (i + 1));
                             }},
                    SeedCase{"AllBitsClearButTheOthers",
                             [](std::uint64_t) -> std::uint32_t { return ~0x3020u; }},
                    SeedCase{"AllBitsSet",
                             [](std::uint64_t) -> std::uint32_t { return 0xFFFFFFFF; }}),
    [](const testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

// /dev/mem is opened for synchronous writes and the page of the block mapped
// shared; each register is read, then written with the bits added:
// 0xFFA50900 first, then 0xFFA5091C, and nothing else is touched. A load folded into
// the store (one read-modify-write instruction) shows as the write alone.
TEST_F(Heatsmooth, ReadsThenWritesEachRegisterInOrder) {
  if (std::string(TOOLS_MMIO_TRACE).empty())
    GTEST_SKIP() << "the register access tracer needs x86-64 or arm64";
  std::vector<std::uint8_t> seed(kRegionSize, 0);
  Put32(seed, kReg900, 0x12345678);
  Put32(seed, kReg91C, 0xCAFEBA9D);
  mem_.Write(kRegion, seed);
  const std::string log = tooltest::TempPath("heatsmooth.trace");
  Sandbox box = Box();
  box.env = {tooltest::PreloadOf(TOOLS_MMIO_TRACE), "MMIO_TRACE_PATH=/dev/mem",
             "MMIO_TRACE_LOG=" + log, "ASAN_OPTIONS=allow_user_segv_handler=1"};
  RUN_IN_SANDBOX(o, TOOLS_HEATSMOOTH_PRELOADABLE, {"heatsmooth"}, box);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");

  const std::vector<std::string> trace = tooltest::ReadLines(log);
  unlink(log.c_str());
  std::vector<std::string> writes;  // and the open and mmap calls
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].rfind("read ", 0) == 0) {
      // "read 0xOFFSET 0xVALUE" must be followed by "write 0xOFFSET 0xVALUE -> ..."
      ASSERT_LT(i + 1, trace.size()) << "a read without its write: " << trace[i];
      EXPECT_EQ(trace[i + 1].rfind("write " + trace[i].substr(5) + " -> ", 0), 0u)
          << trace[i] << " is not followed by its write but by " << trace[i + 1];
      continue;
    }
    writes.push_back(trace[i]);
  }
  char open[32], map[64];
  std::snprintf(open, sizeof open, "open 0x%x", static_cast<unsigned>(O_RDWR | O_SYNC));
  std::snprintf(map, sizeof map, "mmap 0x400 0x%x 0x%x 0xffa50000",
                static_cast<unsigned>(PROT_READ | PROT_WRITE), static_cast<unsigned>(MAP_SHARED));
  EXPECT_EQ(writes,
            (std::vector<std::string>{open, map, "write 0xffa50900 0x12345678 -> 0x12347678",
                                      "write 0xffa5091c 0xcafeba9d -> 0xcafebabd"}));
  EXPECT_FALSE(trace.empty());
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

class HeatsmoothFailure : public Heatsmooth, public testing::WithParamInterface<FailureCase> {};

TEST_P(HeatsmoothFailure, ReportsTheCallAndTouchesNothing) {
  const FailureCase& c = GetParam();
  std::vector<std::uint8_t> seed(kRegionSize);
  for (std::size_t i = 0; i < kRegionSize; ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  mem_.Write(kRegion, seed);
  RUN_IN_SANDBOX(o, TOOLS_HEATSMOOTH, {"heatsmooth"}, Box(c.standIn, c.asNobody));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, c.err);
  ExpectMemory(seed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatsmoothFailure,
    testing::Values(
        FailureCase{"NoDevMem", StandIn::kMissing, false, "open: No such file or directory\n"},
        // The stand-in is root's, mode 0600: an ordinary user may not write it.
        FailureCase{"UnprivilegedUser", StandIn::kFile, true, "open: Permission denied\n"},
        FailureCase{"CannotMap", StandIn::kFifo, false, "mmap: No such device\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
