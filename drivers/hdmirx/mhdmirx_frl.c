// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: FRL link training, the sink side.
 * The training state machine publishes pattern requests in SCDC and reacts
 * to the source through the FRL status events.
 *
 * Over mhdmirx_core.c and mhdmirx_scdc.c, whose stream-data reset, PHY
 * routines and SCDC fields it uses; the interrupt thread (mhdmirx_irq.c)
 * and probe call it.
 */
#include <linux/device.h>
#include <linux/kernel.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

/* LTS3 wait in milliseconds, by FFE_Levels. */
MHDMIRX_VISIBLE const u16 frltimeoutlts3[4] = { 180, 90, 60, 45 };

/* FRL_Rate code 0 to 6: line rate per lane (Gbit/s) and lanes. */
static const struct mhdmi_frlrate mhdmi_frlrates[] = {
	{ 0, 0 },
	{ 3, 3 },
	{ 6, 3 },
	{ 6, 4 },
	{ 8, 4 },
	{ 10, 4 },
	{ 12, 4 },
};

MHDMIRX_VISIBLE struct mhdmi_frlrate mhdmi_frl_rate_lookup(u32 frl_rate)
{
	// Code 0 and codes past the table both give { 0, 0 }, and mhdmi_frl_rate_received takes a zero
	// line rate as a request for TMDS. For example, code 3 gives 6 Gbit/s on 4 lanes, while code 7
	// fails the bound check and gives the zero entry.
	static const struct mhdmi_frlrate none = { 0, 0 };

	if (frl_rate >= ARRAY_SIZE(mhdmi_frlrates))
		return none;
	return mhdmi_frlrates[frl_rate];
}

/*
 * Timer 1 count of the LTS3 wait: rate / (1000 / t). FFE_Levels is a
 * 4-bit field while the table has four entries: levels above 3 use the
 * last entry. A zero divisor gives 0.
 */
MHDMIRX_VISIBLE u32 mhdmi_frl_lts3_count(struct mhdmirx_state *s)
{
	u32 t, per;

	// The index is clamped to 3 before the read, so a field value of 9 uses the 45 ms entry and
	// does not run past the array.
	t = frltimeoutlts3[min_t(u32, s->ffe_levels,
				 ARRAY_SIZE(frltimeoutlts3) - 1)];
	if (!t)
		return 0;
	// Integer division rounds the wait: 180 gives 1000 / 180 = 5, so the count is a fifth of a
	// second (200 ms), while 45 gives 22 and a wait of about 45.5 ms.
	per = 1000 / t;
	if (!per)
		return 0;
	return mhdmirx_axi_rate(s) / per;
}

/* Training update strobe of the FRL block. */
static void mhdmi_frl_strobe(struct mhdmirx_state *s)
{
	// The strobe is a pulse: the bit must be cleared again, or the next call would make no new
	// edge. Separate set and clear registers leave the other control bits alone.
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_SET, MHDMIRX_FRL_CTRL_UPDATE);
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_CLR, MHDMIRX_FRL_CTRL_UPDATE);
}

// Returns the lock flags moved down to bit 0, so that bit i stands for lane i, the form
// mhdmi_frl_all_locked and the per-lane test in mhdmi_frl_timeout expect.
static u32 mhdmi_frl_lane_lock(struct mhdmirx_state *s)
{
	return (mhdmirx_read(s, MHDMIRX_FRL_STA) & MHDMIRX_FRL_STA_LOCK_MASK) >>
	       MHDMIRX_FRL_STA_LOCK_SHIFT;
}

// The comparison is exact, not a mask test: with three lanes 0x7 passes and 0xf does not. A lane
// count other than 3 is held to 0xf, so frl_lanes must be set from the rate before the result
// means anything.
bool mhdmi_frl_all_locked(struct mhdmirx_state *s, u32 lock)
{
	return lock == (s->frl_lanes == 3 ? 0x7 : 0xf);
}

// Leaves the FRL block stopped. The cable-connect path in the interrupt thread sets its run bit
// again, as probe does after calling this.
void mhdmi_frlreset(struct mhdmirx_state *s)
{
	mhdmirx_write(s, MHDMIRX_FRL_CTRL_CLR, MHDMIRX_CTRL_RUN);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SINK_VERSION, 1);
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_TMDS_CONFIG, 0);
}

