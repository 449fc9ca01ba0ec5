// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: the interrupt handlers, the stream
 * states they drive and the delayed hot-plug assertion.
 *
 * On top, beside the sub-device operations: over FRL training
 * (mhdmirx_frl.c), the video properties (mhdmirx_video.c), the core and
 * PHY (mhdmirx_core.c) and the SCDC fields (mhdmirx_scdc.c). Probe hands
 * the handlers and the work function to the kernel.
 */
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/workqueue.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

/* Status registers in the order of intr_pending. */
static const u32 mhdmirx_blk_sta[MHDMIRX_BLK_COUNT] = {
	[MHDMIRX_BLK_PIO] = MHDMIRX_PIO_STA,
	[MHDMIRX_BLK_TMR] = MHDMIRX_TMR_STA,
	[MHDMIRX_BLK_VTD] = MHDMIRX_VTD_STA,
	[MHDMIRX_BLK_DDC] = MHDMIRX_DDC_STA,
	[MHDMIRX_BLK_PKT] = MHDMIRX_PKT_STA,
	[MHDMIRX_BLK_AUD] = MHDMIRX_AUD_STA,
	[MHDMIRX_BLK_LNKSTA] = MHDMIRX_LNKSTA_STA,
	[MHDMIRX_BLK_FRL] = MHDMIRX_FRL_STA,
};

/* Timers count "s_axi_cpu_aclk" cycles; the divisors of the rate. */
#define MHDMIRX_DIV_10MS	100
// Dividing the rate by 5 gives 200 ms: at 100 MHz that is 20,000,000 cycles.
#define MHDMIRX_DIV_200MS	5
#define MHDMIRX_DIV_4MS		250

// Timer 1 is shared with FRL training, which loads the same counter for its LTS3 wait. A new load
// replaces the old one, and stream_state decides who handles the expiry.
static void mhdmirx_tmr1(struct mhdmirx_state *s, u32 div)
{
	mhdmirx_write(s, MHDMIRX_TMR1_CNT, mhdmirx_axi_rate(s) / div);
}

static void mhdmirx_pio_out_clr(struct mhdmirx_state *s, u32 bit)
{
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, bit);
}

static void mhdmirx_pio_out_set(struct mhdmirx_state *s, u32 bit)
{
	mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, bit);
}

/* The receive path is released: the six writes of arm. */
static void mhdmirx_rx_release(struct mhdmirx_state *s)
{
	// Clearing a bit holds that part of the receive path and setting it releases it. RST0 is
	// pulsed first, then 21 and 22 are both held before either is released.
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST21);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST22);
	mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_RX_RST21);
	mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_RX_RST22);
}

// Releases the receive path and leaves 200 ms before mhdmirx_tmr1_handler starts the timing
// detector in the ARM state. TMDS gets here on VID_RDY, FRL directly from the timer.
static void mhdmirx_arm(struct mhdmirx_state *s)
{
	mhdmirx_rx_release(s);
	s->stream_state = MHDMIRX_STREAM_ARM;
	mhdmirx_tmr1(s, MHDMIRX_DIV_200MS);
}

/* TMDS video lost. */
static void mhdmirx_stream_down(struct mhdmirx_state *s)
{
	// The receive path is held before the stored state is cleared and the packet, audio and timing
	// blocks are stopped.
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST20);
	mhdmirx1_clear(s);
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_AUD_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_STREAM_START);
	mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_STREAM_LOSS);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_STREAM_UP);
	// In DOWN a timer 1 expiry does nothing, so a count still running from the lost stream cannot
	// restart it. A later link-ready event moves the state on to IDLE.
	s->stream_state = MHDMIRX_STREAM_DOWN;
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_VTD_CTRL_LOSS_OFF);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST20);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST22);
	mhdmirx_stream_invalidate(s);
}

/* SCDC registers cleared, FLT_ready and Sink_Version set again. */
static void mhdmirx_scdc_clear(struct mhdmirx_state *s)
{
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_SET, MHDMIRX_DDC_CTRL_SCDC_CLR);
	// This sleeps, so the function may run in the interrupt thread but not in the hard handler.
	usleep_range(50, 100);
	mhdmirx_write(s, MHDMIRX_DDC_CTRL_CLR, MHDMIRX_DDC_CTRL_SCDC_CLR);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SINK_VERSION, 1);
}

