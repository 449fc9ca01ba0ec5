// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek DisplayPort receiver subsystem: a single-stream DisplayPort sink in
 * the FPGA fabric, with its EDID memory, up to four PHY lanes, three clocks
 * and one shared interrupt. This file holds the platform driver: the device
 * tree checks, PHY and clock bring-up, the core's programming and removal.
 */
#include <linux/clk.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <media/media-entity.h>
#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>

#include "mdprxss.h"
#include "mdprxss_io.h"
#include "mdprxss_regs.h"

// Lane numbers have one digit, so "dp-phy3" and its terminator take 8 bytes.
#define MDPRXSS_PHY_NAME_LEN 16

// Callers pass either the number of lanes brought up so far or MDPRXSS_MAX_LANES. The second works
// because entries past the lane count are NULL, which phy_exit() ignores.
static void mdprxss_phy_exit(struct mdprxss_state *state, unsigned int lanes)
{
	unsigned int i;

	for (i = 0; i < lanes; i++) {
		phy_exit(state->phy[i]);
		state->phy[i] = NULL;
	}
}

// All lanes or none: on a failure i equals the number of lanes already initialised, so a failure
// on lane 2 exits lanes 0 and 1. The PHY references themselves are device-managed.
static int mdprxss_phy_init(struct mdprxss_state *state)
{
	char name[MDPRXSS_PHY_NAME_LEN];
	unsigned int i;
	int ret;

	for (i = 0; i < state->lane_count; i++) {
		snprintf(name, sizeof(name), "dp-phy%d", i);
		state->phy[i] = devm_phy_get(state->dev, name);
		if (IS_ERR(state->phy[i])) {
			ret = PTR_ERR(state->phy[i]);
			// An entry is either an initialised PHY or NULL once this function returns; an error
			// pointer must not stay behind.
			state->phy[i] = NULL;
			// Deferral is not a fault: the PHY's provider has not bound yet and the driver core
			// will probe again.
			if (ret == -EPROBE_DEFER)
				dev_info(state->dev, "phy not ready -EPROBE_DEFER\n");
			else
				dev_err(state->dev,
					"failed to get phy lane %s i %d\n",
					name, i);
			goto err_exit;
		}

		ret = phy_init(state->phy[i]);
		if (ret) {
			dev_err(state->dev, "failed to init phy lane %d\n", i);
			/* This lane is not initialised: leave it out. */
			state->phy[i] = NULL;
			goto err_exit;
		}
	}

	return 0;

err_exit:
	mdprxss_phy_exit(state, i);
	return ret;
}

// On failure no clock stays on: the labels fall through in reverse order, so a failing video clock
// releases the link clock and then the register clock.
static int mdprxss_clk_enable(struct mdprxss_state *state)
{
	int ret;

	ret = clk_prepare_enable(state->axi_clk);
	if (ret) {
		dev_err(state->dev, "failed to enable axi_clk (%d)\n", ret);
		return ret;
	}

	ret = clk_prepare_enable(state->rx_lnk_clk);
	if (ret) {
		dev_err(state->dev, "failed to enable rx_lnk_clk (%d)\n", ret);
		goto err_axi;
	}

	ret = clk_prepare_enable(state->rx_vid_clk);
	if (ret) {
		dev_err(state->dev, "failed to enable rx_vid_clk (%d)\n", ret);
		goto err_lnk;
	}

	return 0;

err_lnk:
	clk_disable_unprepare(state->rx_lnk_clk);
err_axi:
	clk_disable_unprepare(state->axi_clk);
	return ret;
}

static void mdprxss_clk_disable(struct mdprxss_state *state)
{
	clk_disable_unprepare(state->rx_vid_clk);
	clk_disable_unprepare(state->rx_lnk_clk);
	clk_disable_unprepare(state->axi_clk);
}