// Publishes the lane requests in ltp_req and raises FLT_update when there is something new for the
// source. The states UPDATE, PASSED, PATTERN_CHECK, TIMEOUT and RATE_RECEIVED all end up here, so
// each of them sets ltp_req and frl_state first.
static void mhdmirx_execfrlstate_lts3(struct mhdmirx_state *s)
{
	bool changed = false;
	u32 req;
	int i;

	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_START, 0);
	// The source has not yet cleared the previous FLT_update, so the requests it may be reading
	// stay as they are. Nothing is lost: ltp_req keeps the new values, and the FLT_UPDATE_CLR
	// event runs this function again.
	if (s->flt_update_pending)
		return;

	// A rate above the sink's limit is answered once, straight after the rate was received. In
	// other states nothing is published for it.
	if (s->frl_rate > s->max_frl_rate) {
		/* The lanes keep the rate change request of training start. */
		if (s->frl_state != MHDMIRX_FRL_RATE_RECEIVED)
			return;
	} else {
		for (i = 0; i < 4; i++) {
			req = mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_LN0_LTP_REQ + i);
			// An FFE change request already in the register has been published once, so the lane
			// goes back to its configured pattern. With ltp_cfg[1] = 6, lane 1 reads FFE change,
			// ltp_req[1] becomes 6, and 6 is written below.
			if (req == MHDMIRX_LTP_FFE_CHANGE)
				s->ltp_req[i] = s->ltp_cfg[i];
			if (req != s->ltp_req[i]) {
				mhdmi_frlddcwritefield(s,
						       MHDMIRX_SCDC_LN0_LTP_REQ + i,
						       s->ltp_req[i]);
				changed = true;
			}
		}
		// With no lane changed there is no FLT_update, so the source is not sent round the loop
		// for the same requests.
		if (!changed)
			return;
	}

	// The flag goes up after the lane requests are written, so that a source polling it finds the
	// new values. The pending copy then blocks further changes until the source clears the flag.
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_UPDATE, 1);
	s->flt_update_pending = 1;
	mhdmi_frl_strobe(s);

	// PASSED becomes PASS_PUBLISHED only when the cleared requests have really gone out. The lock
	// event in mhdmirx_frlint_handler tests for this state before it moves on to START.
	if (s->frl_state == MHDMIRX_FRL_PASSED) {
		s->frl_state = MHDMIRX_FRL_PASS_PUBLISHED;
		mhdmirx_write(s, MHDMIRX_TMR1_CNT, 0);
	}
}

// Starts a training round, or the fall back to TMDS, from the rate the source wrote. The derived
// rate, lane count and FFE levels are stored first, because the timer count and the lock test
// depend on them.
static void mhdmi_frl_rate_received(struct mhdmirx_state *s)
{
	struct mhdmi_frlrate rate;
	int i;

	s->frl_rate = mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_FRL_RATE);
	rate = mhdmi_frl_rate_lookup(s->frl_rate);
	s->frl_line_rate = rate.line_rate;
	s->frl_lanes = rate.lanes;
	s->ffe_levels = s->ffe_adjust ?
		mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_FFE_LEVELS) : 0;
	// Any update from an earlier round is dropped. If the pending flag stayed set, the call at the
	// end would return before it published the first requests.
	mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_UPDATE, 0);
	s->flt_update_pending = 0;

	// A zero line rate means code 0 or a code the table does not know. The LEGACY state configures
	// TMDS, and the stream is then invalidated.
	if (!rate.line_rate) {
		s->frl_state = MHDMIRX_FRL_LEGACY;
		mhdmi_execfrlstate(s);
		s->stream_state = MHDMIRX_STREAM_DOWN;
		mhdmirx_stream_invalidate(s);
	} else {
		s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
		s->stream_state = MHDMIRX_STREAM_FRL_TRAINING;
		s->frl_mode = 1;
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST20);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST0);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST21);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST22);
		mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_CTRL_RUN);
		mhdmi_frl_strobe(s);
		// The lanes are first written with the rate change request and then ltp_req is loaded with
		// the configured patterns. The difference makes the call at the end see a change and
		// publish the patterns, even if the registers held them from the last round.
		for (i = 0; i < 4; i++) {
			mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_LN0_LTP_REQ + i,
					       MHDMIRX_LTP_RATE_CHANGE);
			mhdmi_frl_strobe(s);
		}
		// Timer 1 limits the LTS3 wait; its expiry reaches mhdmi_frl_timer1_expired.
		mhdmirx_write(s, MHDMIRX_TMR1_CNT, mhdmi_frl_lts3_count(s));
		for (i = 0; i < 4; i++)
			s->ltp_req[i] = s->ltp_cfg[i];
		// The PHY reset bookkeeping starts afresh, so the first pattern event of this round resets
		// the PHY again. Timer 3, loaded below with 4 ms, uses the same fields.
		s->phy_reset_needed = 0;
		s->phy_reset_done = 0;
		s->lts3_ticks = 0;
		frlconfig(s);
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_SET, MHDMIRX_TMR_RUN(3));
		mhdmirx_write(s, MHDMIRX_TMR3_CNT, mhdmirx_axi_rate(s) / 250);
	}

	mhdmirx_execfrlstate_lts3(s);
}

