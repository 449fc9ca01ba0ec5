// A receiver for the tests: the board tree, the core model in the
// register window, the PHY model behind four lanes, and the receiver bound
// by the driver's own probe; the journals (register trace, PHY calls, log)
// start empty after it.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "mhdmirx_model.h"

extern "C" {
#include <linux/platform_device.h>
#include <media/v4l2-subdev.h>
}

namespace mhdmirx_test {

constexpr uint64_t kBase = 0xa0000000;
constexpr unsigned long kAxiRate = 100000000;

// The name of a row of a case table, each row a test of its own on a
// freshly bound receiver.
template <class Case>
std::string RowName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}
// A failing row prints as its name.
template <class Case, class = std::enable_if_t<std::is_same_v<decltype(Case::name), const char*>>>
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

// What the bound receiver shows a board: the answers of its sub-device as
// the pipeline driver or user space asks, and the PHY's records.
uint32_t input_status(v4l2_subdev* sd);             // g_input_status
v4l2_mbus_framefmt active_format(v4l2_subdev* sd);  // get_fmt, active, pad 0
int query_timings(v4l2_subdev* sd, v4l2_dv_timings* t);
// Every block get-EDID reports (the count asked with 0 blocks).
std::vector<uint8_t> stored_edid(v4l2_subdev* sd);
// The block count set-EDID corrects a request of too many blocks to.
uint32_t edid_block_limit(v4l2_subdev* sd);
// The cable state of the PHY's last cable request (none: nullopt).
std::optional<bool> last_cable(const PhyModel& phy);
// The PHY's last FRL configuration record (none: nullopt).
std::optional<hdmiphy_opts> last_frl_config(const PhyModel& phy);

class MhdmirxTest : public hk::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the FRL event handling as the interrupt thread does.
  void frl_irq() { mhdmirx_frlint_handler(s); }
  v4l2_subdev* sd() { return &s->sd; }

  std::unique_ptr<hk::Module> mod;
  std::unique_ptr<hk::DeviceTree> tree;
  CoreModel* core = nullptr;
  std::unique_ptr<hk::TestPhy> phy_provider;
  std::unique_ptr<PhyModel> phy;
  std::unique_ptr<SourceModel> source;
  struct platform_device* pdev = nullptr;
  struct device* dev = nullptr;
  struct mhdmirx_state* s = nullptr;
};

// The receiver bound by the driver itself (probe from a tree), and the
// core's interrupt as the hardware raises it. The fixture that binds fills
// `tree`, `provider`, `phy`, `pdev` and `s`.
class BoundReceiverTest : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    core = &hk::mmio().attach<CoreModel>(kBase);
    core->set_edid_capacity(4096);
    // The core's level reaches the line once the receiver is bound.
    core->find_line = [] {
      platform_device* p = hk::find_platform_device("a0000000.hdmi");
      return p && hk::bound(&p->dev) ? hk::irq_of(&p->dev).number() : 0u;
    };
    mod = std::make_unique<hk::Module>("morlek_hdmirxss");
    ASSERT_EQ(mod->status(), 0);
  }
  void TearDown() override {
    unbind();
    mod.reset();
    hk::KernelTest::TearDown();
  }
  void unbind() {
    if (tree) tree->depopulate();
    core->disconnect_line();
    phy.reset();
    provider.reset();
    tree.reset();
    s = nullptr;
  }
  v4l2_subdev* sd() { return &s->sd; }
  // The core raises `bits` (with the block's pending bit; its level goes
  // to the line) and the test's raise; the hard handler and the thread run,
  // and again while the core's level stays up when the thread returns.
  void irq(uint32_t status_reg, uint32_t bits) {
    core->raise(status_reg, bits | 1);
    hk::irq_of(&pdev->dev).raise();
    hk::run_pending();
    core->set_level(status_reg, 1, 0);
  }
  void pio(uint32_t events, uint32_t levels) {
    core->set_level(MHDMIRX_PIO_IN, 0xffffffff, levels);
    core->raise(MHDMIRX_PIO_IN_EVT, events);
    irq(MHDMIRX_PIO_STA, 0);
  }
  void timer(unsigned n) { irq(MHDMIRX_TMR_STA, MHDMIRX_TMR_STA_EXPIRED(n)); }
  uint32_t tmr1() { return core->reg(MHDMIRX_TMR1_CNT); }

  CoreModel* core = nullptr;
  std::unique_ptr<hk::Module> mod;
  std::unique_ptr<hk::DeviceTree> tree;
  std::unique_ptr<hk::TestPhy> provider;
  std::unique_ptr<PhyModel> phy;
  platform_device* pdev = nullptr;
  struct mhdmirx_state* s = nullptr;
};

}  // namespace mhdmirx_test
