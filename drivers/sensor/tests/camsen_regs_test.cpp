// Register access over I2C: the exact bytes, the failure rules, list writes
// and read-back checks.

#include "camsen_rig.h"


namespace camsen_test {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Brings the default board up before a test and then drops the traffic and log lines that probing
// produced. Tests can therefore count transfers and log lines from zero.
class RegsTest : public CamsenTest {
 protected:
  void SetUp() override {
    CamsenTest::SetUp();
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
    clear_traffic();
    hk::log().clear();
  }
};

// `bytes` is the whole expected message: two address bytes, high byte first, then `length` value
// bytes. The value bytes start at index 2, which the test relies on.
struct WriteCase {
  uint16_t address;
  unsigned int length;
  uint32_t value;
  Bytes bytes;
};

class WriteRegTest : public RegsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteRegTest, SendsAddressThenValueMostSignificantFirst) {
  const WriteCase& c = GetParam();
  EXPECT_EQ(camsen_write_reg(sensor(), c.address, c.length, c.value), 0);
  EXPECT_THAT(write_messages(), ElementsAre(c.bytes));
  // The model must also have stored the value at consecutive addresses. For 0x0102 written to
  // 0x35B9, register 0x35B9 holds 0x01 and 0x35BA holds 0x02.
  for (unsigned int i = 0; i < c.length; i++)
    EXPECT_EQ(model_.reg(c.address + i), c.bytes[2 + i]);
}

INSTANTIATE_TEST_SUITE_P(
    Regs, WriteRegTest,
    ::testing::Values(WriteCase{0x3000, 1, 0x01, {0x30, 0x00, 0x01}},
                      WriteCase{0x35B9, 2, 0x0102, {0x35, 0xB9, 0x01, 0x02}},
                      // Gain code 24, low byte first in the register pair.
                      WriteCase{0x3514, 2, 0x1800, {0x35, 0x14, 0x18, 0x00}},
                      WriteCase{0x30D4, 3, 0xA60800, {0x30, 0xD4, 0xA6, 0x08, 0x00}},
                      WriteCase{0x1234, 4, 0xDEADBEEF, {0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF}},
                      // Only the low `length` bytes of the value go out.
                      WriteCase{0x3204, 1, 0x1FF, {0x32, 0x04, 0xFF}}));

// 0 and 5 sit just outside the accepted range. The length is rejected before the bus is used, so
// the error is -EINVAL and no transfer is recorded.
TEST_F(RegsTest, WriteLengthOutsideOneToFourSendsNothing) {
  EXPECT_EQ(camsen_write_reg(sensor(), 0x3000, 0, 0), -EINVAL);
  EXPECT_EQ(camsen_write_reg(sensor(), 0x3000, 5, 0), -EINVAL);
  EXPECT_TRUE(bus_->transfers().empty());
}

// One write is refused by the bus and the other ends with zero messages done. Both come back as
// -EIO, so the bus's own -EREMOTEIO does not reach the caller.
TEST_F(RegsTest, IncompleteWritesAreIoErrors) {
  bus_->inject({hk::I2cFault::Kind::Nak, 0, -EREMOTEIO});
  EXPECT_EQ(camsen_write_reg(sensor(), 0x3000, 1, 0), -EIO);
  bus_->inject({hk::I2cFault::Kind::Short, 0});
  EXPECT_EQ(camsen_write_reg(sensor(), 0x3000, 1, 0), -EIO);
  EXPECT_EQ(model_.reg(0x3000), 0x01);  // standby from probe, untouched
}

// The address write and the data read travel as two messages of a single transfer, and the result
// 2 is the number of messages completed. Splitting them would show up as a second transfer.
TEST_F(RegsTest, ReadIsOneCombinedTransfer) {
  u32 value = 0;
  EXPECT_EQ(camsen_read_reg(sensor(), 0x3817, &value), 0);
  EXPECT_EQ(value, model_.reg(0x3817));
  ASSERT_EQ(bus_->transfers().size(), 1u);
  const hk::I2cTransfer& t = bus_->transfers()[0];
  EXPECT_EQ(t.result, 2);
  EXPECT_THAT(t.msgs, ElementsAre(hk::I2cMessage{kAddr, false, {0x38, 0x17}},
                                  hk::I2cMessage{kAddr, true, {model_.reg(0x3817)}}));
}

