// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: the platform driver, probe and
 * remove.
 *
 * The top of the driver: probe puts the core into its initial state with
 * the routines of every file below and hands the interrupt handlers, the
 * PHY callbacks and the sub-device operations to the kernel.
 */
#include <linux/clk.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/firmware.h>
#include <linux/interrupt.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/workqueue.h>
#include <media/media-entity.h>
#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

// The path is relative to the kernel's firmware search directories. The file is optional: without
// it the built-in EDID is used.
#define MHDMIRX_EDID_FILE	"morlek/morlek-hdmi-rx-edid.bin"

/*
 * "mrlk,edid-ram-size" admits at most 4096 bytes: the user EDID buffer
 * holds as many blocks as the largest valid RAM, so edid_blocks_max never
 * exceeds it.
 */
#define MHDMIRX_EDID_RAM_MAX	4096
// 4096 / 128 = 32 blocks.
#define MHDMIRX_EDID_BLOCKS_LIMIT (MHDMIRX_EDID_RAM_MAX / MHDMIRX_EDID_BLOCK_SIZE)

// These are the names looked up in the clock-names property of the device node, so they must match
// the device tree exactly.
static const char * const mhdmirx_clk_names[MHDMIRX_NUM_CLKS] = {
	"s_axi_cpu_aclk", "frl_clk", "s_axis_video_aclk",
};

// One row per supported maximum FRL rate: the lowest valid frequency in kHz of the FRL and video
// clocks, each with the text printed when the clock is out of range. Text and number are separate,
// so change both together.
struct mhdmirx_clk_range {
	u32 frl_low;
	const char *frl_text;
	u32 vid_low;
	const char *vid_text;
};

/* By max_frl_rate 4, 5, 6; a clock passes when clock - low <= 2000 kHz. */
static const struct mhdmirx_clk_range mhdmirx_clk_ranges[] = {
	{ 324000, "324-326", 299000, "299-301" },
	{ 379000, "379-381", 374000, "374-376" },
	{ 449000, "449-451", 399000, "399-401" },
};

#define MHDMIRX_CLK_SPAN_KHZ	2000

static bool mhdmirx_clk_in_range(u32 khz, u32 low)
{
	// Both ends are valid: with low 324000, the values 324000 and 326000 pass and 326001 fails.
	return khz >= low && khz - low <= MHDMIRX_CLK_SPAN_KHZ;
}

// Only prints; the caller goes on, so that one probe attempt reports both clocks if both are
// wrong.
static void print_dt_clk_err_msg(struct device *dev, const char *port,
				 const char *range)
{
	dev_err(dev,
		"The %s port is driven by a clock outside the valid range (%s MHz)",
		port, range);
}

// Also works after a partial mhdmirx_get_phys: lanes not obtained or not initialised are NULL, and
// phy_exit accepts NULL and returns 0. Each entry is set to NULL afterwards, so a lane is not
// exited twice.
static void mhdmirx_phy_release(struct mhdmirx_state *s)
{
	int i, ret;

	for (i = 0; i < MHDMIRX_PHY_LANES; i++) {
		ret = phy_exit(s->phy[i]);
		if (ret)
			dev_err(s->dev, "fail to exit phy(%d) %d\n", i, ret);
		s->phy[i] = NULL;
	}
}

