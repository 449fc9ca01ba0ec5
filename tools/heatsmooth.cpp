// heatsmooth: turns on averaging of the CPU temperature readings in the
// on-chip temperature monitor of the FPGA system-on-chip.
//
//   heatsmooth
//
// Sets bits in two registers of the monitor through /dev/mem, keeping all
// other bits. Needs the right to open /dev/mem for writing.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The monitor's register block.
constexpr off_t kMonitorBase = 0xFFA50800;
constexpr std::size_t kMonitorSize = 1024;
// The block lies within one page of the smallest page size, 4 KiB.
static_assert(kMonitorBase % 4096 + kMonitorSize <= 4096);

// The two registers changed and the bits that, together, turn on the
// averaging of the CPU readings.
constexpr std::size_t kReg100 = 0x100;
constexpr std::uint32_t kReg100Bits = 0x3000;  // bits 12 and 13
constexpr std::size_t kReg11C = 0x11C;
constexpr std::uint32_t kReg11CBits = 0x20;  // bit 5

// Maps length bytes of fd at the physical address phys, which need not be
// page aligned, and returns a pointer to phys itself. The mapping starts at
// the page boundary at or below phys; the kernel extends it to whole pages,
// so the block must not reach past the end of the page it starts in.
// Ends the program when the mapping fails.
volatile std::uint8_t* mmapAligned(int fd, off_t phys, std::size_t length) {
  const long page = sysconf(_SC_PAGESIZE);
  const off_t pageBase = phys & ~static_cast<off_t>(page - 1);
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, pageBase);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  return static_cast<volatile std::uint8_t*>(map) + (phys - pageBase);
}

std::uint32_t readReg(volatile std::uint8_t* base, std::size_t offset) {
  return *reinterpret_cast<volatile std::uint32_t*>(base + offset);
}

void writeReg(volatile std::uint8_t* base, std::size_t offset, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(base + offset) = value;
}

}  // namespace

int main() {
  const int fd = open("/dev/mem", O_RDWR | O_SYNC);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  volatile std::uint8_t* monitor = mmapAligned(fd, kMonitorBase, kMonitorSize);

  writeReg(monitor, kReg100, readReg(monitor, kReg100) | kReg100Bits);
  writeReg(monitor, kReg11C, readReg(monitor, kReg11C) | kReg11CBits);

  // The mapping and the file go with the process.
  return 0;
}
