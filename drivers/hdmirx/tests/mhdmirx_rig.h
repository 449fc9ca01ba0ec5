// A receiver for the tests: the board tree, the core model in the
// register window, the PHY model behind four lanes, and the device state
// built as probe builds it (window mapped, EDID buffer, clocks running,
// locks ready, lanes got and initialised, the tree's configuration read).
#pragma once

#include <memory>

#include "mhdmirx_model.h"

extern "C" {
#include <linux/platform_device.h>
}

namespace mhdmirx_test {

constexpr uint64_t kBase = 0xa0000000;
constexpr unsigned long kAxiRate = 100000000;

class MhdmirxTest : public hk::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the state; 0, or the first acquisition's error (the lanes'
  // -EPROBE_DEFER while the PHY provider is absent).
  int make_state();
  void release_state();

  // Runs the FRL event handling as the interrupt thread does.
  void frl_irq() { mhdmirx_frlint_handler(s); }

  std::unique_ptr<hk::DeviceTree> tree;
  CoreModel* core = nullptr;
  std::unique_ptr<hk::TestPhy> phy_provider;
  std::unique_ptr<PhyModel> phy;
  std::unique_ptr<SourceModel> source;
  struct platform_device* pdev = nullptr;
  struct device* dev = nullptr;
  struct mhdmirx_state* s = nullptr;
};

}  // namespace mhdmirx_test