/* The register writes that leave the core stopped, masked, hot-plug low. */
static void mhdmirx_core_init(struct mhdmirx_state *s)
{
	unsigned long rate = mhdmirx_axi_rate(s);
	u32 val;
	int n;

	// The FRL block is masked before anything else is touched, and the other blocks are stopped
	// before their interrupts are masked.
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmi_frlreset(s);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SINK_VERSION, 1);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_RATE, 0);

	mhdmirx_write(s, MHDMIRX_PIO_CTRL_CLR, MHDMIRX_CTRL_RUN);
	for (n = 1; n <= MHDMIRX_TMR_COUNT; n++)
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_CLR, MHDMIRX_TMR_RUN(n));
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_AUD_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_LNKSTA_CTRL_CLR, MHDMIRX_CTRL_RUN);

	mhdmirx_write(s, MHDMIRX_PIO_CTRL_CLR, MHDMIRX_CTRL_IE);
	for (n = 1; n <= MHDMIRX_TMR_COUNT; n++)
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_CLR, MHDMIRX_TMR_IE(n));
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_CLR, MHDMIRX_CTRL_IE);

	// The SCDC registers are cleared by a pulse, with a sleep while the bit is set. FLT_ready and
	// Sink_Version are written after it, since a value written before would be wiped.
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_SET, MHDMIRX_DDC_CTRL_SCDC_CLR);
	usleep_range(50, 100);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_CLR, MHDMIRX_DDC_CTRL_SCDC_CLR);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SINK_VERSION, 1);

	// Hot plug is held low while the core is set up, so the source is not invited to read an EDID
	// that is not loaded yet.
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_HPD);
	mhdmirx_write(s, MHDMIRX_PIO_IN_EVT_RISE, MHDMIRX_PIO_RISE_EVENTS);
	mhdmirx_write(s, MHDMIRX_PIO_IN_EVT_FALL, MHDMIRX_PIO_FALL_EVENTS);

	// The timers are started first and their interrupts enabled in a second pass. The call at the
	// end of the function masks the core again, so nothing is delivered yet.
	for (n = 1; n <= MHDMIRX_TMR_COUNT; n++)
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_SET, MHDMIRX_TMR_RUN(n));
	for (n = 1; n <= MHDMIRX_TMR_COUNT; n++)
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_SET, MHDMIRX_TMR_IE(n));

	mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_FRL_CTRL_PROBE_ON3);

	/* A timebase of 200 ms. */
	val = mhdmirx_read(s, MHDMIRX_VTD_CTRL) & ~MHDMIRX_VTD_CTRL_TIMEBASE_MASK;
	// The count is a fifth of the clock rate, 20,000,000 at 100 MHz. The mask keeps it inside its
	// field, so the other control bits read above are preserved.
	val |= ((u32)(rate / 5) << MHDMIRX_VTD_CTRL_TIMEBASE_SHIFT) &
	       MHDMIRX_VTD_CTRL_TIMEBASE_MASK;
	mhdmirx_write(s, MHDMIRX_VTD_CTRL, val);

	mhdmirx_write(s, MHDMIRX_DDC_CTRL_SET, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_SET, MHDMIRX_DDC_CTRL_PROBE_ON);
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_SET, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_LNKSTA_CTRL_SET, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_CTRL_RUN);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_RATE, 0);
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_CTRL_IE);

	// Gives lanes 0 to 3 the patterns 5, 6, 7 and 8. Training requests these from the source, and
	// mhdmirx_check_ltp accepts exactly this range.
	for (n = 0; n < MHDMIRX_PHY_LANES; n++)
		s->ltp_cfg[n] = 5 + n;

	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_RATE, 0);
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_FRL_CTRL_PROBE_ON14);

	// The built-in EDID is loaded first, so the RAM has valid contents before probe tries the
	// firmware file.
	mhdmirx_load_edid(s, morlek_frl_edid, sizeof(morlek_frl_edid));

	// The resets are asserted and then released in the reverse order, RST0 last.
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST20);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST22);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_RX_RST22);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_RX_RST20);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_RX_RST0);

	// The core stays masked until the end of probe. The PIO block, which reports the cable, is not
	// started here either.
	mhdmirx_disable_allintr(s);
}

/* Lanes 0 to 2 carry patterns 5 to 8; lane 3 may be 0 (three lanes). */
static int mhdmirx_check_ltp(struct mhdmirx_state *s)
{
	int i;

	for (i = 0; i < MHDMIRX_PHY_LANES; i++) {
		u8 v = s->ltp_cfg[i];

		// For example, 5, 6, 7, 0 passes as a three-lane setup, while a 0 on lane 1 is refused.
		if (v >= 5 && v <= 8)
			continue;
		if (i == 3 && !v)
			continue;
		dev_err(s->dev, "invalid ltp byte %u for lane %u", v, i);
		dev_err(s->dev, "Failed to enable FRL mode %d", -EINVAL);
		return -EINVAL;
	}

	return 0;
}

