// padmode: switches four GPIO pads of the board's I/O controller (PCI device
// 0001:01:00.0) between their PWM function and a parked state.
//
//   padmode [enable|disable]      (default: enable)
//
// The controller's GPIO control and pad registers are written directly
// through a shared mapping of the device's memory region 1, the sysfs
// resource file. Nothing is read back.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kResourcePath = "/sys/bus/pci/devices/0001:01:00.0/resource1";
constexpr std::size_t kWindowSize = 0x400000;

// Banks inside the window.
constexpr std::size_t kIoBankOffset = 0xD0000;    // GPIO control, 8 bytes per pin
constexpr std::size_t kPadsBankOffset = 0xF0000;  // pad control, 4 bytes per pin

volatile std::uint32_t* iobank0;
volatile std::uint32_t* padsbank0;

struct PinSetup {
  std::uint32_t pin;
  std::uint8_t function;  // function number that routes the pin to its PWM
};

constexpr PinSetup pinSetup[] = {
    {12, 0},
    {13, 0},
    {18, 3},
    {19, 3},
};

// Values of the parked state, and of the pad when driven by the PWM.
constexpr std::uint32_t kCtrlDisabled = 159;  // 0x9F
constexpr std::uint32_t kPadDisabled = 150;   // 0x96
constexpr std::uint32_t kPadEnabled = 22;     // 0x16

// Register of pin n in each bank, as an index of 32-bit words.
std::size_t ctrlIndex(std::uint32_t pin) {
  return (pin * 8 + 4) / 4;
}
std::size_t padIndex(std::uint32_t pin) {
  return (pin + 1) * 4 / 4;
}

}  // namespace

int main(int argc, char** argv) {
  const char* action = argc > 1 ? argv[1] : "enable";
  bool enable;
  if (std::strcmp(action, "enable") == 0) {
    enable = true;
  } else if (std::strcmp(action, "disable") == 0) {
    enable = false;
  } else {
    std::fprintf(stderr, "Error: unknown action '%s'.\n", action);
    return 1;
  }

  const int fd = open(kResourcePath, O_RDWR | O_SYNC);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  void* window = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (window == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  auto* base = static_cast<volatile std::uint8_t*>(window);
  iobank0 = reinterpret_cast<volatile std::uint32_t*>(base + kIoBankOffset);
  padsbank0 = reinterpret_cast<volatile std::uint32_t*>(base + kPadsBankOffset);

  // Control register first, then the pad, pin by pin in table order.
  for (const PinSetup& p : pinSetup) {
    iobank0[ctrlIndex(p.pin)] = enable ? p.function : kCtrlDisabled;
    padsbank0[padIndex(p.pin)] = enable ? kPadEnabled : kPadDisabled;
  }

  // The mapping and the file go with the process.
  return 0;
}