// Handles a pattern event in two steps. The first event of a round resets the PHY and judges
// nothing; a later one reads the lane locks and either passes the link or goes back to UPDATE.
static void mhdmi_frl_pattern_check(struct mhdmirx_state *s)
{
	int i;

	if (!s->phy_reset_done) {
		s->phy_reset_done = 1;
		s->phy_reset_needed = 0;
		s->lts3_ticks = 0;
		phyresetcb(s);
		s->frl_state = MHDMIRX_FRL_UPDATE;
		mhdmirx_execfrlstate_lts3(s);
		return;
	}

	if (mhdmi_frl_all_locked(s, mhdmi_frl_lane_lock(s))) {
		// Timer 3 is stopped once the lanes are locked, since its handler would go on counting
		// ticks and reset a PHY that has just locked.
		mhdmirx_write(s, MHDMIRX_TMR3_CNT, 0);
		mhdmirx_write(s, MHDMIRX_TMR_CTRL_CLR, MHDMIRX_TMR_RUN(3));
		s->frl_state = MHDMIRX_FRL_PASSED;
		for (i = 0; i < 4; i++)
			s->ltp_req[i] = MHDMIRX_LTP_NONE;
	} else {
		s->frl_state = MHDMIRX_FRL_UPDATE;
	}
	mhdmirx_execfrlstate_lts3(s);
}

// Decides what to ask for when the LTS3 wait runs out. Without FFE levels a link that is not fully
// locked asks for a rate change on all lanes; with them, each unlocked lane asks for an FFE change
// and the wait starts again.
static void mhdmi_frl_timeout(struct mhdmirx_state *s)
{
	u32 lock;
	int i;

	lock = mhdmi_frl_lane_lock(s);
	s->flt_no_retrain = mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_FLT_NO_RETRAIN);

	// When the source has set FLT_no_retrain, ltp_req is left as it was and no new request is made
	// of it.
	if (!s->flt_no_retrain) {
		if (!s->ffe_levels) {
			if (!mhdmi_frl_all_locked(s, lock)) {
				mhdmirx_write(s, MHDMIRX_TMR3_CNT, 0);
				for (i = 0; i < 4; i++)
					s->ltp_req[i] = MHDMIRX_LTP_RATE_CHANGE;
			}
		} else if (s->ffe_adjust) {
			// Only lanes in use are examined. With 4 lanes and lock 0x5, lanes 1 and 3 get the FFE
			// change request while lanes 0 and 2 keep their pattern.
			for (i = 0; i < s->frl_lanes && i < 4; i++)
				if (!(lock & BIT(i)))
					s->ltp_req[i] = MHDMIRX_LTP_FFE_CHANGE;
			mhdmi_frl_strobe(s);
			mhdmirx_write(s, MHDMIRX_TMR1_CNT,
				      mhdmi_frl_lts3_count(s));
		}
	}

	s->frl_state = MHDMIRX_FRL_UPDATE;
	mhdmirx_execfrlstate_lts3(s);
}