static void mhdmirx_vid_rdy_frl(struct mhdmirx_state *s)
{
	// Rate limited, since the event can repeat quickly on a bad link.
	dev_err_ratelimited(s->dev, "VID_RDY during FRL Link fail!");
}

// Sorts a VID_RDY change by mode. Training gets the rising edge; in FRL mode after training it is
// just logged; in TMDS a low level takes the stream down, and a high level arms it if the video
// properties were being read (INIT).
static void mhdmirx_pio_vid_rdy(struct mhdmirx_state *s, u32 levels)
{
	if (s->stream_state == MHDMIRX_STREAM_FRL_TRAINING) {
		if (levels & MHDMIRX_PIO_IN_VID_RDY)
			mhdmi_frl_vid_ready(s);
	} else if (s->frl_mode) {
		mhdmirx_vid_rdy_frl(s);
	} else if (!(levels & MHDMIRX_PIO_IN_VID_RDY)) {
		mhdmirx_stream_down(s);
	} else if (s->stream_state == MHDMIRX_STREAM_INIT) {
		mhdmirx_arm(s);
	}
}

static void mhdmirx_pioint_handler(struct mhdmirx_state *s)
{
	u32 events, levels;
	bool vid_done = false;

	// The events are acknowledged before the levels are read. A change after the acknowledgement
	// raises a new event, so the level used here is either current or corrected by the next pass.
	events = mhdmirx_read(s, MHDMIRX_PIO_IN_EVT);
	mhdmirx_write(s, MHDMIRX_PIO_IN_EVT, events);
	levels = mhdmirx_read(s, MHDMIRX_PIO_IN);

	if (events & MHDMIRX_PIO_IN_CABLE) {
		if (levels & MHDMIRX_PIO_IN_CABLE) {
			s->cable_connected = 1;
			// The FRL block is started again because the disconnect path stopped it in
			// mhdmi_frlreset. A new connection begins in TMDS mode with rate 0, until the source
			// writes an FRL rate.
			mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_CTRL_RUN);
			mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_RATE, 0);
			s->frl_mode = 0;
			rxconnect(s);
			tmdsconfig(s);
		} else {
			s->cable_connected = 0;
			mhdmirx_scdc_clear(s);
			mhdmi_frlreset(s);
			rxconnect(s);
		}
	}

	if (events & MHDMIRX_PIO_IN_LINK_RDY) {
		if (s->stream_state == MHDMIRX_STREAM_FRL_TRAINING) {
			if (levels & MHDMIRX_PIO_IN_LINK_RDY)
				mhdmi_frl_link_ready(s);
		} else if (s->frl_mode) {
			// VID_RDY in the same pass is reported here and marked as done, so that
			// mhdmirx_pio_vid_rdy does not log it a second time.
			if (events & MHDMIRX_PIO_IN_VID_RDY)
				mhdmirx_vid_rdy_frl(s);
			vid_done = true;
		} else {
			// In TMDS mode the level is not looked at: a link-ready event starts the stream again
			// from IDLE after 10 ms.
			s->stream_state = MHDMIRX_STREAM_IDLE;
			mhdmirx_tmr1(s, MHDMIRX_DIV_10MS);
		}
	}

	if ((events & MHDMIRX_PIO_IN_VID_RDY) && !vid_done)
		mhdmirx_pio_vid_rdy(s, levels);

	if (events & MHDMIRX_PIO_IN_SCRAMBLED) {
		// The descrambler and the scrambler status the source reads in SCDC are switched together,
		// so that the status matches what the receiver does.
		if (levels & MHDMIRX_PIO_IN_SCRAMBLED) {
			mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_DESCRAMBLER);
			mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SCRAMBLER_STATUS, 1);
		} else {
			mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_DESCRAMBLER);
			mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SCRAMBLER_STATUS, 0);
		}
	}

	// A mode change matters only once the stream is locked or up in TMDS mode; the states before
	// that have yet to read the video properties anyway. The stored state is cleared and the
	// stream starts over from IDLE.
	if ((events & MHDMIRX_PIO_IN_MODE) &&
	    s->stream_state != MHDMIRX_STREAM_FRL_TRAINING && !s->frl_mode &&
	    (s->stream_state == MHDMIRX_STREAM_LOCK ||
	     s->stream_state == MHDMIRX_STREAM_UP)) {
		mhdmirx1_clear(s);
		s->stream_state = MHDMIRX_STREAM_IDLE;
		mhdmirx_tmr1(s, MHDMIRX_DIV_10MS);
	}
}