// Reads and checks the device tree properties. The first missing or invalid one ends the parse,
// except that both clock frequencies are checked before the result is returned.
static int mhdmirx_parse_of(struct mhdmirx_state *s)
{
	struct device_node *node = s->dev->of_node;
	struct device *dev = s->dev;
	const struct mhdmirx_clk_range *r;
	bool bad = false;
	int ret;

	// A 16-bit read: the property has to be written with /bits/ 16 in the device tree. A plain
	// 32-bit cell would give its upper half, 0 for these sizes, and be refused below. The u8
	// properties likewise need /bits/ 8.
	ret = of_property_read_u16(node, "mrlk,edid-ram-size",
				   &s->edid_ram_size);
	if (ret) {
		dev_err(dev, "mrlk,edid-ram-size property not found.\n");
		return ret;
	}
	switch (s->edid_ram_size) {
	case 256:
	case 512:
	case 1024:
	case 4096:
		break;
	default:
		dev_err(dev, "invalid edid ram size %d in dt\n",
			s->edid_ram_size);
		return -EINVAL;
	}
	// The sizes accepted above give 2, 4, 8 or 32 blocks.
	s->edid_blocks_max = s->edid_ram_size / MHDMIRX_EDID_BLOCK_SIZE;

	ret = of_property_read_u8(node, "mrlk,input-pixels-per-clock",
				  &s->input_ppc);
	if (ret) {
		dev_err(dev, "mrlk,input-pixels-per-clock property not found.\n");
		return ret;
	}
	if (s->input_ppc != 4 && s->input_ppc != 8) {
		dev_err(dev, "dt pixels per clock %d  is invalid.\n",
			s->input_ppc);
		return -EINVAL;
	}

	ret = of_property_read_u8(node, "mrlk,max-bits-per-component",
				  &s->max_bpc);
	if (ret) {
		dev_err(dev, "mrlk,max-bit-per-component property not found.\n");
		return ret;
	}
	if (s->max_bpc != 8 && s->max_bpc != 10 && s->max_bpc != 12 &&
	    s->max_bpc != 16) {
		dev_err(dev, "dt max bits per component %d is invalid.\n",
			s->max_bpc);
		return -EINVAL;
	}

	ret = of_property_read_u8(node, "mrlk,max-frl-rate", &s->max_frl_rate);
	if (ret) {
		dev_err(dev, "mrlk,max-frl-rate property not found.\n");
		return ret;
	}
	if (s->max_frl_rate < 4 || s->max_frl_rate > 6) {
		dev_err(dev, "dt max frl rate %d is invalid.\n",
			s->max_frl_rate);
		return -EINVAL;
	}

	ret = of_property_read_u32(node, "mrlk,frl-clk-freq-khz",
				   &s->frl_clk_freq_khz);
	if (ret) {
		dev_err(dev, "frl clk freq khz property not found!");
		return ret;
	}

	ret = of_property_read_u32(node, "mrlk,vid-clk-freq-khz",
				   &s->vid_clk_freq_khz);
	if (ret) {
		dev_err(dev, "video clk freq khz property not found!");
		return ret;
	}

	// The check above limits the rate to 4 to 6, so the index is 0 to 2. A rate of 5 selects the
	// second row: 379 to 381 MHz for the FRL clock and 374 to 376 MHz for video.
	r = &mhdmirx_clk_ranges[s->max_frl_rate - 4];
	if (!mhdmirx_clk_in_range(s->frl_clk_freq_khz, r->frl_low)) {
		print_dt_clk_err_msg(dev, "frl_clk", r->frl_text);
		bad = true;
	}
	if (!mhdmirx_clk_in_range(s->vid_clk_freq_khz, r->vid_low)) {
		print_dt_clk_err_msg(dev, "vid_clk", r->vid_text);
		bad = true;
	}

	return bad ? -EINVAL : 0;
}

