// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: interrupt enables, the stream data
 * reset, the EDID RAM loader with the built-in EDID, and the driver's side
 * of the HDMI PHY.
 *
 * Over mhdmirx_scdc.c only (the cable state's Scrambler_Status); every
 * other file builds on this one.
 */
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/module.h>
#include <linux/phy/phy.h>
#include <linux/preempt.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

void mhdmirx_disable_allintr(struct mhdmirx_state *s)
{
	int n;

	mhdmirx_write(s, MHDMIRX_PIO_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_CLR, MHDMIRX_CTRL_IE);
	for (n = 1; n <= MHDMIRX_TMR_COUNT; n++)
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_CLR, MHDMIRX_TMR_IE(n));
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_AUD_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_CLR, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_LNKSTA_CTRL_CLR, MHDMIRX_CTRL_IE);
}

/* The audio block's interrupt stays off. */
void mhdmirx_enable_allintr(struct mhdmirx_state *s)
{
	int n;

	mhdmirx_write(s, MHDMIRX_PIO_CTRL_SET, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_SET, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_SET, MHDMIRX_CTRL_IE);
	for (n = 1; n <= MHDMIRX_TMR_COUNT; n++)
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_SET, MHDMIRX_TMR_IE(n));
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_SET, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_CTRL_IE);
	mhdmirx_write(s, MHDMIRX_LNKSTA_CTRL_SET, MHDMIRX_CTRL_IE);
}

/* Resets the stream data; the receive path is held. */
void mhdmirx1_clear(struct mhdmirx_state *s)
{
	s->interlaced = 0;
	s->stream_state = MHDMIRX_STREAM_DOWN;
	s->color_space = MHDMIRX_CS_RGB;
	s->color_depth = 8;
	memset(&s->timing, 0, sizeof(s->timing));
	s->vsync_pos = 0;
	s->hsync_pos = 0;
	mutex_lock(&s->stream_lock);
	memset(&s->dv_timings, 0, sizeof(s->dv_timings));
	memset(&s->mbus_fmt, 0, sizeof(s->mbus_fmt));
	s->stream_valid = 0;
	mutex_unlock(&s->stream_lock);
	s->avi_retries = 0;
	s->frl_mode = 0;
	s->frl_state = MHDMIRX_FRL_LEGACY;
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST20);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST22);
}

/* No stream: the sub-device reports no signal and refuses the timings. */
void mhdmirx_stream_invalidate(struct mhdmirx_state *s)
{
	mutex_lock(&s->stream_lock);
	s->stream_valid = 0;
	mutex_unlock(&s->stream_lock);
}

/*
 * The built-in EDID (a base block and one CTA-861 extension): loaded by
 * probe unless the firmware file holds a valid one, and answered by
 * get-EDID while no user EDID is stored.
 */