TEST_F(RegsTest, FailedReadLeavesTheOutputUntouched) {
  const hk::I2cFault faults[] = {
      {hk::I2cFault::Kind::Short, 1},             // address phase only
      {hk::I2cFault::Kind::Nak, 1, -ENXIO},       // read phase refused
      {hk::I2cFault::Kind::Nak, 0, -ETIMEDOUT},   // nothing sent
  };
  for (const auto& f : faults) {
    bus_->inject(f);
    // 0xAB is a marker that must survive the failed read. A caller can rely on its old value only
    // because the output is written after success.
    u32 value = 0xAB;
    EXPECT_EQ(camsen_read_reg(sensor(), 0x3816, &value), -EIO);
    EXPECT_EQ(value, 0xABu);
  }
  // The read path itself logs nothing, so reporting is left to whoever called it.
  EXPECT_EQ(hk::log().lines().size(), 0u);
}

// 0x3016 is the third entry. The first two are stored and the third is refused, which makes three
// transfers for two stored bytes. The rest of the 80 entries is not tried, and -5 in the message
// is -EIO.
TEST_F(RegsTest, ListWriteStopsAtTheFirstFailureAndNamesIt) {
  model_.nak_write_at(0x3016);
  EXPECT_EQ(camsen_write_regs(sensor(), mode_common_regs, 80), -EIO);
  EXPECT_THAT(stored(), ElementsAre(std::pair<uint16_t, uint8_t>{0x3014, 0x05},
                                    std::pair<uint16_t, uint8_t>{0x3015, 0x91}));
  EXPECT_EQ(bus_->transfers().size(), 3u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Failed to write reg 0x3016. error = -5\n",
                                 "0-001a"));
}

TEST_F(RegsTest, EmptyListWritesNothing) {
  EXPECT_EQ(camsen_write_regs(sensor(), mode_common_regs, 0), 0);
  EXPECT_EQ(camsen_check_registers(sensor(), mode_common_regs, 0), 0);
  EXPECT_TRUE(bus_->transfers().empty());
}

// Each call fails on the first entry and so asks for one line. Twelve calls inside one window give
// ten lines, and the next failure after the window logs the eleventh.
TEST_F(RegsTest, ListWriteFailuresAreRateLimited) {
  model_.nak_write_at(0x3014);
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(camsen_write_regs(sensor(), mode_common_regs, 80), -EIO);
  EXPECT_EQ(hk::log().count("Failed to write reg 0x3014. error = -5\n"), 10u);
  hk::clock().advance_ms(5100);  // past the 5 s window (in jiffies)
  EXPECT_EQ(camsen_write_regs(sensor(), mode_common_regs, 80), -EIO);
  EXPECT_EQ(hk::log().count("Failed to write reg 0x3014. error = -5\n"), 11u);
}

TEST_F(RegsTest, CheckStopsAtTheFirstMismatchWithOneLine) {
  // The list has to be written first so that the registers match it. Otherwise the check could
  // stop at an entry other than the corrupted one.
  ASSERT_EQ(camsen_write_regs(sensor(), default_settings_regs, 11), 0);
  model_.corrupt_readback(0x3242, 0x5a);  // entry 4
  model_.corrupt_readback(0x3514, 0x01);  // entry 6, never reached
  // Empties the model's record so that the reads below come from the check alone.
  model_.clear_log();
  EXPECT_EQ(camsen_check_registers(sensor(), default_settings_regs, 11), -EIO);
  EXPECT_THAT(model_.reads(), ElementsAre(0x3204, 0x3240, 0x3241, 0x3242));
  ASSERT_EQ(hk::log().lines().size(), 1u);
  EXPECT_TRUE(hk::log().contains(
      LOGLEVEL_INFO, "REG-VALUE-MISMATCH for Reg: 3242 -> Read value: 5a - Expected value: 00\n",
      "0-001a"));
}