// Gets and initialises the lanes in order and stops at the first failure. Lanes already
// initialised are left to the caller, which releases them with mhdmirx_phy_release.
static int mhdmirx_get_phys(struct mhdmirx_state *s)
{
	char name[16];
	int i, ret;

	for (i = 0; i < MHDMIRX_PHY_LANES; i++) {
		snprintf(name, sizeof(name), "hdmi-phy%d", i);
		s->phy[i] = devm_phy_get(s->dev, name);
		if (IS_ERR(s->phy[i])) {
			ret = PTR_ERR(s->phy[i]);
			// The error pointer is replaced by NULL, because mhdmirx_phy_release would otherwise
			// pass it to phy_exit.
			s->phy[i] = NULL;
			// dev_err_probe keeps a deferred probe out of the error log, as happens when the PHY
			// driver has not bound yet.
			return dev_err_probe(s->dev, ret,
					     "failed to get phy lane %s index %d\n",
					     name, i);
		}

		/* A lane whose init failed is not exited with the others. */
		ret = phy_init(s->phy[i]);
		if (ret) {
			dev_err(s->dev, "failed to init phy lane %d\n", i);
			s->phy[i] = NULL;
			return ret;
		}
	}

	return 0;
}

/* The firmware file's EDID when it is a whole number of blocks that fit. */
static int mhdmirx_load_initial_edid(struct mhdmirx_state *s)
{
	const struct firmware *fw;
	const u8 *edid = morlek_frl_edid;
	u32 length = sizeof(morlek_frl_edid);
	size_t n;

	if (!request_firmware(&fw, MHDMIRX_EDID_FILE, s->dev)) {
		n = fw->size / MHDMIRX_EDID_BLOCK_SIZE;
		// A file of 256 bytes gives n = 2 and is used. One of 300 bytes leaves a remainder of 44,
		// and an empty one gives n = 0; both fall back to the built-in EDID.
		if (!(fw->size % MHDMIRX_EDID_BLOCK_SIZE) && n >= 1 &&
		    n <= s->edid_blocks_max) {
			// The data is copied because fw->data is gone after release_firmware, while the EDID
			// is still needed for the load below. The buffer has room for the largest block count
			// admitted.
			memcpy(s->edid_user, fw->data, fw->size);
			s->edid_user_blocks = n;
			edid = s->edid_user;
			length = fw->size;
		} else {
			dev_err(s->dev,
				"%s must be n * 128 bytes, with 1 <= n <= %d, using Morlek built-in EDID instead.\n",
				MHDMIRX_EDID_FILE, s->edid_blocks_max);
		}
		release_firmware(fw);
	}

	if (s->edid_user_blocks)
		dev_info(s->dev, "Loading firmware edid\n");
	else
		dev_info(s->dev, "Loading Morlek default edid\n");

	return mhdmirx_load_edid(s, edid, length);
}

static void mhdmirx_register_phy_cbs(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	// Cleared first, so that fields not set here do not reach the PHY driver as stack contents.
	memset(&opts, 0, sizeof(opts));
	opts.register_cb = 1;
	opts.cb = phy_rxinit_cb;
	opts.cb_ctx = s;
	opts.cb_kind = MHDMIRX_PHY_CB_RXINIT;
	mhdmirx_phy_configure(s, &opts);

	// The same structure is used again: register_cb and cb_ctx carry over from the first call, and
	// just the callback and its kind change.
	opts.cb = phy_rxready_cb;
	opts.cb_kind = MHDMIRX_PHY_CB_RXREADY;
	mhdmirx_phy_configure(s, &opts);

	opts.config_tmds = 1;
	mhdmirx_phy_configure(s, &opts);
}

