// The register access tracer on arm64, where it carries out each access
// itself: a probe program makes one access of every supported load and
// store form on a traced mapping, and the record, the values the loads
// returned, the written-back base registers and the file's bytes must be
// those of the accesses. An access of a form the tracer does not take
// faults as it would without the tracer.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

namespace {

class MmioTraceProbe : public testing::Test {
 protected:
  MmioTraceProbe() : file_(4096), log_(tooltest::TempPath("probe.trace")) {}
  ~MmioTraceProbe() override { unlink(log_.c_str()); }

  tooltest::Outcome Probe(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"mmio_trace_probe", file_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return tooltest::Run(TOOLS_MMIO_PROBE, argv,
                         {tooltest::PreloadOf(TOOLS_MMIO_TRACE), "MMIO_TRACE_PATH=" + file_.path(),
                          "MMIO_TRACE_LOG=" + log_});
  }

  std::vector<std::string> Opened() const {
    char open[32], map[64];
    std::snprintf(open, sizeof open, "open 0x%x", static_cast<unsigned>(O_RDWR));
    std::snprintf(map, sizeof map, "mmap 0x1000 0x%x 0x%x 0x0",
                  static_cast<unsigned>(PROT_READ | PROT_WRITE), static_cast<unsigned>(MAP_SHARED));
    return {open, map};
  }

  tooltest::HostFile file_;
  std::string log_;
};

TEST_F(MmioTraceProbe, CarriesOutAndRecordsEveryForm) {
  const tooltest::Outcome o = Probe();
  ASSERT_TRUE(o.ran) << o.problem;
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "ldr 0x11223344\n"
            "pre-index base 0x28\n"
            "post-index 0x99aabbcc base 0x2c\n"
            "register lsl 0x55667788\n"
            "register sxtw 0x99aabbcc\n"
            "ldrb 0x000000ee\n"
            "ldrsb w 0xffffffee\n"
            "ldrsb x 0xffffffffffffffee\n"
            "ldrsh w 0xffff8234\n"
            "ldrsw 0xffffffff99aabbcc\n"
            "ldr x 0x0123456789abcdef\n");
  std::vector<std::string> want = Opened();
  for (const char* line : {
           "write 0x10 0x00000000 -> 0x11223344",  // str, unsigned immediate
           "read 0x10 0x11223344",                 // ldr
           "write 0x20 0x00000000 -> 0x55667788",  // stur, negative offset
           "write 0x28 0x00000000 -> 0x99aabbcc",  // pre-index
           "read 0x28 0x99aabbcc",                 // post-index
           "read 0x20 0x55667788",                 // register, lsl #2
           "read 0x28 0x99aabbcc",                 // register, sxtw
           "write 0x30 0x00000000 -> 0x0000ee00",  // strb
           "read 0x30 0x0000ee00",                 // ldrb
           "read 0x30 0x0000ee00",                 // ldrsb w
           "read 0x30 0x0000ee00",                 // ldrsb x
           "write 0x34 0x00000000 -> 0x82340000",  // strh
           "read 0x34 0x82340000",                 // ldrsh
           "read 0x28 0x99aabbcc",                 // ldrsw
           "write 0x10 0x11223344 -> 0x00000000",  // str wzr
           "write 0x48 0x00000000 -> 0x89abcdef",  // str x
           "read 0x48 0x89abcdef",                 // ldr x
       })
    want.emplace_back(line);
  EXPECT_EQ(tooltest::ReadLines(log_), want);

  std::vector<std::uint8_t> bytes(0x50, 0);
  const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> stored = {
      {0x20, {0x88, 0x77, 0x66, 0x55}},
      {0x28, {0xcc, 0xbb, 0xaa, 0x99}},
      {0x31, {0xee}},
      {0x36, {0x34, 0x82}},
      {0x48, {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01}},
  };
  for (const auto& [at, value] : stored)
    for (std::size_t i = 0; i < value.size(); ++i) bytes[at + i] = value[i];
  EXPECT_EQ(file_.Read(0, bytes.size()), bytes);
  EXPECT_FALSE(file_.HasDataOutside(0, bytes.size()));
}

TEST_F(MmioTraceProbe, AnotherFormFaultsUnrecorded) {
  file_.Write(0x10, {1, 2, 3, 4, 5, 6, 7, 8});
  const tooltest::Outcome o = Probe({"pair"});
  ASSERT_TRUE(o.ran) << o.problem;
  EXPECT_EQ(o.status, 128 + SIGSEGV);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(tooltest::ReadLines(log_), Opened());
}

}  // namespace