// Timer 1 moves the stream from IDLE to INIT and from ARM to LOCK. Between INIT and ARM the video
// properties must have been read, and the last step to UP is left to the timing detector
// interrupt.
static void mhdmirx_tmr1_handler(struct mhdmirx_state *s)
{
	switch (s->stream_state) {
	case MHDMIRX_STREAM_IDLE:
		// In FRL mode the stream may not start until the link is active. Until then this case just
		// reloads timer 1 and looks again 200 ms later.
		if (!s->frl_mode || s->frl_state == MHDMIRX_FRL_ACTIVE) {
			mhdmirx_write(s, MHDMIRX_PKT_CTRL_SET, MHDMIRX_CTRL_RUN);
			mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_RX_RST0);
			mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_RX_RST20);
			mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_STREAM_START);
			s->stream_state = MHDMIRX_STREAM_INIT;
			s->avi_retries = 0;
		}
		mhdmirx_tmr1(s, MHDMIRX_DIV_200MS);
		break;
	case MHDMIRX_STREAM_INIT:
		// A nonzero result means the properties could not be read yet. The state stays INIT and
		// the read is tried again in 200 ms.
		if (mhdmirx1_get_video_properties(s)) {
			mhdmirx_tmr1(s, MHDMIRX_DIV_200MS);
			break;
		}
		mhdmirx1_setpixelclk(s);
		// FRL arms at once. TMDS calls rxstreaminit and arms later, when VID_RDY rises while the
		// state is still INIT.
		if (s->frl_mode)
			mhdmirx_arm(s);
		else
			rxstreaminit(s);
		break;
	case MHDMIRX_STREAM_ARM:
		// Timer 1 is not loaded again here: from LOCK on, the next step comes from a timing event.
		mhdmirx_write(s, MHDMIRX_VTD_CTRL_SET, MHDMIRX_CTRL_RUN);
		mhdmirx_write(s, MHDMIRX_VTD_CTRL_SET, MHDMIRX_CTRL_IE);
		s->stream_state = MHDMIRX_STREAM_LOCK;
		break;
	default:
		break;
	}
}

static void mhdmirx_tmrint_handler(struct mhdmirx_state *s)
{
	u32 sta = mhdmirx_read(s, MHDMIRX_TMR_STA);
	u32 lock;

	if (sta & MHDMIRX_TMR_STA_EXPIRED(1)) {
		mhdmirx_write(s, MHDMIRX_TMR_STA, MHDMIRX_TMR_STA_EXPIRED(1));
		// During training, timer 1 belongs to the LTS3 wait. The return leaves the other timers
		// unacknowledged in this pass.
		if (s->stream_state == MHDMIRX_STREAM_FRL_TRAINING) {
			mhdmi_frl_timer1_expired(s);
			return;
		}
		mhdmirx_tmr1_handler(s);
	}

	if (sta & MHDMIRX_TMR_STA_EXPIRED(2))
		mhdmirx_write(s, MHDMIRX_TMR_STA, MHDMIRX_TMR_STA_EXPIRED(2));

	if (sta & MHDMIRX_TMR_STA_EXPIRED(3)) {
		mhdmirx_write(s, MHDMIRX_TMR_STA, MHDMIRX_TMR_STA_EXPIRED(3));
		lock = (mhdmirx_read(s, MHDMIRX_FRL_STA) &
			MHDMIRX_FRL_STA_LOCK_MASK) >> MHDMIRX_FRL_STA_LOCK_SHIFT;
		// The reload makes timer 3 periodic, at 4 ms while training runs. Training stops it when
		// all lanes have locked.
		mhdmirx_write(s, MHDMIRX_TMR3_CNT,
			      mhdmirx_axi_rate(s) / MHDMIRX_DIV_4MS);
		// The PHY is reset after a partial lock or after too long a wait. With no lane locked,
		// three expiries raise lts3_ticks from 0 to 3 and the fourth resets. A partial lock, such
		// as 0x5 on 4 lanes, sets the flag, and the next expiry resets.
		if (s->phy_reset_needed || s->lts3_ticks > 2) {
			phyresetcb(s);
		} else {
			s->lts3_ticks++;
			if (lock && !mhdmi_frl_all_locked(s, lock))
				s->phy_reset_needed = 1;
		}
	}

	if (sta & MHDMIRX_TMR_STA_EXPIRED(4))
		mhdmirx_write(s, MHDMIRX_TMR_STA, MHDMIRX_TMR_STA_EXPIRED(4));
}