// Brings the device up in dependency order: memory, clocks, core registers, interrupt, device
// tree, PHYs, sub-device, EDID. Core interrupts and cable detection are switched on at the very
// end.
static int mhdmirx_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct mhdmirx_state *s;
	struct v4l2_subdev *sd;
	u32 val;
	int i, ret;

	s = devm_kzalloc(dev, sizeof(*s), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	platform_set_drvdata(pdev, s);
	s->dev = dev;

	s->regs = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(s->regs))
		return PTR_ERR(s->regs);

	// The device tree has not been parsed yet, so the buffer is sized for the largest EDID RAM and
	// not for the one fitted.
	s->edid_user = devm_kzalloc(dev, MHDMIRX_EDID_BLOCKS_LIMIT *
				    MHDMIRX_EDID_BLOCK_SIZE, GFP_KERNEL);
	s->clks = devm_kcalloc(dev, MHDMIRX_NUM_CLKS, sizeof(*s->clks),
			       GFP_KERNEL);
	if (!s->edid_user || !s->clks)
		return -ENOMEM;
	for (i = 0; i < MHDMIRX_NUM_CLKS; i++)
		s->clks[i].id = mhdmirx_clk_names[i];

	ret = devm_clk_bulk_get(dev, MHDMIRX_NUM_CLKS, s->clks);
	if (ret)
		return ret;
	// The clocks must run before the first register access, which comes in mhdmirx_core_init.
	ret = clk_bulk_prepare_enable(MHDMIRX_NUM_CLKS, s->clks);
	if (ret)
		return ret;

	mutex_init(&s->mhdmi_mutex);
	mutex_init(&s->stream_lock);
	s->work_queue = create_singlethread_workqueue("morlek-hdmi-rx-wq");
	if (!s->work_queue) {
		dev_err(dev, "fail to create work queue!\n");
		ret = -EINVAL;
		goto err_clk;
	}
	INIT_DELAYED_WORK(&s->hotplug_work,
			  mhdmirx_delayed_work_enable_hotplug);
	mhdmirx_phy_cb_init(s);

	mhdmirx1_clear(s);
	mhdmirx_core_init(s);

	ret = mhdmirx_check_ltp(s);
	if (ret)
		goto err_wq;

	s->ffe_adjust = 1;
	// Read, change and write back: only the probe field is replaced, so the run and interrupt bits
	// set by mhdmirx_core_init are kept.
	val = mhdmirx_read(s, MHDMIRX_FRL_CTRL) &
	      ~MHDMIRX_FRL_CTRL_PROBE_FIELD_MASK;
	val |= MHDMIRX_FRL_CTRL_PROBE_FIELD_VAL <<
	       MHDMIRX_FRL_CTRL_PROBE_FIELD_SHIFT;
	mhdmirx_write(s, MHDMIRX_FRL_CTRL, val);

	s->frl_state = MHDMIRX_FRL_READY;
	mhdmi_execfrlstate(s);

	/*
	 * An interrupt controller that is itself a module and not yet bound
	 * defers the probe, to be retried; only a missing interrupt is
	 * refused for good.
	 */
	s->irq = platform_get_irq(pdev, 0);
	if (s->irq == -EPROBE_DEFER) {
		ret = dev_err_probe(dev, s->irq, "get irq failed %d\n", s->irq);
		goto err_wq;
	}
	if (s->irq < 0) {
		dev_err(dev, "get irq failed %d\n", s->irq);
		ret = -EINVAL;
		goto err_wq;
	}
	// The core is still masked here and has to stay so: the handlers use max_frl_rate and the
	// PHYs, which are filled in below. IRQF_ONESHOT keeps the line masked until the thread has
	// finished.
	ret = devm_request_threaded_irq(dev, s->irq, mhdmirx_irq_handler,
					mhdmirx_irq_thread, IRQF_ONESHOT,
					dev_name(dev), s);
	if (ret) {
		dev_err(dev, "failed to register irq handler %d\n", ret);
		goto err_wq;
	}

	ret = mhdmirx_parse_of(s);
	if (ret)
		goto err_wq;

	ret = mhdmirx_get_phys(s);
	// A failure part way may leave some lanes initialised, so this goes to the label that releases
	// PHYs and not to err_wq.
	if (ret)
		goto err_phy;

	sd = &s->sd;
	v4l2_subdev_init(sd, &mhdmirx_ops);
	sd->dev = dev;
	strscpy(sd->name, dev_name(dev), sizeof(sd->name));
	sd->entity.ops = &mmedia_ops;
	sd->entity.function = MEDIA_ENT_F_DV_DECODER;
	sd->flags |= V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS;
	// Lets the sub-device operations find the driver state from the sub-device they are given.
	v4l2_set_subdevdata(sd, s);
	s->pad.flags = MEDIA_PAD_FL_SOURCE;
	ret = media_entity_pads_init(&sd->entity, 1, &s->pad);
	if (ret) {
		dev_err(dev, "failed to init media %d\n", ret);
		goto err_phy;
	}
	ret = v4l2_async_register_subdev(sd);
	if (ret) {
		dev_err(dev, "failed to register v4l subdev %d\n", ret);
		goto err_entity;
	}

	/*
	 * Registered, so a pipeline may already have bound the sub-device and
	 * exposed its node: a set-EDID from user space must not write the
	 * EDID RAM in the middle of this load.
	 */
	mutex_lock(&s->mhdmi_mutex);
	ret = mhdmirx_load_initial_edid(s);
	mutex_unlock(&s->mhdmi_mutex);
	if (ret) {
		dev_err(dev, "failed to load edid\n");
		goto err_subdev;
	}

	mhdmirx_register_phy_cbs(s);

	// From here on events are delivered. The PIO block is started after the unmasking, so a cable
	// already plugged in is reported once the EDID and the PHY callbacks are in place.
	mhdmirx_enable_allintr(s);
	mhdmirx_write(s, MHDMIRX_PIO_CTRL_SET, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_PIO_CTRL_SET, MHDMIRX_CTRL_IE);

	dev_info(dev, "driver probe successful\n");
	return 0;

