// Records every load and store a tool makes to a memory-mapped register
// window, in order, for tests; loaded with LD_PRELOAD (x86-64 and arm64).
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
// The traced mapping is kept inaccessible, so each access faults. On x86-64
// the fault handler opens the page and single-steps the instruction (trap
// flag), and the trap handler records the access and closes the page again.
// arm64 has no single-step that a process can set on itself: there the
// fault handler decodes the load or store (the general-register forms with
// an immediate, unscaled, indexed or register offset), carries it out on
// the opened page, records it, closes the page and moves on to the next
// instruction; any other instruction on the window faults as usual.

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

// An access under way.
bool pending;
#if defined(__x86_64__)
// The access being single-stepped.
bool pendingWrite;
std::uintptr_t pendingAddress;
std::uint32_t pendingBefore;

constexpr long long kTrapFlag = 0x100;
#endif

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

// Records one access: offsets in the device file, 32-bit words.
void logAccess(bool isWrite, std::uintptr_t address, std::uint32_t before, std::uint32_t after) {
  char line[96];
  char* p = line;
  const std::uint64_t offset = static_cast<std::uint64_t>(regionOffset) +
                               ((address & ~static_cast<std::uintptr_t>(3)) - regionBase);
  p = putText(p, isWrite ? "write " : "read ");
  p = putHex(p, offset, 1);
  p = putText(p, " ");
  if (isWrite) {
    p = putHex(p, before, 8);
    p = putText(p, " -> ");
  }
  p = putHex(p, after, 8);
  *p++ = '\n';
  if (logFd >= 0 && write(logFd, line, static_cast<size_t>(p - line)) < 0) {
  }
}

void openPage(std::uintptr_t address, int prot) {
  mprotect(reinterpret_cast<void*>(address & ~(pageSize - 1)), pageSize, prot);
}

#if defined(__x86_64__)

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
  openPage(address, PROT_READ | PROT_WRITE);
  pendingBefore = wordAt(address);
  uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void onTrap(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!pending) return;
  pending = false;
  uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  const std::uint32_t after = wordAt(pendingAddress);
  openPage(pendingAddress, PROT_NONE);
  logAccess(pendingWrite, pendingAddress, pendingBefore, after);
}

#elif defined(__aarch64__)

// A decoded load or store of a general register (A64 "load/store register"
// classes with V = 0).
struct Access {
  bool load = false;
  unsigned size = 0;     // log2 of the bytes accessed
  bool toSigned = false; // sign-extend the loaded value
  bool to32 = false;     // ... to 32 bits (the W register), else to 64
  unsigned rt = 0, rn = 0;
  std::int64_t offset = 0;  // added to Rn for the address
  bool writeBack = false;   // Rn is updated (pre- or post-index)
  bool postIndex = false;   // the access uses Rn itself
};

std::uint64_t reg(const ucontext_t* uc, unsigned r, bool spForm) {
  if (r == 31) return spForm ? uc->uc_mcontext.sp : 0;
  return uc->uc_mcontext.regs[r];
}

