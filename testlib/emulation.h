// How a test starts a program that this build made. Natively: directly. In
// the cross build for the board the tests themselves run under qemu's
// user-mode emulator, which cannot start a program of the board's
// architecture by itself (no binfmt registration is assumed), so such a
// program is started through the emulator: a statically linked one with an
// empty directory as its library root (it must not need any library of this
// machine), a dynamic one (a test stand-in that is preloaded into) with the
// target's C library. Programs of this machine's own architecture (tic)
// start directly in both builds.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef MORLEK_EMULATOR
#error "link the test with morlek_emulation"
#endif

namespace emulation {

struct Elf {
  bool ours = false;     // an ELF file for the architecture this test was built for
  bool dynamic = false;  // it names an interpreter (dynamic loader)
};

// What the file at `path` is.
inline Elf Inspect(const std::string& path) {
  Elf e;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return e;
  Elf64_Ehdr h{};
  if (::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
      std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64) {
#if defined(__aarch64__)
    e.ours = h.e_machine == EM_AARCH64;
#elif defined(__x86_64__)
    e.ours = h.e_machine == EM_X86_64;
#endif
    for (unsigned i = 0; e.ours && i < h.e_phnum; ++i) {
      Elf64_Phdr ph{};
      if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(h.e_phoff + i * h.e_phentsize)) !=
          static_cast<ssize_t>(sizeof ph))
        break;
      if (ph.p_type == PT_INTERP) e.dynamic = true;
    }
  }
  ::close(fd);
  return e;
}

// True when programs of this build are started through the emulator.
inline bool Emulated() { return MORLEK_EMULATOR[0] != '\0'; }

struct Command {
  std::string path;               // what to execute
  std::vector<std::string> argv;  // its arguments, argv[0] included
};

// The command that starts `program` (as the file `image`, e.g.
// "/proc/self/fd/N", when given) with `argv`, argv[0] as the program sees it.
inline Command For(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& image = "") {
  const std::string file = image.empty() ? program : image;
  if (!Emulated()) return {file, argv};
  const Elf e = Inspect(program);
  if (!e.ours) return {file, argv};
#ifdef MORLEK_EMULATOR_SYSROOT
  Command c{MORLEK_EMULATOR,
            {MORLEK_EMULATOR, "-L",
             e.dynamic ? MORLEK_EMULATOR_SYSROOT : MORLEK_EMULATOR_NO_LIBRARIES, "-0",
             argv.empty() ? program : argv[0], file}};
  for (std::size_t i = 1; i < argv.size(); ++i) c.argv.push_back(argv[i]);
  return c;
#else
  return {file, argv};
#endif
}

}  // namespace emulation