// Needs running clocks and the values checked by mdprxss_parse_of(). It runs before the interrupt
// is requested, so it changes the interrupt mask without the lock that later users of the mask
// take.
static void mdprxss_core_init(struct mdprxss_state *state)
{
	unsigned int i;
	u32 val;

	// The link-rate and lane-count writes sit between a 1 and a 0 in this register, as the
	// MDPRXSS_PROBE_8400 write does further down; keep them inside the pair.
	mdprxss_write(state, MDPRXSS_CONFIG_BRACKET, 1);
	mdprxss_write(state, MDPRXSS_MAX_LINK_RATE, state->link_rate);
	mdprxss_write(state, MDPRXSS_LANE_COUNT,
		      state->lane_count | MDPRXSS_LANE_COUNT_PROBE_OR);
	mdprxss_write(state, MDPRXSS_CONFIG_BRACKET, 0);

	// The core stays disabled from here until the last write of this function.
	mdprxss_write(state, MDPRXSS_CORE_ENABLE, 0);
	// Hz to whole MHz, rounded down: 99999001 gives 99.
	mdprxss_write(state, MDPRXSS_AXI_CLK_MHZ,
		      clk_get_rate(state->axi_clk) / 1000000);

	// Three full writes to one register, in this order; each replaces the previous value, so they
	// cannot be merged by OR.
	mdprxss_write(state, MDPRXSS_PHY_CTRL, MDPRXSS_PHY_CTRL_PROBE_3);
	mdprxss_write(state, MDPRXSS_PHY_CTRL, MDPRXSS_PHY_CTRL_PROBE_2);
	mdprxss_write(state, MDPRXSS_PHY_CTRL, MDPRXSS_PHY_CTRL_PROBE_3800000);

	mdprxss_write(state, MDPRXSS_PROBE_ZERO, 0);
	mdprxss_write(state, MDPRXSS_PROBE_ONE, 1);
	mdprxss_write(state, MDPRXSS_PROBE_1045, MDPRXSS_PROBE_1045_VAL);

	// A read-modify-write, so the MHz value written above survives beside the added bits.
	mdprxss_set(state, MDPRXSS_AXI_CLK_MHZ, MDPRXSS_AXI_CLK_PROBE_OR);

	mdprxss_write(state, MDPRXSS_CONFIG_BRACKET, 1);
	mdprxss_write(state, MDPRXSS_PROBE_8400, MDPRXSS_PROBE_8400_VAL);
	mdprxss_write(state, MDPRXSS_CONFIG_BRACKET, 0);

	/* Every interrupt unmasked while the EDID is loaded. */
	mdprxss_clr(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_ALL);

	// Each EDID byte takes a 32-bit write of its own, so the 384 bytes need 384 writes.
	for (i = 0; i < MDPRXSS_EDID_SIZE; i++)
		writel(morlek_edid[i], state->edid_base + MDPRXSS_EDID_BYTE(i));

	// Written only after the whole EDID is in place.
	mdprxss_write(state, MDPRXSS_EDID_LOADED, 1);

	// A set bit masks its interrupt. Everything is masked first, then the value read back is
	// reduced to the default mask, which unmasks all the other bits in one write.
	mdprxss_set(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_ALL);
	val = mdprxss_read(state, MDPRXSS_INTR_MASK);
	mdprxss_write(state, MDPRXSS_INTR_MASK,
		      val & MDPRXSS_INTR_DEFAULT_MASK);

	mdprxss_set(state, MDPRXSS_AXI_CLK_MHZ, MDPRXSS_AXI_CLK_PROBE_OR);
	mdprxss_write(state, MDPRXSS_PROBE_75M, MDPRXSS_PROBE_75M_VAL);
	mdprxss_clr(state, MDPRXSS_PROBE_END_CLR, MDPRXSS_PROBE_END_CLR_BIT);

	mdprxss_write(state, MDPRXSS_CORE_ENABLE, 1);
}

/*
 * Stops the interrupt before the clocks stop: the line is shared, so
 * another device's interrupt would run the handler on an unclocked core.
 * The core's interrupts are masked, a pending training-pattern step is
 * cancelled (it sees @stopping) and free_irq() waits for a running hard
 * handler and for the interrupt thread.
 */
static void mdprxss_irq_stop(struct mdprxss_state *state)
{
	unsigned long flags;

	// The flag and the mask change in one locked section. The handler, its thread and the audio
	// code test the flag under this lock before they touch the mask, so none can unmask anything
	// afterwards.
	spin_lock_irqsave(&state->lock, flags);
	state->stopping = true;
	mdprxss_write(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_ALL);
	spin_unlock_irqrestore(&state->lock, flags);

	// Called without the lock: it sleeps until the handlers are done, and they take that lock. On
	// a shared line the state pointer selects which handler to remove, so it must match the one
	// given at request time.
	free_irq(state->irq, state);
}

