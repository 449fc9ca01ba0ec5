// Records every load and store a tool makes to a memory-mapped register
// window, in order, for tests; loaded with LD_PRELOAD (x86-64 only).
//
// Environment:
//   MMIO_TRACE_PATH  the device path whose mappings are traced
//   MMIO_TRACE_LOG   the file to which the calls and accesses are appended,
//                    one a line, with offsets in the device file and 32-bit
//                    values:
//                      "open 0x<flags>"
//                      "mmap 0x<length> 0x<prot> 0x<flags> 0x<offset>"
//                      "read 0x<offset> 0x<value>"
//                      "write 0x<offset> 0x<before> -> 0x<after>"
//
// The traced mapping is kept inaccessible. Each access faults; the fault
// handler opens the page and single-steps the instruction (trap flag), and
// the trap handler records the access and closes the page again.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);

OpenFn realOpen, realOpen64;
MmapFn realMmap, realMmap64;

int tracedFd = -1;
int logFd = -1;
std::uintptr_t regionBase, regionEnd;
off_t regionOffset;
std::uintptr_t pageSize;

// The access being single-stepped.
bool pending;
bool pendingWrite;
std::uintptr_t pendingAddress;
std::uint32_t pendingBefore;

constexpr long long kTrapFlag = 0x100;

void resolve() {
  if (!realOpen) {
    realOpen = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    realOpen64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
    realMmap = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap"));
    realMmap64 = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap64"));
  }
}

// Formatting that is safe in a signal handler.
char* putText(char* p, const char* text) {
  while (*text) *p++ = *text++;
  return p;
}

char* putHex(char* p, std::uint64_t value, int minDigits) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < minDigits);
  p = putText(p, "0x");
  while (n > 0) *p++ = digits[--n];
  return p;
}

std::uint32_t wordAt(std::uintptr_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address & ~static_cast<std::uintptr_t>(3));
}

void onFault(int, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address < regionBase || address >= regionEnd || pending) {
    // Not ours: fault again with the default action.
    signal(SIGSEGV, SIG_DFL);
    return;
  }
  pending = true;
  pendingWrite = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  pendingAddress = address;
  mprotect(reinterpret_cast<void*>(address & ~(pageSize - 1)), pageSize, PROT_READ | PROT_WRITE);
  pendingBefore = wordAt(address);
  uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void onTrap(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!pending) return;
  pending = false;
  uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  const std::uint32_t after = wordAt(pendingAddress);
  mprotect(reinterpret_cast<void*>(pendingAddress & ~(pageSize - 1)), pageSize, PROT_NONE);

  char line[96];
  char* p = line;
  const std::uint64_t offset = static_cast<std::uint64_t>(regionOffset) +
                               ((pendingAddress & ~static_cast<std::uintptr_t>(3)) - regionBase);
  p = putText(p, pendingWrite ? "write " : "read ");
  p = putHex(p, offset, 1);
  p = putText(p, " ");
  if (pendingWrite) {
    p = putHex(p, pendingBefore, 8);
    p = putText(p, " -> ");
  }
  p = putHex(p, after, 8);
  *p++ = '\n';
  if (logFd >= 0 && write(logFd, line, static_cast<size_t>(p - line)) < 0) {
  }
}

// Appends a line to the log (outside signal handlers).
void logCall(const char* text) {
  if (logFd < 0) {
    const char* log = std::getenv("MMIO_TRACE_LOG");
    if (log) logFd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (logFd >= 0 && write(logFd, text, std::strlen(text)) < 0) {
  }
}

void traceOpen(int fd, int flags) {
  tracedFd = fd;
  char line[64];
  std::snprintf(line, sizeof line, "open 0x%x\n", static_cast<unsigned>(flags));
  logCall(line);
}

bool isTracedPath(const char* path) {
  const char* traced = std::getenv("MMIO_TRACE_PATH");
  return traced && path && std::strcmp(traced, path) == 0;
}

mode_t modeArgument(int flags, va_list args) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
    return static_cast<mode_t>(va_arg(args, int));
  return 0;
}

void* trace(void* map, size_t length, int prot, int flags, off_t offset) {
  char line[128];
  std::snprintf(line, sizeof line, "mmap 0x%zx 0x%x 0x%x 0x%llx%s\n", length,
                static_cast<unsigned>(prot), static_cast<unsigned>(flags),
                static_cast<unsigned long long>(offset), map == MAP_FAILED ? " failed" : "");
  logCall(line);
  if (map == MAP_FAILED) return map;
  // The kernel maps whole pages.
  pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  regionBase = reinterpret_cast<std::uintptr_t>(map);
  regionEnd = regionBase + ((length + pageSize - 1) & ~(pageSize - 1));
  regionOffset = offset;

  struct sigaction action {};
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = onFault;
  sigaction(SIGSEGV, &action, nullptr);
  action.sa_sigaction = onTrap;
  sigaction(SIGTRAP, &action, nullptr);
  mprotect(map, regionEnd - regionBase, PROT_NONE);
  return map;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  resolve();
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  const int fd = realOpen(path, flags, mode);
  if (fd >= 0 && isTracedPath(path)) traceOpen(fd, flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  resolve();
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  const int fd = realOpen64(path, flags, mode);
  if (fd >= 0 && isTracedPath(path)) traceOpen(fd, flags);
  return fd;
}

void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
  resolve();
  void* map = realMmap(address, length, prot, flags, fd, offset);
  return fd >= 0 && fd == tracedFd ? trace(map, length, prot, flags, offset) : map;
}

void* mmap64(void* address, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
  resolve();
  void* map = realMmap64(address, length, prot, flags, fd, offset);
  return fd >= 0 && fd == tracedFd ? trace(map, length, prot, flags, offset) : map;
}

}  // extern "C"