// Runs the action of the current frl_state; callers set the state first. It can be re-entered once
// from mhdmi_frl_rate_received, which calls it with LEGACY.
void mhdmi_execfrlstate(struct mhdmirx_state *s)
{
	switch (s->frl_state) {
	case MHDMIRX_FRL_LEGACY:
		mhdmirx1_clear(s);
		mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1);
		mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_RATE, 0);
		tmdsconfig(s);
		break;
	case MHDMIRX_FRL_READY:
		mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1);
		break;
	case MHDMIRX_FRL_RATE_RECEIVED:
		mhdmi_frl_rate_received(s);
		break;
	// These states wait for an outside event: a PIO edge, a lock flag or a link change. Running
	// them does nothing.
	case MHDMIRX_FRL_LINK_READY:
	case MHDMIRX_FRL_VIDEO_READY:
	case MHDMIRX_FRL_PASS_PUBLISHED:
	case MHDMIRX_FRL_ACTIVE:
		break;
	case MHDMIRX_FRL_PATTERN_CHECK:
		mhdmi_frl_pattern_check(s);
		break;
	case MHDMIRX_FRL_TIMEOUT:
		mhdmi_frl_timeout(s);
		break;
	case MHDMIRX_FRL_UPDATE:
	case MHDMIRX_FRL_PASSED:
		mhdmirx_execfrlstate_lts3(s);
		break;
	case MHDMIRX_FRL_START:
		// FRL_start must not be raised while an FLT_update is outstanding. If it is, the state
		// stays START, and the FLT_UPDATE_CLR event runs this case again with the flag clear.
		if (!s->flt_update_pending)
			mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FRL_START, 1);
		break;
	default:
		dev_err(s->dev, "RX:S:FRL_INVALID_STATE(%u)!", s->frl_state);
		break;
	}
}

/* The receive path is held, and the timing detector stopped. */
static void mhdmi_frl_rx_restart(struct mhdmirx_state *s)
{
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST20);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST0);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST21);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST22);
	mhdmirx_write(s, MHDMIRX_VTD_CTRL_CLR, MHDMIRX_CTRL_RUN);
	if (!s->frl_mode) {
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST0);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST20);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_RX_RST22);
	}
}

static void mhdmi_frl_link_active_change(struct mhdmirx_state *s, u32 sta)
{
	bool active = sta & MHDMIRX_FRL_STA_ACTIVE;

	mhdmirx_write(s, MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_ACT_CHANGE);
	// A link that comes up goes to the IDLE stream state with 10 ms on timer 1, which then starts
	// the stream. A link already ACTIVE first has its receive path held, so the stream starts from
	// reset.
	if (active) {
		if (s->frl_state == MHDMIRX_FRL_ACTIVE)
			mhdmi_frl_rx_restart(s);
		else
			s->frl_state = MHDMIRX_FRL_ACTIVE;
		s->stream_state = MHDMIRX_STREAM_IDLE;
		mhdmirx_write(s, MHDMIRX_TMR1_CNT, mhdmirx_axi_rate(s) / 100);
	} else if (s->frl_state == MHDMIRX_FRL_ACTIVE) {
		// Losing an active link returns to START and not to the beginning of training, so a new
		// active event can bring the stream up without another rate write.
		s->frl_state = MHDMIRX_FRL_START;
		s->stream_state = MHDMIRX_STREAM_DOWN;
		mhdmirx_stream_invalidate(s);
	} else if (s->frl_state == MHDMIRX_FRL_START) {
		mhdmi_frl_rx_restart(s);
		s->stream_state = MHDMIRX_STREAM_DOWN;
		mhdmirx_stream_invalidate(s);
	}
}

/*
 * FRL block events, in the order rate written (8), FLT_Update cleared (7),
 * pattern (2), lock flags (9), link-active change (11). Each is
 * acknowledged by writing its bit back.
 */
