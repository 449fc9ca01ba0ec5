// The one timeline: every kind of kernel event lands on it in the order it
// happened, with its record; predicates order events across subsystems.
#include <gmock/gmock.h>
#include <hk/hk.h>
#include <hk/phy.h>
#include <hk/power.h>
#include <hk/timeline.h>

#include <string>
#include <vector>

extern "C" {
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
}

namespace {

using ::testing::ElementsAre;
using K = hk::Event::Kind;

// Physical base of the register window; the expected MMIO lines print it with the offset of each
// write.
constexpr uint64_t kBase = 0x43c10000;

// phy_get finds "lane" through phy-names and follows phys to the single-phy node, whose zero
// #phy-cells means the reference carries no arguments.
const char* kTree = R"(/dts-v1/;
/ {
  sphy: single-phy { #phy-cells = <0>; };
  consumer {
    compatible = "hk,timeline-consumer";
    phys = <&sphy>;
    phy-names = "lane";
  };
};
)";

// dev_id is the mapping passed to request_irq, so this write lands at offset 0 and shows up
// between the start and end records of the hard interrupt.
irqreturn_t handler(int, void* dev_id) {
  writel(0x1, static_cast<void __iomem*>(dev_id));  // acknowledges in the device
  return IRQ_HANDLED;
}

class Timeline : public hk::KernelTest {};

TEST_F(Timeline, EveryKindInTheOrderItHappened) {
  auto dt = hk::DeviceTree::from_source(kTree);
  ASSERT_NE(dt, nullptr);
  dt->populate();
  device* dev = &dt->device("/consumer")->dev;
  // The provider has to exist before phy_get, which otherwise has nothing to resolve the reference
  // to.
  hk::TestPhy provider(dt->find("/single-phy"), 1);
  struct phy* phy = phy_get(dev, "lane");
  ASSERT_FALSE(IS_ERR(phy));
  void __iomem* io = ioremap(kBase, 0x100);
  ASSERT_NE(io, nullptr);
  auto line = hk::irq(60);  // the controller input the test wires up
  ASSERT_EQ(request_irq(60, handler, 0, "tl-test", io), 0);
  // Drops whatever the setup recorded, so that the expected list starts with the write below.
  hk::timeline().clear();

  writel(0x5, static_cast<char __iomem*>(io) + 0x10);
  // There is no newline yet, so pr_cont continues this message and the two calls give one log
  // record, "powering up\n".
  pr_info("powering ");
  pr_cont("up\n");
  hk::record_power_event(hk::PowerEvent::Kind::SupplyOn, dev, "vdd");
  // 2 ms is recorded as 2000-2000, in microseconds, and the timer that ends the sleep adds a
  // softirq job of its own.
  msleep(2);
  EXPECT_EQ(phy_init(phy), 0);
  line.raise();
  hk::run_pending();

  auto& t = hk::timeline();
  EXPECT_THAT(t.lines({K::Mmio, K::Log, K::Power, K::Sleep, K::Phy, K::Irq, K::JobStart,
                       K::JobEnd}),
              ElementsAre("mmio write32 0x43c10000+0x0010 <- 0x5", "log <6> powering up\n",
                          "power vdd on", "sleep 2000-2000",
                          // the sleep's timer ends it
                          "start softirq timer", "end softirq timer",
                          "phy init phy-hk-phy:/single-phy.0 -> 0",
                          "start hardirq hard interrupt 60",
                          "mmio write32 0x43c10000+0x0000 <- 0x1", "irq 60 tl-test hard -> 1",
                          "end hardirq hard interrupt 60"))
      << t.dump();
  // The records come with their kinds' own types.
  auto mmio = t.of(K::Mmio);
  // One write comes from the test body at 0x10 and one from the interrupt handler at 0x0.
  ASSERT_EQ(mmio.size(), 2u);
  EXPECT_EQ(std::get<hk::MmioAccess>(mmio[0].what).offset, 0x10u);
  EXPECT_EQ(std::get<hk::PhyCall>(t.of(K::Phy).at(0).what).op, "init");
  EXPECT_EQ(std::get<hk::LogLine>(t.of(K::Log).at(0).what).level, LOGLEVEL_INFO);
  // Numbered in order, stamped with the virtual clock (the sleep moved it).
  auto all = t.events();
  // Sequence numbers must have no gaps, while times may repeat because several events can share
  // one instant of the virtual clock.
  for (size_t i = 1; i < all.size(); i++) {
    EXPECT_EQ(all[i].seq, all[i - 1].seq + 1);
    EXPECT_GE(all[i].time_ns, all[i - 1].time_ns);
  }
  // Strictly later, because the sleep lies between the power event and phy_init.
  EXPECT_GT(t.of(K::Phy).at(0).time_ns, t.of(K::Power).at(0).time_ns);

  // Orderings across subsystems, each one assertion.
  EXPECT_TRUE(t.before(hk::is_power("vdd on"), hk::is_sleep()));
  EXPECT_TRUE(t.before(hk::is_sleep(), hk::is_phy("init")));
  EXPECT_FALSE(t.before(hk::is_phy("init"), hk::is_log("powering")));
  EXPECT_TRUE(t.before(hk::is_job(true, "interrupt 60"),
                       hk::is_mmio(hk::MmioAccess::Write, kBase, 0x0)));
  // An event that never happened is before nothing; phy_exit is called only in the teardown below.
  EXPECT_FALSE(t.before(hk::is_phy("exit"), hk::is_sleep()));  // no exit at all
  // The search starts at the sleep and so passes over the earlier write at 0x10, finding the
  // handler's write even without an offset.
  EXPECT_EQ(t.find(hk::is_mmio(hk::MmioAccess::Write, kBase), t.find(hk::is_sleep())),
            t.find(hk::is_mmio(hk::MmioAccess::Write, kBase, 0x0)));

  // The interrupt goes first because its handler writes through io, which must stay mapped until
  // then. phy_exit then balances phy_init before the reference is put.
  free_irq(60, io);
  iounmap(io);
  EXPECT_EQ(phy_exit(phy), 0);
  phy_put(dev, phy);
}

TEST_F(Timeline, StartsEmptyForEveryTestAndClears) {
  // Holds even when another test ran before this one, so no test depends on the events of another.
  EXPECT_EQ(hk::timeline().size(), 0u);
  pr_info("one\n");
  EXPECT_EQ(hk::timeline().size(), 1u);
  hk::timeline().clear();
  EXPECT_EQ(hk::timeline().size(), 0u);
}

}  // namespace