std::int64_t signExtend(std::uint64_t value, unsigned bits) {
  const std::uint64_t sign = 1ull << (bits - 1);
  value &= (bits == 64) ? ~0ull : (sign << 1) - 1;
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

bool decode(std::uint32_t insn, const ucontext_t* uc, Access* a) {
  a->size = insn >> 30;
  a->rt = insn & 31;
  a->rn = (insn >> 5) & 31;
  const unsigned opc = (insn >> 22) & 3;
  if ((insn & 0x3f000000u) == 0x39000000u) {
    // Unsigned immediate, scaled by the size.
    a->offset = static_cast<std::int64_t>(((insn >> 10) & 0xfff) << a->size);
  } else if ((insn & 0x3f200000u) == 0x38000000u) {
    // Unscaled immediate (00), post-index (01), unprivileged (10), pre-index (11).
    const unsigned mode = (insn >> 10) & 3;
    a->offset = signExtend((insn >> 12) & 0x1ff, 9);
    a->writeBack = mode == 1 || mode == 3;
    a->postIndex = mode == 1;
  } else if ((insn & 0x3f200c00u) == 0x38200800u) {
    // Register offset, extended and optionally scaled.
    const std::uint64_t rm = reg(uc, (insn >> 16) & 31, false);
    const unsigned option = (insn >> 13) & 7;
    std::int64_t index;
    switch (option) {
      case 2: index = static_cast<std::int64_t>(rm & 0xffffffffu); break;  // UXTW
      case 3: index = static_cast<std::int64_t>(rm); break;                // LSL
      case 6: index = signExtend(rm, 32); break;                           // SXTW
      case 7: index = static_cast<std::int64_t>(rm); break;                // SXTX
      default: return false;
    }
    a->offset = index * (((insn >> 12) & 1) ? (1 << a->size) : 1);
  } else {
    return false;
  }
  switch (opc) {
    case 0: a->load = false; break;
    case 1: a->load = true; break;
    case 2:  // sign-extending load to 64 bits (size 3: a prefetch)
      if (a->size == 3) return false;
      a->load = a->toSigned = true;
      break;
    default:  // sign-extending load to 32 bits
      if (a->size >= 2) return false;
      a->load = a->toSigned = a->to32 = true;
      break;
  }
  return true;
}

std::uint64_t loadAt(std::uintptr_t address, unsigned size) {
  switch (size) {
    case 0: return *reinterpret_cast<volatile std::uint8_t*>(address);
    case 1: return *reinterpret_cast<volatile std::uint16_t*>(address);
    case 2: return *reinterpret_cast<volatile std::uint32_t*>(address);
    default: return *reinterpret_cast<volatile std::uint64_t*>(address);
  }
}

void storeAt(std::uintptr_t address, unsigned size, std::uint64_t value) {
  switch (size) {
    case 0: *reinterpret_cast<volatile std::uint8_t*>(address) = static_cast<std::uint8_t>(value); break;
    case 1: *reinterpret_cast<volatile std::uint16_t*>(address) = static_cast<std::uint16_t>(value); break;
    case 2: *reinterpret_cast<volatile std::uint32_t*>(address) = static_cast<std::uint32_t>(value); break;
    default: *reinterpret_cast<volatile std::uint64_t*>(address) = value; break;
  }
}

void onFault(int, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  Access a;
  if (address < regionBase || address >= regionEnd || pending ||
      !decode(*reinterpret_cast<const std::uint32_t*>(uc->uc_mcontext.pc), uc, &a)) {
    // Not ours: fault again with the default action.
    signal(SIGSEGV, SIG_DFL);
    return;
  }
  const std::uint64_t base = reg(uc, a.rn, true);
  const std::uintptr_t at = static_cast<std::uintptr_t>(a.postIndex ? base : base + a.offset);
  pending = true;
  openPage(at, PROT_READ | PROT_WRITE);
  const std::uint32_t before = wordAt(at);
  if (a.load) {
    std::uint64_t value = loadAt(at, a.size);
    if (a.toSigned) {
      value = static_cast<std::uint64_t>(signExtend(value, 8u << a.size));
      if (a.to32) value &= 0xffffffffu;
    }
    if (a.rt != 31) uc->uc_mcontext.regs[a.rt] = value;
  } else {
    storeAt(at, a.size, reg(uc, a.rt, false));
  }
  const std::uint32_t after = wordAt(at);
  openPage(at, PROT_NONE);
  pending = false;
  if (a.writeBack) {
    const std::uint64_t next = base + static_cast<std::uint64_t>(a.offset);
    if (a.rn == 31)
      uc->uc_mcontext.sp = next;
    else
      uc->uc_mcontext.regs[a.rn] = next;
  }
  uc->uc_mcontext.pc += 4;
  logAccess(!a.load, at, before, after);
}

#else
#error "the register access tracer supports x86-64 and arm64"
#endif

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
#if defined(__x86_64__)
  action.sa_sigaction = onTrap;
  sigaction(SIGTRAP, &action, nullptr);
#endif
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