void mhdmirx_frlint_handler(struct mhdmirx_state *s)
{
	// The status is read once and its bits handled in turn, so each step works on the frl_state
	// the one before it left. A rate write seen together with an update clear starts the round
	// before the clear is applied.
	u32 sta = mhdmirx_read(s, MHDMIRX_FRL_STA);
	u32 lock;

	if (sta & MHDMIRX_FRL_STA_RATE_WR) {
		mhdmirx_write(s, MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_RATE_WR);
		if (!s->frl_mode) {
			mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR,
				      MHDMIRX_PIO_OUT_RX_RST0);
			mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR,
				      MHDMIRX_PIO_OUT_RX_RST20);
			mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR,
				      MHDMIRX_PIO_OUT_RX_RST22);
		}
		s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
		mhdmi_execfrlstate(s);
	}

	if (sta & MHDMIRX_FRL_STA_FLT_UPDATE_CLR) {
		mhdmirx_write(s, MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_FLT_UPDATE_CLR);
		s->flt_update_pending = 0;
		// The states listed keep their place, because the clear does not answer what they wait
		// for. Any other state becomes UPDATE, which compares the requests again.
		switch (s->frl_state) {
		case MHDMIRX_FRL_LINK_READY:
		case MHDMIRX_FRL_VIDEO_READY:
		case MHDMIRX_FRL_PASSED:
		case MHDMIRX_FRL_PASS_PUBLISHED:
		case MHDMIRX_FRL_START:
			break;
		default:
			s->frl_state = MHDMIRX_FRL_UPDATE;
			break;
		}
		mhdmi_execfrlstate(s);
	}

	if (sta & MHDMIRX_FRL_STA_PATTERN_EVT) {
		mhdmirx_write(s, MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_PATTERN_EVT);
		// Pattern events count only in UPDATE and PATTERN_CHECK; in other states they are
		// acknowledged and dropped.
		if (s->frl_state == MHDMIRX_FRL_PATTERN_CHECK ||
		    s->frl_state == MHDMIRX_FRL_UPDATE) {
			s->frl_state = MHDMIRX_FRL_PATTERN_CHECK;
			mhdmi_execfrlstate(s);
		}
	}

	if (sta & MHDMIRX_FRL_STA_LOCK_EVT) {
		lock = mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_CH_LOCKED);
		mhdmirx_write(s, MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_LOCK_EVT);
		if (mhdmi_frl_all_locked(s, lock) &&
		    s->frl_state == MHDMIRX_FRL_PASS_PUBLISHED) {
			s->frl_state = MHDMIRX_FRL_START;
			mhdmi_execfrlstate(s);
		}
	}

	if (sta & MHDMIRX_FRL_STA_ACT_CHANGE)
		mhdmi_frl_link_active_change(s, sta);
}

/* PIO link-ready rising edge during training (stream state 6). */
void mhdmi_frl_link_ready(struct mhdmirx_state *s)
{
	// Link ready and VID_RDY may come in either order. The first one is remembered as LINK_READY
	// or VIDEO_READY, and the second moves to UPDATE, so the patterns are not compared again until
	// both are seen.
	if (s->stream_state != MHDMIRX_STREAM_FRL_TRAINING)
		return;
	if (s->frl_state == MHDMIRX_FRL_RATE_RECEIVED) {
		s->frl_state = MHDMIRX_FRL_LINK_READY;
	} else if (s->frl_state == MHDMIRX_FRL_VIDEO_READY) {
		s->frl_state = MHDMIRX_FRL_UPDATE;
		mhdmi_execfrlstate(s);
	}
}

/* PIO VID_RDY rising edge during training (stream state 6). */
void mhdmi_frl_vid_ready(struct mhdmirx_state *s)
{
	if (s->stream_state != MHDMIRX_STREAM_FRL_TRAINING)
		return;
	if (s->frl_state == MHDMIRX_FRL_RATE_RECEIVED) {
		s->frl_state = MHDMIRX_FRL_VIDEO_READY;
	} else if (s->frl_state == MHDMIRX_FRL_LINK_READY) {
		s->frl_state = MHDMIRX_FRL_UPDATE;
		mhdmi_execfrlstate(s);
	}
}

/* Timer 1 expired during training (stream state 6). */
void mhdmi_frl_timer1_expired(struct mhdmirx_state *s)
{
	if (s->stream_state != MHDMIRX_STREAM_FRL_TRAINING)
		return;
	switch (s->frl_state) {
	case MHDMIRX_FRL_LEGACY:
		break;
	// The lanes have already passed, so a late expiry must not throw the link back into the
	// timeout path.
	case MHDMIRX_FRL_PASSED:
	case MHDMIRX_FRL_PASS_PUBLISHED:
	case MHDMIRX_FRL_START:
	case MHDMIRX_FRL_ACTIVE:
		return;
	default:
		s->frl_state = MHDMIRX_FRL_TIMEOUT;
		break;
	}
	mhdmi_execfrlstate(s);
}
