// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek DisplayPort receiver subsystem: interrupt handling and link
 * training.
 *
 * The hard handler does everything at once except the PHY calls of
 * training pattern 1: phy_configure() and phy_reset() sleep (they take the
 * PHY's mutex, and phy_reset() resumes the PHY through runtime PM), so
 * that step runs in the interrupt's thread. Every change of the interrupt
 * mask is made by the hard handler, in the order the events arrive:
 * training pattern 1 unmasks everything there and then, except its own
 * bit, which stays masked until the thread has configured the lanes; the
 * thread then unmasks that bit alone. A training pattern seen meanwhile
 * unmasks everything else again and makes the thread run the step once
 * more.
 */
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/phy/phy.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>

#include "mdprxss.h"
#include "mdprxss_io.h"
#include "mdprxss_regs.h"

/* Sets, then clears, one bit of the pulse register. */
static void mdprxss_pulse(struct mdprxss_state *state, u32 bit)
{
	mdprxss_set(state, MDPRXSS_PULSE, bit);
	mdprxss_clr(state, MDPRXSS_PULSE, bit);
}

static void mdprxss_notify_source_change(struct mdprxss_state *state)
{
	memset(&state->event, 0, sizeof(state->event));
	state->event.type = V4L2_EVENT_SOURCE_CHANGE;
	state->event.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
	v4l2_subdev_notify_event(&state->sd, &state->event);
}

/* DisplayPort bit-depth code of MISC0 bits 7-5, in bits per component. */
static u32 mdprxss_misc0_bpc(u32 misc0)
{
	static const u8 bpc[] = { 6, 8, 10, 12, 16 };
	u32 code = (misc0 >> MDPRXSS_MISC0_DEPTH_SHIFT) &
		   MDPRXSS_MISC0_DEPTH_MASK;

	return code < ARRAY_SIZE(bpc) ? bpc[code] : 0;
}

/* Training pattern 1, in process context: the PHY calls sleep. */
void mdprxss_irq_tp1(struct mdprxss_state *state)
{
	union phy_configure_opts phy_opts;
	unsigned int i;
	u32 code;

	code = mdprxss_read(state, MDPRXSS_RX_LINK_RATE);
	memset(&phy_opts, 0, sizeof(phy_opts));
	switch (code) {
	case MDPRXSS_LINK_RATE_1_62:
	case MDPRXSS_LINK_RATE_2_7:
	case MDPRXSS_LINK_RATE_5_4:
	case MDPRXSS_LINK_RATE_8_1:
		phy_opts.dp.link_rate = code * MDPRXSS_LINK_RATE_UNIT_MBPS;
		break;
	default:
		dev_err(state->dev, "invalid link rate\n");
		break;
	}
	phy_opts.dp.set_rate = 1;

	for (i = 0; i < state->lane_count; i++)
		phy_configure(state->phy[i], &phy_opts);

	mdprxss_write(state, MDPRXSS_PHY_CTRL, MDPRXSS_PHY_CTRL_TP1);
	phy_reset(state->phy[0]);
}

/*
 * The interrupt's thread: runs the training-pattern-1 steps the hard
 * handler deferred, one per training pattern reported, then unmasks the
 * training-pattern interrupt, the one bit the hard handler kept masked for
 * it. Remove and a failed probe set @stopping before freeing the line: the
 * steps not yet run are dropped and the mask stays all ones.
 */
irqreturn_t mdprxss_irq_thread(int irq, void *dev_id)
{
	struct mdprxss_state *state = dev_id;
	unsigned long flags;
	bool trained = false;

	spin_lock_irqsave(&state->lock, flags);
	while (state->tp1_pending && !state->stopping) {
		spin_unlock_irqrestore(&state->lock, flags);
		mdprxss_irq_tp1(state);
		trained = true;
		spin_lock_irqsave(&state->lock, flags);
		state->tp1_pending--;
	}
	if (trained && !state->stopping)
		mdprxss_clr(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_TP1);
	state->tp1_pending = 0;
	spin_unlock_irqrestore(&state->lock, flags);

	return IRQ_HANDLED;
}

static void mdprxss_irq_stream_attrs(struct mdprxss_state *state)
{
	u32 mvid, nvid, misc0, vtotal, htotal, rate, lanes, total;
	u32 spc, fps, code;
	u64 pclk;

	mdprxss_write(state, MDPRXSS_STREAM_LOST, 0);

	mvid = mdprxss_read(state, MDPRXSS_MSA_MVID);
	nvid = mdprxss_read(state, MDPRXSS_MSA_NVID);
	state->msa_width = mdprxss_read(state, MDPRXSS_MSA_WIDTH);
	state->msa_height = mdprxss_read(state, MDPRXSS_MSA_HEIGHT);
	misc0 = mdprxss_read(state, MDPRXSS_MSA_MISC0);
	vtotal = mdprxss_read(state, MDPRXSS_MSA_VTOTAL) &
		 MDPRXSS_MSA_TOTAL_MASK;
	htotal = mdprxss_read(state, MDPRXSS_MSA_HTOTAL) &
		 MDPRXSS_MSA_TOTAL_MASK;
	rate = mdprxss_read(state, MDPRXSS_RX_LINK_RATE);
	lanes = mdprxss_read(state, MDPRXSS_RX_LANE_COUNT) &
		MDPRXSS_RX_LANE_COUNT_MASK;

	/*
	 * Pixel clock in MHz: link symbol clock (code x 27 MHz) x M / N. M
	 * and N are 24-bit: the product needs 64 bits (32 overflow from
	 * M = 5302429 at code 30), and so does the frame rate's below.
	 */
	pclk = nvid ? div_u64((u64)mvid * rate * 27, nvid) : 0;

	if (pclk > 540 && lanes == 4)
		spc = 4;
	else if (pclk > 270 && lanes != 1)
		spc = 2;
	else
		spc = 1;

	total = htotal * vtotal;
	fps = total ? (u32)div_u64(pclk * 1000000, total) : 0;
	fps = ((fps & 0xffff) + 4) / 5 * 5;

	mdprxss_write(state, MDPRXSS_STREAM_DESCRIBED, 1);
	mdprxss_write(state, MDPRXSS_SPC_TOGGLE,
		      mdprxss_read(state, MDPRXSS_SPC_TOGGLE) &
		      MDPRXSS_SPC_TOGGLE_KEPT & ~MDPRXSS_SPC_TOGGLE_BIT);
	mdprxss_write(state, MDPRXSS_SAMPLES_PER_CLK, spc);
	mdprxss_write(state, MDPRXSS_SPC_TOGGLE,
		      (mdprxss_read(state, MDPRXSS_SPC_TOGGLE) |
		       MDPRXSS_SPC_TOGGLE_BIT) & MDPRXSS_SPC_TOGGLE_KEPT);

	/*
	 * The received depth is kept apart from bpc: bpc stays the configured
	 * 8 or 10, which selects the codes that enum_mbus_code offers.
	 */
	state->rx_bpc = mdprxss_misc0_bpc(misc0);

	switch ((misc0 >> MDPRXSS_MISC0_FORMAT_SHIFT) &
		MDPRXSS_MISC0_FORMAT_MASK) {
	case MDPRXSS_MISC0_FORMAT_RGB:
		code = MEDIA_BUS_FMT_RBG888_1X24;
		break;
	case MDPRXSS_MISC0_FORMAT_YCBCR422:
		code = MEDIA_BUS_FMT_UYVY8_1X16;
		break;
	case MDPRXSS_MISC0_FORMAT_YCBCR444:
		code = MEDIA_BUS_FMT_VUY8_1X24;
		break;
	default:
		dev_err(state->dev, "Unsupported color format\n");
		dev_err(state->dev, "Unable to get stream properties!\n");
		clear_bit(MDPRXSS_VALID_STREAM, &state->flags);
		return;
	}

	spin_lock(&state->lock);
	state->format.code = code;
	state->format.width = state->msa_width;
	state->format.height = state->msa_height;
	state->format.field = V4L2_FIELD_NONE;
	state->format.colorspace = V4L2_COLORSPACE_REC709;
	state->format.ycbcr_enc = V4L2_YCBCR_ENC_DEFAULT;
	state->format.quantization = V4L2_QUANTIZATION_DEFAULT;
	state->format.xfer_func = V4L2_XFER_FUNC_DEFAULT;
	state->frame_rate = fps;
	set_bit(MDPRXSS_VALID_STREAM, &state->flags);
	spin_unlock(&state->lock);

	/*
	 * Published first: the V4L2 device's notify hook runs here, in the
	 * handler, and whoever hears of the event asks for the format.
	 */
	mdprxss_notify_source_change(state);
}

static void mdprxss_irq_audio_info(struct mdprxss_state *state)
{
	struct mdprxss_audio *adata = state->adata;
	unsigned int i;

	for (i = 0; i < MDPRXSS_INFOFRAME_WORDS; i++)
		adata->infoframe[i] = mdprxss_read(state, MDPRXSS_AUDIO_INFO);

	if (((adata->infoframe[0] >> MDPRXSS_INFOFRAME_TYPE_SHIFT) &
	     MDPRXSS_INFOFRAME_TYPE_MASK) == MDPRXSS_AUDIO_INFOFRAME_TYPE)
		WRITE_ONCE(adata->audio_detected, true);
}

/*
 * Training pattern 1 in the hard handler: the step is owed to the thread
 * (a new one is started only for an unmasked report) and the mask becomes
 * what the whole step leaves, every interrupt unmasked, except the
 * training-pattern bit while the thread is owed a step. Returns true when
 * the thread must be woken.
 */
static bool mdprxss_irq_tp1_defer(struct mdprxss_state *state, u32 pending)
{
	bool wake = false;

	spin_lock(&state->lock);
	if (state->tp1_pending) {
		state->tp1_pending++;
	} else if (pending & MDPRXSS_INTR_TP1) {
		state->tp1_pending = 1;
		wake = true;
	}
	if (state->tp1_pending && !state->stopping)
		mdprxss_write(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_TP1);
	spin_unlock(&state->lock);

	return wake;
}

irqreturn_t mdprxss_irq_handler(int irq, void *dev_id)
{
	struct mdprxss_state *state = dev_id;
	irqreturn_t ret = IRQ_HANDLED;
	u32 status, pending, val;

	status = mdprxss_read(state, MDPRXSS_INTR_STATUS);
	pending = status & ~mdprxss_read(state, MDPRXSS_INTR_MASK);
	if (!pending) {
		/*
		 * Masked while the thread trains: reading the status took
		 * it, so the thread trains once more.
		 */
		if (status & MDPRXSS_INTR_TP1)
			mdprxss_irq_tp1_defer(state, 0);
		return IRQ_NONE;
	}

	if (pending & MDPRXSS_INTR_RESTORE) {
		mdprxss_pulse(state, MDPRXSS_PULSE_RESTORE_LOST);
		spin_lock(&state->lock);
		if (!state->stopping) {
			mdprxss_write(state, MDPRXSS_INTR_MASK,
				      MDPRXSS_INTR_ALL);
			val = mdprxss_read(state, MDPRXSS_INTR_MASK) &
			      MDPRXSS_INTR_DEFAULT_MASK;
			/* A deferred training pattern keeps its bit masked. */
			if (state->tp1_pending)
				val |= MDPRXSS_INTR_TP1;
			mdprxss_write(state, MDPRXSS_INTR_MASK, val);
		}
		spin_unlock(&state->lock);
		mdprxss_write(state, MDPRXSS_RESTORE_INVALID,
			      MDPRXSS_RESTORE_INVALID_ON_RESTORE);
	}

	if ((status & MDPRXSS_INTR_TP1) && mdprxss_irq_tp1_defer(state, pending))
		ret = IRQ_WAKE_THREAD;

	if (pending & MDPRXSS_INTR_STREAM_INVALID) {
		clear_bit(MDPRXSS_VALID_STREAM, &state->flags);
		mdprxss_write(state, MDPRXSS_RESTORE_INVALID,
			      MDPRXSS_RESTORE_INVALID_ON_INVALID);
		mdprxss_pulse(state, MDPRXSS_PULSE_INVALID);
	}

	if (pending & MDPRXSS_INTR_STREAM_LOST) {
		mdprxss_write(state, MDPRXSS_STREAM_LOST, 1);
		spin_lock(&state->lock);
		if (!state->stopping) {
			mdprxss_clr(state, MDPRXSS_INTR_MASK,
				    MDPRXSS_INTR_UNMASKED_ON_LOSS);
			mdprxss_set(state, MDPRXSS_INTR_MASK,
				    MDPRXSS_INTR_STREAM_LOST);
		}
		spin_unlock(&state->lock);
		mdprxss_write(state, MDPRXSS_SPC_TOGGLE,
			      mdprxss_read(state, MDPRXSS_SPC_TOGGLE));
		mdprxss_set(state, MDPRXSS_SPC_TOGGLE, MDPRXSS_SPC_TOGGLE_BIT);
		mdprxss_pulse(state, MDPRXSS_PULSE_RESTORE_LOST);
		/* Gone before anyone hears of it. */
		clear_bit(MDPRXSS_VALID_STREAM, &state->flags);
		mdprxss_notify_source_change(state);
	}

	if (pending & MDPRXSS_INTR_STREAM_ATTRS)
		mdprxss_irq_stream_attrs(state);

	if (pending & MDPRXSS_INTR_AUDIO_INFO)
		mdprxss_irq_audio_info(state);

	return ret;
}