// Checks the configuration before any PHY or clock is touched, so a refusal here has nothing to
// undo.
static int mdprxss_parse_of(struct mdprxss_state *state)
{
	struct device_node *node = state->dev->of_node;
	struct device *dev = state->dev;
	u32 mode;
	int ret;

	ret = of_property_read_u32(node, "mrlk,bpc", &state->bpc);
	// -EINVAL means the property is absent. That case goes on to the check below, where the zeroed
	// bpc is refused as 0.
	if (ret && ret != -EINVAL) {
		dev_err(dev, "failed to get mrlk,bpp\n");
		return ret;
	}
	if (state->bpc != 8 && state->bpc != 10) {
		dev_err(dev, "unsupported bpc = %u\n", state->bpc);
		return -EINVAL;
	}

	state->hdcp_enable = of_property_read_bool(node, "mrlk,hdcp-enable");
	if (state->hdcp_enable) {
		dev_err(dev, "hdcp unsupported\n");
		return -EINVAL;
	}

	state->audio_enable = of_property_read_bool(node, "mrlk,audio-enable");
	if (!state->audio_enable)
		dev_info(dev, "audio not enabled\n");

	ret = of_property_read_u32(node, "mrlk,link-rate", &state->link_rate);
	if (ret) {
		dev_err(dev, "mrlk,link-rate property not found\n");
		return ret;
	}
	// The property holds a DisplayPort code in units of 0.27 Gbit/s per lane, not a rate: 8.1
	// Gbit/s is 30. mdprxss_core_init() writes it to the core unchanged.
	switch (state->link_rate) {
	case MDPRXSS_LINK_RATE_1_62:
	case MDPRXSS_LINK_RATE_2_7:
	case MDPRXSS_LINK_RATE_5_4:
	case MDPRXSS_LINK_RATE_8_1:
		break;
	default:
		dev_err(dev, "invalid link rate\n");
		return -EINVAL;
	}

	ret = of_property_read_u32(node, "mrlk,lane-count", &state->lane_count);
	if (ret) {
		dev_err(dev, "mrlk,lane-count property not found\n");
		return ret;
	}
	// The count bounds the loops over phy[], so it must not exceed the array, and training pattern
	// 1 resets phy[0], so there must be at least one lane.
	if (state->lane_count < 1 || state->lane_count > MDPRXSS_MAX_LANES) {
		dev_err(dev, "unsupported lane count = %u (1 to %d)\n",
			state->lane_count, MDPRXSS_MAX_LANES);
		return -EINVAL;
	}

	ret = of_property_read_u32(node, "mrlk,mode", &mode);
	if (ret) {
		dev_err(dev, "mrlk,mode property not found\n");
		return ret;
	}
	if (mode) {
		dev_err(dev, "driver does't support MST mode\n");
		return -EINVAL;
	}

	return 0;
}

