// Running the board tools under test: as plain child processes, or inside a
// private mount namespace in which a fresh tmpfs covers the real device
// directory and a stand-in takes the place of the device file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tooltest {

struct Outcome {
  bool ran = false;          // the program was started
  bool unavailable = false;  // the sandbox cannot be made on this machine
  std::string problem;       // why the program was not started
  int status = -1;           // exit status, or 128 + signal number
  std::string out, err;      // standard output and standard error
};

// Runs in the child before the program is started. Returns "" when the child
// may go on, otherwise the reason it must not; a reason that starts with
// "unavailable: " means the machine lacks what is needed (the test skips).
using ChildSetup = std::function<std::string()>;

// Starts program with argv (argv[0] included) and the current environment
// plus `env` ("NAME=value" entries, which replace existing ones), and waits.
Outcome Run(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& env = {}, const ChildSetup& setup = {});

// A regular file in the test's temporary directory that stands in for a
// device file; removed with the object.
class HostFile {
 public:
  explicit HostFile(std::uint64_t size);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::uint64_t size() const;
  void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t length) const;
  // True when some byte outside [begin, end) is not zero.
  bool HasDataOutside(std::uint64_t begin, std::uint64_t end) const;

 private:
  std::string path_;
  int fd_ = -1;
};

enum class StandIn {
  kFile,     // the host file, bound onto the device path
  kFifo,     // a named pipe: opens for writing but cannot be mapped
  kMissing,  // no file at the device path
};

struct Sandbox {
  std::string mountPoint;  // directory covered by a fresh tmpfs
  std::string device;      // the path the tool opens, below mountPoint
  StandIn standIn = StandIn::kFile;
  const HostFile* file = nullptr;  // for kFile
  bool asNobody = false;           // run the tool as the unprivileged user nobody
  std::vector<std::string> env;    // added to the tool's environment
};

// Runs program inside a private mount namespace arranged as `sandbox` says.
// The program is only started once the namespace is private, the tmpfs is
// in place and the device path is verified to be the stand-in.
Outcome RunInSandbox(const std::string& program, const std::vector<std::string>& argv,
                     const Sandbox& sandbox);

// A path in the test's temporary directory that no other test uses.
std::string TempPath(const std::string& stem);

// The lines of a text file; none when it does not exist.
std::vector<std::string> ReadLines(const std::string& path);

// The LD_PRELOAD value that loads `library` into a tool under test; in the
// sanitizer build the sanitizer's runtime comes first, as it must.
std::string PreloadOf(const std::string& library);

// Whether a sandbox that cannot be made fails the test instead of skipping
// it (set MORLEK_REQUIRE_NAMESPACES=1, as CI does).
bool NamespacesRequired();

}  // namespace tooltest

// Runs a tool in a sandbox; skips the test (or fails it where namespaces
// are required) when the sandbox cannot be made, and fails it when the
// sandbox came out wrong.
#define RUN_IN_SANDBOX(outcome, ...)                                                               \
  const ::tooltest::Outcome outcome = ::tooltest::RunInSandbox(__VA_ARGS__);                       \
  if (!outcome.ran) {                                                                              \
    if (outcome.unavailable && !::tooltest::NamespacesRequired()) GTEST_SKIP() << outcome.problem; \
    FAIL() << outcome.problem;                                                                     \
  }
