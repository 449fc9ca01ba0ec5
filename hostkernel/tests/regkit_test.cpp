// The register kit, through the kernel's MMIO accessors as a driver uses
// them: each kind of register, hooks, aliases, the trace and the interrupt
// level.
#include <hk/hk.h>
#include <hk/irq.h>
#include <hk/regkit.h>
#include <hk/sched.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <linux/interrupt.h>
#include <linux/io.h>
}

namespace {

constexpr uint64_t kBase = 0x43c00000;

class RegKitTest : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    kit = &hk::mmio().attach<hk::RegisterKit>(kBase);
    io = ioremap(kBase, 0x1000);
    ASSERT_NE(io, nullptr);
  }
  void TearDown() override {
    iounmap(io);
    hk::KernelTest::TearDown();
  }
  u32 rd(unsigned off) { return readl(static_cast<char __iomem*>(io) + off); }
  void wr(unsigned off, u32 v) { writel(v, static_cast<char __iomem*>(io) + off); }

  hk::RegisterKit* kit = nullptr;
  void __iomem* io = nullptr;
};

TEST_F(RegKitTest, EachKindReadsAndWritesAsDeclared) {
  kit->plain(0x00, 0x11)
      .read_only(0x04, 0x07020000)
      .set_clear(0x08, 0x0c, 0x10, 0x1)
      .write1_clear(0x14)
      .clear_on_read(0x18)
      .fifo(0x1c, 0xdeadbeef)
      .self_clearing(0x20, 1u << 31, 0x5);

  EXPECT_EQ(rd(0x00), 0x11u);  // reset value
  wr(0x00, 0x22);
  EXPECT_EQ(rd(0x00), 0x22u);

  wr(0x04, 0);
  EXPECT_EQ(rd(0x04), 0x07020000u);

  wr(0x0c, 0x6);  // set alias
  EXPECT_EQ(rd(0x08), 0x7u);
  wr(0x10, 0x3);  // clear alias
  EXPECT_EQ(rd(0x08), 0x4u);
  EXPECT_EQ(rd(0x0c), 0x4u);  // the aliases read the value
  wr(0x08, 0x9);  // the register itself is plain
  EXPECT_EQ(rd(0x08), 0x9u);

  kit->latch(0x14, 0x5);
  EXPECT_EQ(rd(0x14), 0x5u);
  wr(0x14, 0x4);  // acknowledges bit 2 only
  EXPECT_EQ(rd(0x14), 0x1u);
  wr(0x14, 0x0);
  EXPECT_EQ(rd(0x14), 0x1u);

  kit->latch(0x18, 0x3);
  EXPECT_EQ(rd(0x18), 0x3u);
  EXPECT_EQ(rd(0x18), 0x0u);
  wr(0x18, 0xff);  // writes are ignored
  EXPECT_EQ(rd(0x18), 0x0u);

  kit->push(0x1c, {1, 2});
  EXPECT_EQ(kit->queued(0x1c), 2u);
  EXPECT_EQ(rd(0x1c), 1u);
  EXPECT_EQ(rd(0x1c), 2u);
  EXPECT_EQ(rd(0x1c), 0xdeadbeefu);

  wr(0x20, 0x3);
  EXPECT_EQ(rd(0x20), 0x3u);
  wr(0x20, 0x80000003);  // the reset bit returns the register to reset
  EXPECT_EQ(rd(0x20), 0x5u);

  EXPECT_EQ(rd(0x100), 0u);  // undeclared: plain memory
  wr(0x100, 0xabc);
  EXPECT_EQ(rd(0x100), 0xabcu);
}

TEST_F(RegKitTest, HooksSeeWhatTheKindDidAndMayAnswerReads) {
  std::vector<u32> written;
  kit->set_clear(0x08, 0x0c, 0x10)
      .on_write(0x08, [&](uint32_t v) { written.push_back(v); })
      .plain(0x40)
      .on_read(0x40, [](uint32_t v) { return v | 0x80000000u; });
  wr(0x0c, 0x3);
  wr(0x10, 0x1);
  wr(0x40, 0x7);
  EXPECT_EQ(written, (std::vector<u32>{0x3, 0x2}));  // the register's new values
  EXPECT_EQ(rd(0x40), 0x80000007u);
  EXPECT_EQ(kit->reg(0x40), 0x7u);  // stored value unchanged by the hook
}

TEST_F(RegKitTest, EveryAccessIsTracedAndSeenByTheWindowHook) {
  std::vector<std::string> seen;
  kit->fifo(0x1c);
  kit->push(0x1c, {9});
  kit->on_access = [&](hk::MmioAccess::Op op, uint64_t off, uint64_t v) {
    seen.push_back((op == hk::MmioAccess::Read ? "r " : "w ") + std::to_string(off) + " " +
                   std::to_string(v));
  };
  hk::mmio().clear_trace();
  wr(0x30, 5);
  EXPECT_EQ(rd(0x1c), 9u);
  EXPECT_EQ(seen, (std::vector<std::string>{"w 48 5", "r 28 0"}));
  auto t = hk::mmio().trace(kBase);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (hk::MmioAccess{hk::MmioAccess::Write, kBase, 0x30, 5, 4, false}));
  EXPECT_EQ(t[1], (hk::MmioAccess{hk::MmioAccess::Read, kBase, 0x1c, 9, 4, false}));
}