// The first check passes, which shows that the later -EIO comes from the refused read. Unlike a
// mismatch, a read error leaves no log line.
TEST_F(RegsTest, CheckReturnsReadErrorsSilently) {
  ASSERT_EQ(camsen_write_regs(sensor(), patternGen_regs, 16), 0);
  EXPECT_EQ(camsen_check_registers(sensor(), patternGen_regs, 16), 0);
  model_.nak_read_at(0x3556);
  EXPECT_EQ(camsen_check_registers(sensor(), patternGen_regs, 16), -EIO);
  EXPECT_TRUE(hk::log().lines().empty()) << hk::log().dump();
}

// Works on the constant tables alone, so it needs no board. `full_height_vtotal` holds the
// expected sum per mode; its second slot stays 0 in the one-mode tables, where `count` keeps it
// from being read.
TEST(Tables, ModeRecordsMatchTheirRegisterLists) {
  const struct {
    const struct camsen_mode* modes;
    size_t count;
    uint32_t full_height_vtotal[2];
  } tables[] = {
      {supported_modes_8bit_4l, 2, {2214, 1208}},
      {supported_modes_8bit_2l, 2, {2186, 1160}},
      {supported_modes_8bit_color_4l, 1, {2214}},
      {supported_modes_8bit_color_2l, 1, {2186}},
  };
  for (const auto& t : tables) {
    for (size_t i = 0; i < t.count; i++) {
      const struct camsen_mode& m = t.modes[i];
      ASSERT_EQ(m.reg_list.num_regs, 32u);
      EXPECT_EQ(m.min_crop_width, 1200u);
      // The first three vertical parts are what the list writes to
      // 0x30E2, 0x30E3 and 0x30E6.
      uint32_t written[3] = {};
      // An address absent from the list leaves its slot at 0, and a repeated one keeps the last
      // value, as the sensor would.
      for (unsigned int r = 0; r < m.reg_list.num_regs; r++) {
        if (m.reg_list.regs[r].address == 0x30e2) written[0] = m.reg_list.regs[r].val;
        if (m.reg_list.regs[r].address == 0x30e3) written[1] = m.reg_list.regs[r].val;
        if (m.reg_list.regs[r].address == 0x30e6) written[2] = m.reg_list.regs[r].val;
      }
      EXPECT_EQ(written[0], m.vtotal_parts[0]);
      EXPECT_EQ(written[1], m.vtotal_parts[1]);
      EXPECT_EQ(written[2], m.vtotal_parts[2]);
      // The fourth part has no register compared here and counts only in the sum. Four-lane
      // binning gives 12 + 76 + 32 + 56 + 1032 = 1208.
      EXPECT_EQ(m.vtotal_parts[0] + m.vtotal_parts[1] + m.vtotal_parts[2] +
                    m.vtotal_parts[3] + m.height,
                t.full_height_vtotal[i]);
    }
  }
  // The four mode lists program the same registers in the same order.
  for (unsigned int r = 0; r < 32; r++) {
    // Equal addresses at equal positions mean that writing one mode list replaces whatever another
    // one set, so changing mode leaves no register behind.
    EXPECT_EQ(mode_2448x2048_8bit_2l_regs[r].address, mode_2448x2048_8bit_4l_regs[r].address);
    EXPECT_EQ(mode_1224x1024_8bit_4l_binning_regs[r].address,
              mode_2448x2048_8bit_4l_regs[r].address);
    EXPECT_EQ(mode_1224x1024_8bit_2l_binning_regs[r].address,
              mode_2448x2048_8bit_4l_regs[r].address);
  }
}

}  // namespace
}  // namespace camsen_test
