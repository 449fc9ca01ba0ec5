// A stand-in I2C character device for tests of railwatch, loaded with
// LD_PRELOAD. It takes over open, ioctl and write for one path only and
// passes every other call to the C library.
//
// Environment:
//   FAKE_I2C_PATH    the path that opens the stand-in device
//   FAKE_I2C_LOG     a file to which every call on the stand-in is appended,
//                    one line each:  "open 0x<flags>", "ioctl 0x<request>
//                    0x<argument>", "write <hex bytes>"; an injected fault
//                    adds " !<fault>"
//   FAKE_I2C_FAULTS  faults to inject, comma-separated "<call>#<n>=<fault>":
//                    the n-th call (from 1) of open, ioctl or write on the
//                    stand-in fails with the named errno (EINTR, EIO, ...),
//                    or for write "short" transfers one byte less.
//
// The stand-in's descriptor is a memfd, so nothing reaches a device.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);

OpenFn realOpen;
OpenFn realOpen64;
IoctlFn realIoctl;
WriteFn realWrite;

int fakeFd = -1;
int openCalls, ioctlCalls, writeCalls;

void resolve() {
  if (!realOpen) {
    realOpen = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    realOpen64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
    realIoctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    realWrite = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  }
}

struct ErrnoName {
  const char* name;
  int value;
};

constexpr ErrnoName kErrnos[] = {
    {"EINTR", EINTR},   {"EIO", EIO},     {"EACCES", EACCES},       {"ENOENT", ENOENT},
    {"EINVAL", EINVAL}, {"EBUSY", EBUSY}, {"ENXIO", ENXIO},         {"EREMOTEIO", EREMOTEIO},
    {"EAGAIN", EAGAIN}, {"EPERM", EPERM}, {"ETIMEDOUT", ETIMEDOUT},
};

// The fault configured for the n-th call of `call`, or nullptr.
// On return *length holds the length of the fault's name.
const char* faultFor(const char* call, int n, size_t* length) {
  const char* faults = std::getenv("FAKE_I2C_FAULTS");
  if (!faults) return nullptr;
  char key[32];
  std::snprintf(key, sizeof key, "%s#%d=", call, n);
  const size_t keyLength = std::strlen(key);
  for (const char* p = faults; *p;) {
    const char* end = std::strchr(p, ',');
    const size_t itemLength = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (itemLength > keyLength && std::strncmp(p, key, keyLength) == 0) {
      *length = itemLength - keyLength;
      return p + keyLength;
    }
    p += itemLength;
    if (*p == ',') ++p;
  }
  return nullptr;
}

int errnoFor(const char* name, size_t length) {
  for (const ErrnoName& e : kErrnos)
    if (std::strlen(e.name) == length && std::strncmp(e.name, name, length) == 0) return e.value;
  return EIO;
}

void logLine(const char* text, const char* fault, size_t faultLength) {
  const char* path = std::getenv("FAKE_I2C_LOG");
  if (!path) return;
  char line[512];
  int n;
  if (fault)
    n = std::snprintf(line, sizeof line, "%s !%.*s\n", text, static_cast<int>(faultLength), fault);
  else
    n = std::snprintf(line, sizeof line, "%s\n", text);
  const int fd = realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  realWrite(fd, line,
            static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  close(fd);
}

bool isFakePath(const char* path) {
  const char* fake = std::getenv("FAKE_I2C_PATH");
  return fake && path && std::strcmp(fake, path) == 0;
}

int openFake(int flags) {
  const int saved = errno;
  char text[64];
  std::snprintf(text, sizeof text, "open 0x%x", static_cast<unsigned>(flags));
  size_t faultLength = 0;
  const char* fault = faultFor("open", ++openCalls, &faultLength);
  logLine(text, fault, faultLength);
  if (fault) {
    errno = errnoFor(fault, faultLength);
    return -1;
  }
  fakeFd = memfd_create("fake-i2c", MFD_CLOEXEC);
  if (fakeFd >= 0) errno = saved;
  return fakeFd;
}

mode_t modeArgument(int flags, va_list args) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
    return static_cast<mode_t>(va_arg(args, int));
  return 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  resolve();
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (isFakePath(path)) return openFake(flags);
  return realOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  resolve();
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (isFakePath(path)) return openFake(flags);
  return realOpen64(path, flags, mode);
}

// The checked forms that fortified builds call.
int __open_2(const char* path, int flags) {
  return open(path, flags);
}
int __open64_2(const char* path, int flags) {
  return open64(path, flags);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  resolve();
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (fakeFd < 0 || fd != fakeFd) return realIoctl(fd, request, argument);

  char text[96];
  std::snprintf(text, sizeof text, "ioctl 0x%lx 0x%lx", request,
                reinterpret_cast<unsigned long>(argument));
  size_t faultLength = 0;
  const char* fault = faultFor("ioctl", ++ioctlCalls, &faultLength);
  logLine(text, fault, faultLength);
  if (fault) {
    errno = errnoFor(fault, faultLength);
    return -1;
  }
  return 0;
}

ssize_t write(int fd, const void* buffer, size_t length) {
  resolve();
  if (fakeFd < 0 || fd != fakeFd) return realWrite(fd, buffer, length);

  char text[8 + 3 * 64] = "write";
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t used = std::strlen(text);
  for (size_t i = 0; i < length && i < 64; ++i)
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, " %02x", bytes[i]));
  size_t faultLength = 0;
  const char* fault = faultFor("write", ++writeCalls, &faultLength);
  logLine(text, fault, faultLength);
  if (fault) {
    if (faultLength == 5 && std::strncmp(fault, "short", 5) == 0)
      return static_cast<ssize_t>(length > 0 ? length - 1 : 0);
    errno = errnoFor(fault, faultLength);
    return -1;
  }
  return static_cast<ssize_t>(length);
}

}  // extern "C"
