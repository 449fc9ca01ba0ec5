#include "mhdmirx_rig.h"

extern "C" {
#include <linux/clk.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/io.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>
}

namespace mhdmirx_test {

void MhdmirxTest::SetUp() {
  hk::KernelTest::SetUp();
  core = &hk::mmio().attach<CoreModel>(kBase);
  core->set_edid_capacity(4096);
  mod = std::make_unique<hk::Module>("morlek_hdmirxss");
  ASSERT_EQ(mod->status(), 0);
  tree = hk::DeviceTree::load(hk::dtb("mhdmirx-board.dtb"));
  ASSERT_NE(tree, nullptr);
  phy_provider = std::make_unique<hk::TestPhy>(tree->find("/hdmi-phy"), 4);
  phy = std::make_unique<PhyModel>(*phy_provider);
  tree->populate();
  pdev = tree->device("/hdmi@a0000000");
  ASSERT_NE(pdev, nullptr);
  dev = &pdev->dev;
  ASSERT_EQ(hk::probe_result(dev), 0) << hk::log().dump();
  s = static_cast<struct mhdmirx_state*>(platform_get_drvdata(pdev));
  ASSERT_NE(s, nullptr);
  // What probe did is the probe tests' concern; each test here starts
  // from the bound receiver with empty journals.
  hk::run_pending();
  hk::mmio().clear_trace();
  hk::clear_phy_calls();
  hk::log().clear();
  source = std::make_unique<SourceModel>(*core, [this] { frl_irq(); });
}

void MhdmirxTest::TearDown() {
  source.reset();
  if (tree)
    tree->depopulate();  // remove, then the receiver's managed resources
  s = nullptr;
  phy.reset();
  phy_provider.reset();
  tree.reset();
  mod.reset();
  hk::KernelTest::TearDown();
}

}  // namespace mhdmirx_test