// Memory, mappings, clock handles and PHY references are device-managed and need no cleanup here.
// The labels at the end undo only the remaining steps, in reverse order.
static int mdprxss_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct mdprxss_state *state;
	struct resource *res;
	int ret;

	// The zeroing matters: NULL PHY entries, no pending training step, and the stopping and
	// audio_init flags false are all starting values used later.
	state = devm_kzalloc(dev, sizeof(*state), GFP_KERNEL);
	if (!state)
		return -ENOMEM;
	state->dev = dev;

	state->adata = devm_kzalloc(dev, sizeof(*state->adata), GFP_KERNEL);
	if (!state->adata)
		return -ENOMEM;

	res = platform_get_resource_byname(pdev, IORESOURCE_MEM, "dp_base");
	// A missing resource needs no check of its own: devm_ioremap_resource() turns NULL into an
	// error pointer.
	state->dp_base = devm_ioremap_resource(dev, res);
	if (IS_ERR(state->dp_base)) {
		dev_err(dev, "couldn't map DisplayPort registers\n");
		return -ENODEV;
	}

	res = platform_get_resource_byname(pdev, IORESOURCE_MEM, "edid_base");
	state->edid_base = devm_ioremap_resource(dev, res);
	if (IS_ERR(state->edid_base)) {
		dev_err(dev, "Couldn't map EDID IP memory\n");
		return -ENOENT;
	}

	// Clock errors are returned as they are, so -EPROBE_DEFER reaches the driver core and the
	// probe is retried.
	state->axi_clk = devm_clk_get(dev, "s_axi_aclk");
	if (IS_ERR(state->axi_clk)) {
		ret = PTR_ERR(state->axi_clk);
		dev_err(dev, "failed to get s_axi_clk (%d)\n", ret);
		return ret;
	}

	state->rx_lnk_clk = devm_clk_get(dev, "rx_lnk_clk");
	if (IS_ERR(state->rx_lnk_clk)) {
		ret = PTR_ERR(state->rx_lnk_clk);
		dev_err(dev, "failed to get rx_lnk_clk (%d)\n", ret);
		return ret;
	}

	state->rx_vid_clk = devm_clk_get(dev, "rx_vid_clk");
	if (IS_ERR(state->rx_vid_clk)) {
		ret = PTR_ERR(state->rx_vid_clk);
		dev_err(dev, "failed to get rx_vid_clk (%d)\n", ret);
		return ret;
	}

	ret = mdprxss_parse_of(state);
	if (ret)
		return ret;

	ret = mdprxss_phy_init(state);
	if (ret)
		return ret;

	ret = mdprxss_clk_enable(state);
	if (ret)
		goto err_phy;

	// The lock must exist before the interrupt is requested, since the handler takes it.
	spin_lock_init(&state->lock);
	/* Before the component exists: a card bound at once may wait on it. */
	init_waitqueue_head(&state->adata->audio_update_q);
	mdprxss_core_init(state);

	state->pad.flags = MEDIA_PAD_FL_SOURCE;
	v4l2_subdev_init(&state->sd, &mdprxss_ops);
	state->sd.dev = dev;
	strscpy(state->sd.name, dev_name(dev), sizeof(state->sd.name));
	state->sd.entity.function = MEDIA_ENT_F_DV_DECODER;
	state->sd.entity.ops = &mdprxss_media_ops;
	state->sd.flags |= V4L2_SUBDEV_FL_HAS_DEVNODE |
			   V4L2_SUBDEV_FL_HAS_EVENTS;
	v4l2_set_subdevdata(&state->sd, state);
	ret = media_entity_pads_init(&state->sd.entity, 1, &state->pad);
	if (ret < 0)
		goto err_clk;

	// A negative number becomes ret without a request, so both failures share one path. Nothing is
	// held then, hence err_entity and not err_irq. The sub-device is set up before this because
	// the handler sends events through it.
	state->irq = platform_get_irq(pdev, 0);
	ret = state->irq < 0 ? state->irq :
		request_threaded_irq(state->irq, mdprxss_irq_handler,
				     mdprxss_irq_thread, IRQF_SHARED,
				     state->sd.name, state);
	if (ret) {
		dev_err(dev, "Err = %d Interrupt handler reg failed!\n", ret);
		goto err_entity;
	}

	// Must precede the audio registration: the capture callbacks fetch the state from here, as
	// remove does.
	platform_set_drvdata(pdev, state);

	ret = v4l2_async_register_subdev(&state->sd);
	if (ret < 0) {
		dev_err(dev, "failed to register subdev\n");
		goto err_irq;
	}

	if (state->audio_enable) {
		ret = mdprxss_audio_register(state);
		if (ret) {
			state->audio_init = false;
			dev_err(dev, "dp rx audio init failed\n");
			/* As in remove: no event once the sub-device goes. */
			mdprxss_irq_stop(state);
			v4l2_async_unregister_subdev(&state->sd);
			// Skips err_irq because the line is already freed.
			goto err_entity;
		}
		state->audio_init = true;
		dev_info(dev, "dp rx audio initialized\n");
	}

	return 0;

// Each label falls through to the steps set up before it.
err_irq:
	mdprxss_irq_stop(state);
err_entity:
	media_entity_cleanup(&state->sd.entity);
err_clk:
	mdprxss_clk_disable(state);
err_phy:
	mdprxss_phy_exit(state, MDPRXSS_MAX_LANES);
	return ret;
}

// Device-managed memory and mappings are released only after this returns, so the state stays
// valid throughout.
static int mdprxss_remove(struct platform_device *pdev)
{
	struct mdprxss_state *state = platform_get_drvdata(pdev);

	/*
	 * The interrupt first: an event raised once the sub-device is being
	 * unregistered would go to a node that is being released.
	 */
	mdprxss_irq_stop(state);
	v4l2_async_unregister_subdev(&state->sd);
	/*
	 * The sound card may still close a capture when the component goes:
	 * its shutdown writes the core, so the clocks must still run.
	 */
	if (state->audio_init)
		mdprxss_audio_unregister(state);
	media_entity_cleanup(&state->sd.entity);
	mdprxss_clk_disable(state);
	mdprxss_phy_exit(state, MDPRXSS_MAX_LANES);

	return 0;
}

// The empty entry ends the table; matching stops there.
static const struct of_device_id mdprxss_of_id_table[] = {
	{ .compatible = "mrlk,v-dp-rxss-3.0" },
	{ }
};
// Exports the table as module aliases, so the module can be loaded when a matching node appears.
MODULE_DEVICE_TABLE(of, mdprxss_of_id_table);

static struct platform_driver mdprxss_driver = {
	.driver = {
		.name = "morlek-dprxss",
		.of_match_table = mdprxss_of_id_table,
	},
	.probe = mdprxss_probe,
	.remove = mdprxss_remove,
};
module_platform_driver(mdprxss_driver);

MODULE_DESCRIPTION("Morlek DP Rx Subsystem Driver");
MODULE_LICENSE("GPL v2");
