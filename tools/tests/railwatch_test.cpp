// railwatch against a stand-in I2C device (the fake_i2c preload): every
// request and transaction it makes is recorded, and faults are injected.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

using tooltest::Outcome;

struct Expect {
  int status;
  std::vector<std::string> calls;  // the stand-in's record, in order
  std::string out, err;
};

class Railwatch : public testing::Test {
 protected:
  // The device path is never created: only the preload answers it.
  Railwatch() : device_(tooltest::TempPath("i2c")), log_(tooltest::TempPath("i2c.log")) {}
  ~Railwatch() override { unlink(log_.c_str()); }

  // Runs railwatch with the given arguments (after argv[0]) and faults.
  Outcome RunTool(const std::vector<std::string>& args, const std::string& faults = "",
                  const std::string& argv0 = "railwatch") {
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return tooltest::Run(TOOLS_RAILWATCH_PRELOADABLE, argv,
                         {tooltest::PreloadOf(TOOLS_FAKE_I2C), "FAKE_I2C_PATH=" + device_,
                          "FAKE_I2C_LOG=" + log_, "FAKE_I2C_FAULTS=" + faults});
  }

  std::vector<std::string> Calls() const { return tooltest::ReadLines(log_); }

  void Check(const Outcome& o, const Expect& e) {
    ASSERT_TRUE(o.ran) << o.problem;
    EXPECT_EQ(o.status, e.status);
    EXPECT_EQ(o.out, e.out);
    EXPECT_EQ(o.err, e.err);
    EXPECT_EQ(Calls(), e.calls);
  }

  std::string device_, log_;
};

std::string OpenCall() {
  char text[32];
  std::snprintf(text, sizeof text, "open 0x%x", static_cast<unsigned>(O_RDWR | O_SYNC));
  return text;
}

// ---- encodings of the address, the configuration and the two thresholds

struct EncodingCase {
  const char* name;
  std::vector<std::string> args;  // address, config, lower bound, hysteresis[, extra]
  std::string ioctl, config, limit, hyst;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.name;
}

class RailwatchEncoding : public Railwatch, public testing::WithParamInterface<EncodingCase> {};

TEST_P(RailwatchEncoding, WritesTheThreeRegisters) {
  const EncodingCase& c = GetParam();
  std::vector<std::string> args{device_};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Check(RunTool(args), {0, {OpenCall(), c.ioctl, c.config, c.limit, c.hyst}, "", ""});
}