// The labels undo the steps in reverse order, and each failure jumps to the label of the last step
// that succeeded. A new step needs its undo at the matching place. Memory, registers and the
// interrupt are device-managed and released by the driver core.
err_subdev:
	v4l2_async_unregister_subdev(sd);
err_entity:
	media_entity_cleanup(&sd->entity);
err_phy:
	mhdmirx_phy_release(s);
err_wq:
	// The cancel removes work still waiting for its delay but does not wait for work already
	// running; destroy_workqueue drains the queue and does that.
	cancel_delayed_work(&s->hotplug_work);
	destroy_workqueue(s->work_queue);
err_clk:
	clk_bulk_disable_unprepare(MHDMIRX_NUM_CLKS, s->clks);
	return ret;
}

static int mhdmirx_remove(struct platform_device *pdev)
{
	struct mhdmirx_state *s = platform_get_drvdata(pdev);

	/*
	 * No handler may run once the clocks stop: the line is masked and
	 * any handler in flight finished before the core is masked too.
	 */
	disable_irq(s->irq);
	// Writes registers, so it has to come while the clocks are still on.
	mhdmirx_disable_allintr(s);

	v4l2_async_unregister_subdev(&s->sd);
	media_entity_cleanup(&s->sd.entity);
	// The PHY callbacks get the driver state as their context, so they are stopped before the PHYs
	// are released and the state is freed.
	mhdmirx_phy_cb_stop(s);
	mhdmirx_phy_release(s);
	cancel_delayed_work(&s->hotplug_work);
	destroy_workqueue(s->work_queue);
	// The clocks go last, after the hot-plug work, which writes a register, can no longer run.
	clk_bulk_disable_unprepare(MHDMIRX_NUM_CLKS, s->clks);
	dev_info(&pdev->dev, "driver removed successfully\n");

	return 0;
}

static const struct of_device_id mhdmirx_of_id_table[] = {
	{ .compatible = "mrlk,v-hdmi-rxss1-1.1" },
	{ }
};
// Exports the table in the module's alias data, so that the module can be loaded automatically
// when a matching node is found.
MODULE_DEVICE_TABLE(of, mhdmirx_of_id_table);

static struct platform_driver mhdmirx_driver = {
	.driver = {
		.name = "mrlk-hdmi21rxss",
		.of_match_table = mhdmirx_of_id_table,
	},
	.probe = mhdmirx_probe,
	.remove = mhdmirx_remove,
};
module_platform_driver(mhdmirx_driver);