static void mhdmirx_vtdint_handler(struct mhdmirx_state *s)
{
	u32 sta = mhdmirx_read(s, MHDMIRX_VTD_STA);

	if (!(sta & MHDMIRX_VTD_STA_TIMING_EVT)) {
		if (sta & MHDMIRX_VTD_STA_ACK_ONLY)
			mhdmirx_write(s, MHDMIRX_VTD_STA,
				      MHDMIRX_VTD_STA_ACK_ONLY);
		return;
	}

	mhdmirx_write(s, MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
	if (s->stream_state == MHDMIRX_STREAM_LOCK) {
		// Zero means the timing was read. The stream comes up only then; otherwise it stays in
		// LOCK and waits for the next timing event.
		if (!mhdmirx1_get_vid_timing(s))
			mhdmirx1_stream_up(s);
	} else if (s->stream_state == MHDMIRX_STREAM_UP) {
		// Timing that can still be read needs no action. If it is lost, TMDS drops back to LOCK,
		// while FRL resets part of the receive path and reads the video properties again from
		// INIT.
		if (!mhdmirx1_get_vid_timing(s))
			return;
		if (!s->frl_mode) {
			s->stream_state = MHDMIRX_STREAM_LOCK;
			return;
		}
		mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST20);
		mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_RX_RST20);
		mhdmirx_write(s, MHDMIRX_PKT_CTRL_CLR, MHDMIRX_CTRL_RUN);
		mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST22);
		mhdmirx_write(s, MHDMIRX_FRL_VCKE_RATIO, 0);
		s->stream_state = MHDMIRX_STREAM_INIT;
		mhdmirx_write(s, MHDMIRX_PKT_CTRL_SET, MHDMIRX_CTRL_RUN);
		mhdmirx_tmr1(s, MHDMIRX_DIV_200MS);
	}
}

/* FRL: the stream restarts from the packet block. */
static void mhdmirx_frl_stream_restart(struct mhdmirx_state *s)
{
	// The packet block is stopped while RST22 is asserted and then started again. Going back to
	// INIT makes timer 1 read the video properties afresh in 200 ms.
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmirx_pio_out_clr(s, MHDMIRX_PIO_OUT_RX_RST22);
	mhdmirx_write(s, MHDMIRX_PKT_CTRL_SET, MHDMIRX_CTRL_RUN);
	s->stream_state = MHDMIRX_STREAM_INIT;
	mhdmirx_tmr1(s, MHDMIRX_DIV_200MS);
}

