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
  tree = hk::DeviceTree::load(hk::dtb("mhdmirx-board.dtb"));
  ASSERT_NE(tree, nullptr);
  phy_provider = std::make_unique<hk::TestPhy>(tree->find("/hdmi-phy"), 4);
  phy = std::make_unique<PhyModel>(*phy_provider);
  tree->populate();
  pdev = tree->device("/hdmi@a0000000");
  ASSERT_NE(pdev, nullptr);
  dev = &pdev->dev;
  ASSERT_EQ(make_state(), 0);
  source = std::make_unique<SourceModel>(*core, [this] { frl_irq(); });
}

void MhdmirxTest::TearDown() {
  release_state();
  source.reset();
  if (tree)
    tree->depopulate();  // the receiver's managed resources go first
  phy.reset();
  phy_provider.reset();
  tree.reset();
  hk::KernelTest::TearDown();
}

int MhdmirxTest::make_state() {
  static const char* const clk_names[MHDMIRX_NUM_CLKS] = {"s_axi_cpu_aclk", "frl_clk",
                                                         "s_axis_video_aclk"};
  auto* st = static_cast<struct mhdmirx_state*>(
      devm_kzalloc(dev, sizeof(struct mhdmirx_state), GFP_KERNEL));
  if (!st)
    return -ENOMEM;
  platform_set_drvdata(pdev, st);
  st->dev = dev;
  st->regs = devm_platform_ioremap_resource(pdev, 0);
  if (IS_ERR(st->regs))
    return static_cast<int>(PTR_ERR(st->regs));
  st->edid_user = static_cast<u8*>(devm_kzalloc(dev, MHDMIRX_EDID_USER_SIZE, GFP_KERNEL));
  st->clks = static_cast<struct clk_bulk_data*>(
      devm_kcalloc(dev, MHDMIRX_NUM_CLKS, sizeof(*st->clks), GFP_KERNEL));
  if (!st->edid_user || !st->clks)
    return -ENOMEM;
  for (int i = 0; i < MHDMIRX_NUM_CLKS; i++) st->clks[i].id = clk_names[i];
  if (int ret = devm_clk_bulk_get(dev, MHDMIRX_NUM_CLKS, st->clks))
    return ret;
  if (int ret = clk_bulk_prepare_enable(MHDMIRX_NUM_CLKS, st->clks))
    return ret;
  mutex_init(&st->mhdmi_mutex);
  mutex_init(&st->stream_lock);
  s = st;

  // The sub-device with an event node (its operations are the
  // framework's source-change subscription until the driver has its own).
  static const struct v4l2_subdev_core_ops core_ops = [] {
    struct v4l2_subdev_core_ops o = {};
    o.subscribe_event = v4l2_src_change_event_subdev_subscribe;
    o.unsubscribe_event = v4l2_event_subdev_unsubscribe;
    return o;
  }();
  static const struct v4l2_subdev_ops ops = [] {
    struct v4l2_subdev_ops o = {};
    o.core = &core_ops;
    return o;
  }();
  v4l2_subdev_init(&st->sd, &ops);
  st->sd.dev = dev;
  st->sd.flags |= V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS;
  snprintf(st->sd.name, sizeof(st->sd.name), "%s", dev_name(dev));
  v4l2_set_subdevdata(&st->sd, st);

  struct device_node* np = dev->of_node;
  of_property_read_u16(np, "mrlk,edid-ram-size", &st->edid_ram_size);
  st->edid_blocks_max = st->edid_ram_size / MHDMIRX_EDID_BLOCK_SIZE;
  of_property_read_u8(np, "mrlk,input-pixels-per-clock", &st->input_ppc);
  of_property_read_u8(np, "mrlk,max-bits-per-component", &st->max_bpc);
  of_property_read_u8(np, "mrlk,max-frl-rate", &st->max_frl_rate);
  of_property_read_u32(np, "mrlk,frl-clk-freq-khz", &st->frl_clk_freq_khz);
  of_property_read_u32(np, "mrlk,vid-clk-freq-khz", &st->vid_clk_freq_khz);
  static const u8 ltp[4] = {5, 6, 7, 8};
  memcpy(st->ltp_cfg, ltp, sizeof(ltp));
  st->ffe_adjust = 1;

  for (int i = 0; i < MHDMIRX_PHY_LANES; i++) {
    char name[16];
    snprintf(name, sizeof(name), "hdmi-phy%d", i);
    struct phy* p = devm_phy_get(dev, name);
    if (IS_ERR(p))
      return static_cast<int>(PTR_ERR(p));
    if (int ret = phy_init(p))
      return ret;
    st->phy[i] = p;
  }
  return 0;
}

void MhdmirxTest::release_state() {
  if (!s)
    return;
  for (struct phy*& p : s->phy) {
    phy_exit(p);
    p = nullptr;
  }
  clk_bulk_disable_unprepare(MHDMIRX_NUM_CLKS, s->clks);
  mutex_destroy(&s->stream_lock);
  mutex_destroy(&s->mhdmi_mutex);
  s = nullptr;
}

}  // namespace mhdmirx_test