const u8 morlek_frl_edid[256] = {
	0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,
	0x36, 0x4b, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12,
	0x17, 0x1d, 0x01, 0x03, 0x80, 0xa0, 0x5a, 0x78,
	0x0a, 0xee, 0x91, 0xa3, 0x54, 0x4c, 0x99, 0x26,
	0x0f, 0x50, 0x54, 0x21, 0x00, 0x00, 0x01, 0x01,
	0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
	0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x08, 0xe8,
	0x00, 0x30, 0xf2, 0x70, 0x5a, 0x80, 0xb0, 0x58,
	0x8a, 0x00, 0x20, 0xc2, 0x31, 0x00, 0x00, 0x1e,
	0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40,
	0x58, 0x2c, 0x45, 0x00, 0x20, 0xc2, 0x31, 0x00,
	0x00, 0x1e, 0x00, 0x00, 0x00, 0xfd, 0x00, 0x18,
	0x90, 0x0f, 0x8c, 0x3c, 0x00, 0x0a, 0x20, 0x20,
	0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0xfc,
	0x00, 0x4d, 0x4f, 0x52, 0x4c, 0x45, 0x4b, 0x20,
	0x48, 0x44, 0x4d, 0x49, 0x32, 0x31, 0x01, 0xdd,
	0x02, 0x03, 0x44, 0xf1, 0x56, 0xc4, 0xc3, 0xc2,
	0xd4, 0xd3, 0xd2, 0xc1, 0x7f, 0x7e, 0x7d, 0xdb,
	0xda, 0x66, 0x65, 0x76, 0x75, 0x61, 0x60, 0x3f,
	0x40, 0x10, 0x1f, 0x2c, 0x0f, 0x7f, 0x07, 0x5f,
	0x7c, 0x01, 0x57, 0x06, 0x03, 0x67, 0x7e, 0x03,
	0x6b, 0x03, 0x0c, 0x00, 0x10, 0x00, 0x38, 0x3c,
	0x20, 0x00, 0x20, 0x03, 0x67, 0xd8, 0x5d, 0xc4,
	0x01, 0x78, 0x80, 0x63, 0xe4, 0x0f, 0x09, 0xcc,
	0x00, 0xe2, 0x00, 0xcf, 0x08, 0xe8, 0x00, 0x30,
	0xf2, 0x70, 0x5a, 0x80, 0xb0, 0x58, 0x8a, 0x00,
	0x20, 0xc2, 0x31, 0x00, 0x00, 0x1e, 0x04, 0x74,
	0x00, 0x30, 0xf2, 0x70, 0x5a, 0x80, 0xb0, 0x58,
	0x8a, 0x00, 0x20, 0xc2, 0x31, 0x00, 0x00, 0x1e,
	0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40,
	0x58, 0x2c, 0x45, 0x00, 0x20, 0xc2, 0x31, 0x00,
	0x00, 0x1e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x94,
};

int mhdmirx_load_edid(struct mhdmirx_state *s, const u8 *edid, u32 length)
{
	u32 wc, i;

	wc = mhdmirx_read(s, MHDMIRX_DDC_EDID_STA) & MHDMIRX_DDC_EDID_WC_MASK;
	if (length > wc) {
		dev_err(s->dev, "fail as length > edid wc!\n");
		return -EINVAL;
	}

	mhdmirx_write(s, MHDMIRX_DDC_EDID_ADDR, 0);
	for (i = 0; i < length; i++)
		mhdmirx_write(s, MHDMIRX_DDC_EDID_DATA, edid[i]);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_SET, MHDMIRX_DDC_CTRL_EDID_EN);

	return 0;
}

/* Hands one record to the four lanes in turn; stops at the first error. */
int mhdmirx_phy_configure(struct mhdmirx_state *s, struct hdmiphy_opts *opts)
{
	int i, ret;

	for (i = 0; i < MHDMIRX_PHY_LANES; i++) {
		ret = phy_configure(s->phy[i],
				    (union phy_configure_opts *)opts);
		if (ret) {
			dev_err(s->dev, "phy_configure error %d\n", ret);
			return ret;
		}
	}

	return 0;
}

/* The TMDS bit clock ratio the source set in SCDC, to the PHY. */
static void mhdmirx_phy_rxinit(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	memset(&opts, 0, sizeof(opts));
	opts.set_clk_ratio = 1;
	opts.clk_ratio = !!(mhdmirx_read(s, MHDMIRX_PIO_IN) &
			    MHDMIRX_PIO_IN_TMDS_RATIO);
	mhdmirx_phy_configure(s, &opts);
}

/* The receive reference clock, from the PHY. */
static void mhdmirx_phy_rxready(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;
	int ret;

	memset(&opts, 0, sizeof(opts));
	opts.get_refclk = 1;
	ret = mhdmirx_phy_configure(s, &opts);
	if (ret) {
		dev_err(s->dev, "Unable to get ref clk from phy %d\n", ret);
		return;
	}
	s->ref_clock = (u32)opts.refclk;
}

static void mhdmirx_phy_rxinit_work(struct work_struct *work)
{
	mhdmirx_phy_rxinit(container_of(work, struct mhdmirx_state,
					phy_rxinit_work));
}

static void mhdmirx_phy_rxready_work(struct work_struct *work)
{
	mhdmirx_phy_rxready(container_of(work, struct mhdmirx_state,
					 phy_rxready_work));
}

