// railwatch: programs the thresholds of the board's I2C voltage supervisor.
//
//   railwatch <i2c-device> <i2c-address> <config> <lower-bound> <hysteresis>
//
// Writes the configuration register, the lower-limit register and the
// hysteresis register of the supervisor through the kernel's I2C character
// device (/dev/i2c-N), each as an I2C write transaction of its own, and exits.
// Nothing is read back.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The kernel's i2c-dev request that selects the target address even when a
// kernel driver has claimed it (I2C_SLAVE_FORCE).
constexpr unsigned long kI2cSlaveForce = 0x0706;

// Registers of the supervisor.
constexpr std::uint8_t regConfig = 0x02;    // one byte: the configuration
constexpr std::uint8_t regLimitLow = 0x03;  // two bytes: 10-bit lower limit
constexpr std::uint8_t regHyst = 0x05;      // two bytes: 10-bit hysteresis

// A 10-bit value v is held in a 16-bit register as v << 2, high byte first:
// bits 9..6 of v in the low nibble of the high byte, bits 5..0 of v in the
// top six bits of the low byte. Bits of v above bit 9 are dropped.
std::uint8_t highByte(long v) {
  return static_cast<std::uint8_t>((static_cast<unsigned long>(v) >> 6) & 0x0F);
}

std::uint8_t lowByte(long v) {
  return static_cast<std::uint8_t>((static_cast<unsigned long>(v) & 0x3F) << 2);
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads a number the way the C library's strtol does with base 0: optional
// white space and sign, then a 0x/0X prefix for hexadecimal, 0b/0B for binary,
// a leading 0 for octal, decimal otherwise. Parsing stops at the first
// character that does not fit, a text without digits gives 0, and a value out
// of range saturates at LONG_MIN or LONG_MAX. The binary prefix is handled
// here because older C libraries do not know it.
long parseNumber(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (p[0] == '0') {
    if ((p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else if ((p[1] == 'b' || p[1] == 'B') && digitValue(p[2]) < 2) {
      base = 2;
      p += 2;
    } else {
      base = 8;
    }
  }
  // Accumulate the magnitude; LONG_MIN's magnitude is one more than
  // LONG_MAX's.
  const unsigned long limit =
      negative ? static_cast<unsigned long>(LONG_MAX) + 1 : static_cast<unsigned long>(LONG_MAX);
  unsigned long magnitude = 0;
  bool overflow = false;
  for (int d; (d = digitValue(*p)) < base; ++p) {
    if (overflow) continue;
    if (magnitude > (limit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base))
      overflow = true;
    else
      magnitude = magnitude * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
  }
  if (overflow) return negative ? LONG_MIN : LONG_MAX;
  if (negative) return magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
  return static_cast<long>(magnitude);
}

[[noreturn]] void fail(const char* call) {
  std::perror(call);
  std::exit(1);
}

// Sends one I2C write transaction. A call interrupted by a signal before it
// transferred anything is made again, so that no register is left
// unprogrammed while the program reports success. A short transfer is
// reported as an I/O error.
void i2cWrite(int fd, const std::uint8_t* bytes, std::size_t length) {
  ssize_t n;
  do n = write(fd, bytes, length);
  while (n < 0 && errno == EINTR);
  if (n < 0) fail("write");
  if (static_cast<std::size_t>(n) != length) {
    errno = EIO;
    fail("write");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::printf("Usage: %s <i2c-device> <i2c-address> <config> <lower-bound> <hysteresis>\n",
                argc > 0 && argv[0] ? argv[0] : "railwatch");
    return 2;
  }
  const char* device = argv[1];
  const long address = parseNumber(argv[2]);
  const long config = parseNumber(argv[3]);
  const long lowerBound = parseNumber(argv[4]);
  const long hysteresis = parseNumber(argv[5]);

  const int fd = open(device, O_RDWR | O_SYNC);
  if (fd < 0) fail("open");

  // Interrupted requests are made again: writing on without the address
  // set would send the registers to whatever address the file has.
  int rc;
  do rc = ioctl(fd, kI2cSlaveForce, static_cast<unsigned long>(address) & 0xFF);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) fail("ioctl");

  const std::uint8_t config_msg[] = {regConfig, static_cast<std::uint8_t>(config & 0xFF)};
  i2cWrite(fd, config_msg, sizeof config_msg);

  const std::uint8_t limit_msg[] = {regLimitLow, highByte(lowerBound), lowByte(lowerBound)};
  i2cWrite(fd, limit_msg, sizeof limit_msg);

  const std::uint8_t hyst_msg[] = {regHyst, highByte(hysteresis), lowByte(hysteresis)};
  i2cWrite(fd, hyst_msg, sizeof hyst_msg);

  // The device file is closed by the process exit.
  return 0;
}