static void mhdmirx_pktint_handler(struct mhdmirx_state *s)
{
	static const u32 acks[] = {
		MHDMIRX_PKT_STA_ACK_ONLY_20, MHDMIRX_PKT_STA_ACK_ONLY_21,
		MHDMIRX_PKT_STA_ACK_ONLY_22,
	};
	u32 sta = mhdmirx_read(s, MHDMIRX_PKT_STA);
	int i;

	for (i = 0; i < ARRAY_SIZE(acks); i++)
		if (sta & acks[i])
			mhdmirx_write(s, MHDMIRX_PKT_STA, acks[i]);

	if (sta & MHDMIRX_PKT_STA_CD_EVT) {
		mhdmirx_write(s, MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_CD_EVT);
		// Packets are of no use during training: the event is acknowledged and the rest of the
		// status is left for a later pass.
		if (s->stream_state == MHDMIRX_STREAM_FRL_TRAINING)
			return;
		// The colour depth is read only when the general control packet is valid. An FRL stream is
		// then restarted to take up the depth; in TMDS mode the value is just stored.
		if (sta & MHDMIRX_PKT_STA_GCP_VALID) {
			s->color_depth = mhdmirx1_getgcp_colordepth(s);
			if (s->frl_mode)
				mhdmirx_frl_stream_restart(s);
		}
	}

	if (sta & MHDMIRX_PKT_STA_RCVD) {
		mhdmirx_write(s, MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_RCVD);
		if (s->stream_state == MHDMIRX_STREAM_FRL_TRAINING)
			return;
		/* Header and eight data words; the packet is discarded. */
		for (i = 0; i < MHDMIRX_PKT_WORDS; i++)
			mhdmirx_read(s, MHDMIRX_PKT_DATA);
	}

	if (sta & MHDMIRX_PKT_STA_ACK_ONLY_2)
		mhdmirx_write(s, MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_ACK_ONLY_2);
}

// Notes which blocks are pending, masks the core and leaves the work to the thread, because the
// handlers there sleep. The status bits are not acknowledged here; the thread does that.
irqreturn_t mhdmirx_irq_handler(int irq, void *dev_id)
{
	struct mhdmirx_state *s = dev_id;
	int i;

	for (i = 0; i < MHDMIRX_BLK_COUNT; i++)
		s->intr_pending[i] = mhdmirx_read(s, mhdmirx_blk_sta[i]) &
				     MHDMIRX_STA_IRQ;
	mhdmirx_disable_allintr(s);

	return IRQ_WAKE_THREAD;
}

irqreturn_t mhdmirx_irq_thread(int irq, void *dev_id)
{
	struct mhdmirx_state *s = dev_id;
	u32 *pending = s->intr_pending;

	// PIO comes first and FRL last, so the timer, timing and packet handlers see the stream state
	// after any cable or link change of the same pass.
	if (pending[MHDMIRX_BLK_PIO])
		mhdmirx_pioint_handler(s);
	if (pending[MHDMIRX_BLK_TMR])
		mhdmirx_tmrint_handler(s);
	if (pending[MHDMIRX_BLK_VTD])
		mhdmirx_vtdint_handler(s);
	// The DDC, audio and link status blocks have no handler of their own. Their interrupt is just
	// acknowledged, so that it does not fire again when the core is unmasked.
	if (pending[MHDMIRX_BLK_DDC])
		mhdmirx_write(s, MHDMIRX_DDC_STA, MHDMIRX_STA_IRQ);
	if (pending[MHDMIRX_BLK_PKT])
		mhdmirx_pktint_handler(s);
	if (pending[MHDMIRX_BLK_AUD])
		mhdmirx_write(s, MHDMIRX_AUD_STA, MHDMIRX_STA_IRQ);
	if (pending[MHDMIRX_BLK_LNKSTA])
		mhdmirx_write(s, MHDMIRX_LNKSTA_STA, MHDMIRX_STA_IRQ);
	if (pending[MHDMIRX_BLK_FRL])
		mhdmirx_frlint_handler(s);

	// Unmasking comes last. Earlier, the hard handler could overwrite intr_pending while the tests
	// above still read it.
	mhdmirx_enable_allintr(s);

	return IRQ_HANDLED;
}

void mhdmirx_delayed_work_enable_hotplug(struct work_struct *work)
{
	struct mhdmirx_state *s = container_of(to_delayed_work(work),
					       struct mhdmirx_state,
					       hotplug_work);

	// Raising hot plug invites the source to read the EDID, so the EDID RAM must be loaded by the
	// time this work runs.
	mhdmirx_pio_out_set(s, MHDMIRX_PIO_OUT_HPD);
}