INSTANTIATE_TEST_SUITE_P(
    Values, RailwatchEncoding,
    testing::Values(
        // The address is taken modulo 256, the configuration's low byte written.
        EncodingCase{"AddressAndConfigLowByte",
                     {"0x150", "0x120", "0x3FF", "1"},
                     "ioctl 0x706 0x50",
                     "write 02 20",
                     "write 03 0f fc",
                     "write 05 00 04"},
        // Bits of a threshold above bit 9 are dropped.
        EncodingCase{"ThresholdAboveTenBits",
                     {"0x50", "0", "0x400", "0x7FF"},
                     "ioctl 0x706 0x50",
                     "write 02 00",
                     "write 03 00 00",
                     "write 05 0f fc"},
        // Bits 9..6 into the high byte's low nibble, 5..0 into the low byte's top.
        EncodingCase{"ThresholdBitSplit",
                     {"0x2A", "0xFF", "0x2AA", "0x155"},
                     "ioctl 0x706 0x2a",
                     "write 02 ff",
                     "write 03 0a a8",
                     "write 05 05 54"},
        EncodingCase{"ThresholdBit6",
                     {"1", "1", "0x40", "0x3F"},
                     "ioctl 0x706 0x1",
                     "write 02 01",
                     "write 03 01 00",
                     "write 05 00 fc"},
        // Decimal, octal and binary forms.
        EncodingCase{"DecimalOctalBinary",
                     {"80", "0377", "0b1111111111", "0B101"},
                     "ioctl 0x706 0x50",
                     "write 02 ff",
                     "write 03 0f fc",
                     "write 05 00 14"},
        EncodingCase{"UpperCaseHexPrefix",
                     {"0X7f", "0XaB", "0x3fF", "0x0"},
                     "ioctl 0x706 0x7f",
                     "write 02 ab",
                     "write 03 0f fc",
                     "write 05 00 00"},
        // Signs and leading white space; negative values keep their low bits.
        EncodingCase{"SignsAndSpace",
                     {" \t+0x21", "-1", "-1", "-0x40"},
                     "ioctl 0x706 0x21",
                     "write 02 ff",
                     "write 03 0f fc",
                     "write 05 0f 00"},
        // Parsing stops at the first character that does not fit.
        EncodingCase{"TrailingText",
                     {"0x12zz", "12abc", "0778", "0b102"},
                     "ioctl 0x706 0x12",
                     "write 02 0c",
                     "write 03 00 fc",
                     "write 05 00 08"},
        // No digits at all, or a prefix without digits, gives 0.
        EncodingCase{"Unparsable",
                     {"abc", "", "0x", "0bz"},
                     "ioctl 0x706 0x0",
                     "write 02 00",
                     "write 03 00 00",
                     "write 05 00 00"},
        EncodingCase{"PrefixLikeOctal",
                     {"0b", "08", "-", "+0x"},
                     "ioctl 0x706 0x0",
                     "write 02 00",
                     "write 03 00 00",
                     "write 05 00 00"},
        // Out of range saturates at LONG_MAX and LONG_MIN.
        EncodingCase{"Saturation",
                     {"99999999999999999999", "-99999999999999999999", "0xFFFFFFFFFFFFFFFFFF",
                      "-0x8000000000000001"},
                     "ioctl 0x706 0xff",
                     "write 02 00",
                     "write 03 0f fc",
                     "write 05 00 00"},
        // Arguments after the fifth are ignored.
        EncodingCase{"ExtraArgumentIgnored",
                     {"0x48", "3", "100", "5", "surplus"},
                     "ioctl 0x706 0x48",
                     "write 02 03",
                     "write 03 01 90",
                     "write 05 00 14"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// Numbers in all the forms the C library's strtol reads with base 0 (the
// binary form aside, which older libraries lack) give the bytes that the
// library's value gives.
TEST_F(Railwatch, ParsesNumbersLikeTheCLibrary) {
  std::mt19937 random(20261220);
  const std::string alphabet = "0000111789aAfFxXz+- \t";
  auto text = [&] {
    for (;;) {
      std::string s(random() % 9, ' ');
      for (char& c : s) c = alphabet[random() % alphabet.size()];
      if (s.find("0b") == std::string::npos && s.find("0B") == std::string::npos) return s;
    }
  };
  auto hex = [](const char* format, unsigned long a, unsigned long b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return std::string(buffer);
  };
  auto value = [](const std::string& s) {
    return static_cast<unsigned long>(std::strtol(s.c_str(), nullptr, 0));
  };
  for (int run = 0; run < 30; ++run) {
    const std::string address = text(), config = text(), lower = text(), hyst = text();
    SCOPED_TRACE("arguments '" + address + "' '" + config + "' '" + lower + "' '" + hyst + "'");
    unlink(log_.c_str());
    Check(RunTool({device_, address, config, lower, hyst}),
          {0,
           {OpenCall(), hex("ioctl 0x706 0x%lx", value(address) & 0xFF),
            hex("write 02 %02lx", value(config) & 0xFF),
            hex("write 03 %02lx %02lx", (value(lower) >> 6) & 0x0F, (value(lower) & 0x3F) << 2),
            hex("write 05 %02lx %02lx", (value(hyst) >> 6) & 0x0F, (value(hyst) & 0x3F) << 2)},
           "",
           ""});
  }
}

// ---- the command line

TEST_F(Railwatch, FewerThanFiveArgumentsPrintUsage) {
  const std::string usage = " <i2c-device> <i2c-address> <config> <lower-bound> <hysteresis>\n";
  const std::vector<std::vector<std::string>> cases = {{}, {device_}, {device_, "0x50", "1", "2"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    Check(RunTool(args), {2, {}, "Usage: railwatch" + usage, ""});
  }
  // The name is the one the program was invoked by.
  Check(RunTool({"a", "b"}, "", "./tools/rw-board"),
        {2, {}, "Usage: ./tools/rw-board" + usage, ""});
}

// ---- failures and interrupted calls

struct FaultCase {
  const char* name;
  std::string faults;
  Expect expect;  // the calls after the open line
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class RailwatchFault : public Railwatch, public testing::WithParamInterface<FaultCase> {};

TEST_P(RailwatchFault, Handles) {
  const FaultCase& c = GetParam();
  Expect e = c.expect;
  if (c.faults.rfind("open#", 0) != 0) e.calls.insert(e.calls.begin(), OpenCall());
  Check(RunTool({device_, "0x150", "0x120", "0x3FF", "1"}, c.faults), e);
}

const char kIoctl[] = "ioctl 0x706 0x50";
const char kW1[] = "write 02 20";
const char kW2[] = "write 03 0f fc";
const char kW3[] = "write 05 00 04";

INSTANTIATE_TEST_SUITE_P(
    Cases, RailwatchFault,
    testing::Values(
        FaultCase{"OpenDenied",
                  "open#1=EACCES",
                  {1, {OpenCall() + " !EACCES"}, "", "open: Permission denied\n"}},
        FaultCase{"AddressRefused",
                  "ioctl#1=EINVAL",
                  {1, {std::string(kIoctl) + " !EINVAL"}, "", "ioctl: Invalid argument\n"}},
        FaultCase{"AddressBusy",
                  "ioctl#1=EBUSY",
                  {1, {std::string(kIoctl) + " !EBUSY"}, "", "ioctl: Device or resource busy\n"}},
        // An interrupted request is made again before anything is written.
        FaultCase{"AddressInterrupted",
                  "ioctl#1=EINTR,ioctl#2=EINTR",
                  {0,
                   {std::string(kIoctl) + " !EINTR", std::string(kIoctl) + " !EINTR", kIoctl, kW1,
                    kW2, kW3},
                   "",
                   ""}},
        FaultCase{"FirstWriteFails",
                  "write#1=EIO",
                  {1, {kIoctl, std::string(kW1) + " !EIO"}, "", "write: Input/output error\n"}},
        FaultCase{
            "SecondWriteNotAcknowledged",
            "write#2=EREMOTEIO",
            {1, {kIoctl, kW1, std::string(kW2) + " !EREMOTEIO"}, "", "write: Remote I/O error\n"}},
        FaultCase{"LastWriteFails",
                  "write#3=ENXIO",
                  {1,
                   {kIoctl, kW1, kW2, std::string(kW3) + " !ENXIO"},
                   "",
                   "write: No such device or address\n"}},
        // A short transfer ends the program; errno says nothing of it, so
        // it is reported as an I/O error.
        FaultCase{
            "ShortWrite",
            "write#2=short",
            {1, {kIoctl, kW1, std::string(kW2) + " !short"}, "", "write: Input/output error\n"}},
        FaultCase{"ShortOneByteWrite",
                  "write#1=short",
                  {1, {kIoctl, std::string(kW1) + " !short"}, "", "write: Input/output error\n"}},
        // An interrupted write is repeated, the program goes on.
        FaultCase{"WriteInterrupted",
                  "write#2=EINTR",
                  {0, {kIoctl, kW1, std::string(kW2) + " !EINTR", kW2, kW3}, "", ""}},
        FaultCase{"WriteInterruptedThenFails",
                  "write#1=EINTR,write#2=EIO",
                  {1,
                   {kIoctl, std::string(kW1) + " !EINTR", std::string(kW1) + " !EIO"},
                   "",
                   "write: Input/output error\n"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(Railwatch, MissingDeviceReportsOpen) {
  const std::string missing = testing::TempDir() + "railwatch-no-such-dir/i2c-9";
  Check(RunTool({missing, "0x50", "1", "2", "3"}),
        {1, {}, "", "open: No such file or directory\n"});
}

}  // namespace
