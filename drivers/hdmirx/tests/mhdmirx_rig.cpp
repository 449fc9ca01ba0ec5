/*
 * Builds and dismantles a receiver bound by the driver's own probe, and offers free functions that
 * read its state from outside. The readers go through the sub-device calls or scan the PHY model's
 * lane 0 records, so they work on any bound receiver. Their EXPECT checks record a failure but
 * still return a value.
 */
#include "mhdmirx_rig.h"

#include <hk/v4l2.h>

#include <cstring>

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

uint32_t input_status(v4l2_subdev* sd) {
  uint32_t st = 0xdead;
  EXPECT_EQ(v4l2_subdev_call(sd, video, g_input_status, &st), 0);
  return st;
}

v4l2_mbus_framefmt active_format(v4l2_subdev* sd) {
  v4l2_mbus_framefmt f;
  // A non-zero fill exposes any field the driver leaves unwritten.
  memset(&f, 0xa5, sizeof(f));
  EXPECT_EQ(hk::get_fmt(sd, 0, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
  return f;
}

int query_timings(v4l2_subdev* sd, v4l2_dv_timings* t) {
  return v4l2_subdev_call(sd, video, query_dv_timings, t);
}

std::vector<uint8_t> stored_edid(v4l2_subdev* sd) {
  v4l2_edid e{};
  EXPECT_EQ(v4l2_subdev_call(sd, pad, get_edid, &e), 0);
  // The first call copies nothing and only sets the count: 2 blocks give a 256-byte buffer for the
  // second.
  std::vector<uint8_t> bytes(e.blocks * 128);
  e.edid = bytes.data();
  EXPECT_EQ(v4l2_subdev_call(sd, pad, get_edid, &e), 0);
  bytes.resize(e.blocks * 128);
  return bytes;
}

uint32_t edid_block_limit(v4l2_subdev* sd) {
  uint8_t unused = 0;
  v4l2_edid e{};
  e.blocks = 0xffffffff;
  e.edid = &unused;
  EXPECT_EQ(v4l2_subdev_call(sd, pad, set_edid, &e), -E2BIG);
  return e.blocks;
}

// Later records overwrite earlier ones, and those without set_cable are skipped, so a reset after
// a plug still yields true.
std::optional<bool> last_cable(const PhyModel& phy) {
  std::optional<bool> cable;
  for (const auto& r : phy.records(0))
    if (r.set_cable) cable = r.cable;
  return cable;
}

std::optional<hdmiphy_opts> last_frl_config(const PhyModel& phy) {
  std::optional<hdmiphy_opts> rec;
  for (const auto& r : phy.records(0))
    if (r.config_frl) rec = r;
  return rec;
}

void MhdmirxTest::SetUp() {
  hk::KernelTest::SetUp();
  core = &hk::mmio().attach<CoreModel>(kBase);
  // Room for 32 blocks of 128 bytes.
  core->set_edid_capacity(4096);
  mod = std::make_unique<hk::Module>("morlek_hdmirxss");
  ASSERT_EQ(mod->status(), 0);
  tree = hk::DeviceTree::load(hk::dtb("mhdmirx-board.dtb"));
  ASSERT_NE(tree, nullptr);
  // The PHY needs its tree node, and must exist before populate() lets the driver probe.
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
  // The source refers to the core and its callback uses `s`, so it goes first.
  source.reset();
  if (tree)
    tree->depopulate();  // remove, then the receiver's managed resources
  s = nullptr;
  // The model was built on the provider, so it is destroyed before it.
  phy.reset();
  phy_provider.reset();
  tree.reset();
  mod.reset();
  hk::KernelTest::TearDown();
}

}  // namespace mhdmirx_test