/*
 * The PHY may call back from its interrupt handler, where phy_configure()
 * must not be called (it takes the PHY's mutex): the callback's work is
 * then queued, unless remove has begun.
 */
static bool mhdmirx_phy_cb_deferred(struct mhdmirx_state *s,
				    struct work_struct *work)
{
	unsigned long flags;

	if (!in_interrupt() && !irqs_disabled())
		return false;

	spin_lock_irqsave(&s->phy_cb_lock, flags);
	if (!s->phy_cb_stopped)
		queue_work(s->work_queue, work);
	spin_unlock_irqrestore(&s->phy_cb_lock, flags);

	return true;
}

/* Before the callbacks are registered with the PHY. */
void mhdmirx_phy_cb_init(struct mhdmirx_state *s)
{
	spin_lock_init(&s->phy_cb_lock);
	s->phy_cb_stopped = false;
	INIT_WORK(&s->phy_rxinit_work, mhdmirx_phy_rxinit_work);
	INIT_WORK(&s->phy_rxready_work, mhdmirx_phy_rxready_work);
}

/* Before the PHYs are released: no callback work runs after this. */
void mhdmirx_phy_cb_stop(struct mhdmirx_state *s)
{
	unsigned long flags;

	spin_lock_irqsave(&s->phy_cb_lock, flags);
	s->phy_cb_stopped = true;
	spin_unlock_irqrestore(&s->phy_cb_lock, flags);

	cancel_work_sync(&s->phy_rxinit_work);
	cancel_work_sync(&s->phy_rxready_work);
}

/* Called by the PHY: the TMDS bit clock ratio the source set in SCDC. */
void phy_rxinit_cb(void *ctx)
{
	struct mhdmirx_state *s = ctx;

	if (!mhdmirx_phy_cb_deferred(s, &s->phy_rxinit_work))
		mhdmirx_phy_rxinit(s);
}

/* Called by the PHY: the receive reference clock is known. */
void phy_rxready_cb(void *ctx)
{
	struct mhdmirx_state *s = ctx;

	if (!mhdmirx_phy_cb_deferred(s, &s->phy_rxready_work))
		mhdmirx_phy_rxready(s);
}

void phyresetcb(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	s->phy_reset_needed = 0;
	s->lts3_ticks = 0;
	memset(&opts, 0, sizeof(opts));
	opts.reset = 1;
	mhdmirx_phy_configure(s, &opts);
}

void tmdsconfig(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	memset(&opts, 0, sizeof(opts));
	opts.config_tmds = 1;
	mhdmirx_phy_configure(s, &opts);
	mhdmirx_write(s, MHDMIRX_FRL_VCKE_RATIO, 0);
}

void frlconfig(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	memset(&opts, 0, sizeof(opts));
	opts.config_frl = 1;
	opts.linerate = (u64)s->frl_line_rate * 1000000000ULL;
	opts.lanes = s->frl_lanes;
	mhdmirx_phy_configure(s, &opts);
}

void rxstreaminit(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	memset(&opts, 0, sizeof(opts));
	opts.stream_params = 1;
	opts.ppc = 4;
	opts.bpc = s->color_space == MHDMIRX_CS_YUV422 ? 8 : s->color_depth;
	mhdmirx_phy_configure(s, &opts);
}

/* Applies the cable state after a cable-detect change. */
void rxconnect(struct mhdmirx_state *s)
{
	struct hdmiphy_opts opts;

	memset(&opts, 0, sizeof(opts));
	if (s->cable_connected) {
		mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_HPD);
		opts.set_cable = 1;
		opts.cable = 1;
		mhdmirx_phy_configure(s, &opts);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST21);
		return;
	}

	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_HPD);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_DESCRAMBLER);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SCRAMBLER_STATUS, 0);
	opts.set_clk_ratio = 1;
	opts.clk_ratio = 0;
	mhdmirx_phy_configure(s, &opts);
	/* The same record again: the clock-ratio request is repeated. */
	opts.set_cable = 1;
	opts.cable = 0;
	mhdmirx_phy_configure(s, &opts);
}

MODULE_DESCRIPTION("Morlek HDMI 2.1 Rx Subsystem Driver");
MODULE_LICENSE("GPL v2");
