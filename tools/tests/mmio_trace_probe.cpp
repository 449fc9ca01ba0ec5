// A program for the test of the register access tracer on arm64: it maps
// the file it is given and makes one access of each load and store form
// that the tracer carries out itself, printing what each load returned and
// where each written-back base register points (as offsets in the file).
//
//   mmio_trace_probe FILE        the supported forms
//   mmio_trace_probe FILE pair   a load pair, which the tracer does not take

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[1], O_RDWR);
  if (fd < 0) return 3;
  void* map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 4;
  const std::uint64_t base = reinterpret_cast<std::uint64_t>(map);

  if (argc > 2 && std::strcmp(argv[2], "pair") == 0) {
    std::uint32_t a, b;
    asm volatile("ldp %w0, %w1, [%2, #0x10]" : "=r"(a), "=r"(b) : "r"(base) : "memory");
    std::printf("pair 0x%08x 0x%08x\n", a, b);
    return 0;
  }

  std::uint32_t w;
  std::uint64_t x, b;

  // Unsigned immediate, 32 bits.
  asm volatile("str %w0, [%1, #0x10]" : : "r"(0x11223344u), "r"(base) : "memory");
  asm volatile("ldr %w0, [%1, #0x10]" : "=r"(w) : "r"(base) : "memory");
  std::printf("ldr 0x%08x\n", w);

  // Unscaled, negative offset.
  asm volatile("stur %w0, [%1, #-4]" : : "r"(0x55667788u), "r"(base + 0x24) : "memory");

  // Pre-index store and post-index load, each writing the base back.
  b = base + 0x20;
  asm volatile("str %w1, [%0, #8]!" : "+r"(b) : "r"(0x99aabbccu) : "memory");
  std::printf("pre-index base 0x%llx\n", static_cast<unsigned long long>(b - base));
  asm volatile("ldr %w1, [%0], #4" : "+r"(b), "=r"(w) : : "memory");
  std::printf("post-index 0x%08x base 0x%llx\n", w, static_cast<unsigned long long>(b - base));

  // Register offsets: shifted, and a negative 32-bit index sign-extended.
  asm volatile("ldr %w0, [%1, %2, lsl #2]" : "=r"(w) : "r"(base), "r"(std::uint64_t{8}) : "memory");
  std::printf("register lsl 0x%08x\n", w);
  asm volatile("ldr %w0, [%1, %w2, sxtw]"
               : "=r"(w)
               : "r"(base + 0x30), "r"(static_cast<std::uint32_t>(-8))
               : "memory");
  std::printf("register sxtw 0x%08x\n", w);

  // Bytes and halfwords, zero- and sign-extended.
  asm volatile("strb %w0, [%1, #0x31]" : : "r"(0xeeu), "r"(base) : "memory");
  asm volatile("ldrb %w0, [%1, #0x31]" : "=r"(w) : "r"(base) : "memory");
  std::printf("ldrb 0x%08x\n", w);
  asm volatile("ldrsb %w0, [%1, #0x31]" : "=r"(w) : "r"(base) : "memory");
  std::printf("ldrsb w 0x%08x\n", w);
  asm volatile("ldrsb %x0, [%1, #0x31]" : "=r"(x) : "r"(base) : "memory");
  std::printf("ldrsb x 0x%016llx\n", static_cast<unsigned long long>(x));
  asm volatile("strh %w0, [%1, #0x36]" : : "r"(0x8234u), "r"(base) : "memory");
  asm volatile("ldrsh %w0, [%1, #0x36]" : "=r"(w) : "r"(base) : "memory");
  std::printf("ldrsh w 0x%08x\n", w);
  asm volatile("ldrsw %x0, [%1, #0x28]" : "=r"(x) : "r"(base) : "memory");
  std::printf("ldrsw 0x%016llx\n", static_cast<unsigned long long>(x));

  // The zero register as the source; 64 bits.
  asm volatile("str wzr, [%0, #0x10]" : : "r"(base) : "memory");
  asm volatile("str %x0, [%1, #0x48]" : : "r"(0x0123456789abcdefull), "r"(base) : "memory");
  asm volatile("ldr %x0, [%1, #0x48]" : "=r"(x) : "r"(base) : "memory");
  std::printf("ldr x 0x%016llx\n", static_cast<unsigned long long>(x));
  return 0;
}