// A status register with level bits beside its events: a 1 written to a
// level leaves it as the device set it.
TEST_F(RegKitTest, Write1ClearLeavesTheLevelBitsAlone) {
  kit->write1_clear(0x14, 0, 0x3);
  kit->latch(0x14, 0x3);
  kit->poke(0x14, kit->reg(0x14) | 0x30);  // levels, set by the device
  wr(0x14, 0x31);
  EXPECT_EQ(rd(0x14), 0x32u);
  wr(0x14, 0xffffffff);
  EXPECT_EQ(rd(0x14), 0x30u);
}

// Output bits driven through a set and a clear register only: the value
// is kept at the set alias, which reads it.
TEST_F(RegKitTest, ASetClearPairWithoutARegisterKeepsItsValueAtTheSetAlias) {
  kit->set_clear(0x58, 0x58, 0x5c, 0x1);
  wr(0x58, 0x8);
  EXPECT_EQ(rd(0x58), 0x9u);
  wr(0x58, 0x2);  // sets, as any write to the set alias
  EXPECT_EQ(kit->reg(0x58), 0xbu);
  wr(0x5c, 0x9);
  EXPECT_EQ(rd(0x58), 0x2u);
  EXPECT_EQ(rd(0x5c), 0x2u);
}

// The interrupt output: a level from a status register and its mask (or
// enable) register, evaluated after each access and latch, driving a level
// line whose handler acknowledges by reading or writing the status.
struct LevelCase {
  const char* name;
  bool mask_enables;   // the second register enables (1) instead of masking
  bool clear_on_read;  // else write-1-to-clear, acknowledged by the handler
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

int level_handled;
bool level_w1c;
irqreturn_t level_handler(int, void* dev_id) {
  char __iomem* io = static_cast<char __iomem*>(dev_id);
  level_handled++;
  u32 status = readl(io + 0x40);
  if (level_w1c)
    writel(status, io + 0x40);
  return status ? IRQ_HANDLED : IRQ_NONE;
}

class RegKitLevel : public RegKitTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(RegKitLevel, TheLineFollowsStatusAndMask) {
  const LevelCase& c = GetParam();
  const uint32_t all_off = c.mask_enables ? 0 : 0xffffffffu;
  const uint32_t bit2_on = c.mask_enables ? 0x4 : ~0x4u;
  if (c.clear_on_read)
    kit->clear_on_read(0x40);
  else
    kit->write1_clear(0x40);
  kit->plain(0x44, all_off).level_irq(0x40, 0x44, c.mask_enables);
  level_handled = 0;
  level_w1c = !c.clear_on_read;
  constexpr unsigned kLine = 61;
  auto line = hk::irq(kLine);  // the controller input the test wires up
  ASSERT_EQ(request_irq(kLine, level_handler, IRQF_TRIGGER_HIGH, "kit", io), 0);
  kit->connect_line(kLine);

  kit->latch(0x40, 0x4);  // masked: the line stays low
  EXPECT_FALSE(kit->line_level());
  EXPECT_FALSE(line.asserted());
  hk::run_pending();
  EXPECT_EQ(level_handled, 0);

  // The access that unmasks it raises the line; the interrupt is taken
  // right after it, and the handler's acknowledgement drops the line.
  wr(0x44, bit2_on);
  EXPECT_EQ(level_handled, 1);
  EXPECT_EQ(kit->reg(0x40), 0u);
  EXPECT_FALSE(line.asserted());

  // A poke is no access: the level follows at the next one.
  kit->poke(0x40, 0x4);
  EXPECT_TRUE(kit->line_level());
  EXPECT_FALSE(line.asserted());
  EXPECT_EQ(rd(0x100), 0u);
  EXPECT_EQ(level_handled, 2);

  // The line held high while its handler cannot run, then released: a
  // level dropped before it was taken is gone, and no line is driven.
  disable_irq(kLine);
  kit->latch(0x40, 0x4);
  EXPECT_TRUE(line.asserted());
  kit->connect_line(0);
  EXPECT_FALSE(line.asserted());
  enable_irq(kLine);
  hk::run_pending();
  kit->latch(0x40, 0x4);
  EXPECT_EQ(rd(0x100), 0u);
  EXPECT_FALSE(line.asserted());
  EXPECT_EQ(level_handled, 2);
  free_irq(kLine, io);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegKitLevel,
                         ::testing::Values(LevelCase{"MaskClearOnRead", false, true},
                                           LevelCase{"EnableWrite1Clear", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// For the failure checks, which may name no member of the fixture.
hk::RegisterKit* g_kit;
void __iomem* g_io;

TEST_F(RegKitTest, DeviceSideMisuseFailsTheTest) {
  kit->plain(0x00).fifo(0x04);
  g_kit = kit;
  g_io = io;
  EXPECT_NONFATAL_FAILURE(g_kit->latch(0x00, 1), "not a status register");
  EXPECT_NONFATAL_FAILURE(g_kit->push(0x00, {1}), "not a FIFO");
  EXPECT_NONFATAL_FAILURE(readw(static_cast<char __iomem*>(g_io) + 0x04), "16-bit read");
}

}  // namespace
