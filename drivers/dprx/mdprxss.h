/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek DisplayPort receiver subsystem: the device state and the pieces
 * shared by the module's files (the registers are in mdprxss_regs.h).
 */
#ifndef _MDPRXSS_H
#define _MDPRXSS_H

#include <linux/bits.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/spinlock.h>
#include <linux/types.h>
#include <linux/wait.h>
#include <media/media-entity.h>
#include <media/v4l2-subdev.h>
#include <linux/videodev2.h>

#include "mdprxss_regs.h"

struct clk;
struct device;
struct phy;

#define MDPRXSS_MAX_LANES		4
#define MDPRXSS_EDID_SIZE		384
#define MDPRXSS_NUM_TIMINGS		22
#define MDPRXSS_NUM_MBUS_FMTS		6
/* Codes per bit depth in mdprxss_supported_mbus_fmts. */
#define MDPRXSS_MBUS_FMTS_PER_BPC	3

/* Bits of mdprxss_state.flags, changed with atomic bit operations. */
#define MDPRXSS_VALID_STREAM		0
#define MDPRXSS_STREAMING		1

/**
 * struct mdprxss_audio - audio capture state
 * @infoframe: the last audio info packet read from the core
 * @audio_detected: an audio info packet has been seen (never cleared)
 * @audio_update_q: where capture start-up waits for an audio info packet
 */
struct mdprxss_audio {
	u32 infoframe[MDPRXSS_INFOFRAME_WORDS];
	bool audio_detected;
	wait_queue_head_t audio_update_q;
};

/**
 * struct mdprxss_state - one DisplayPort receiver subsystem
 * @dev: the platform device
 * @sd: the V4L2 sub-device
 * @event: the source-change event, rebuilt for every notification
 * @msa_width: received active width
 * @msa_height: received active height
 * @phy: per-lane PHY, NULL past the lane count
 * @pad: the source pad
 * @axi_clk: register-interface clock
 * @rx_lnk_clk: link clock
 * @rx_vid_clk: video clock
 * @dp_base: receiver core registers
 * @edid_base: EDID memory
 * @lock: guards @format, @frame_rate, the read-modify-writes of the
 *	interrupt mask, @tp1_pending and @stopping
 * @format: active media-bus format, set by the interrupt handler
 * @frame_rate: received frame rate, a multiple of 5
 * @link_rate: maximum link-rate code from the device tree
 * @lane_count: lanes from the device tree
 * @bpc: configured bits per component (8 or 10)
 * @rx_bpc: bits per component of the received stream (0 when unknown)
 * @hdcp_enable: HDCP requested by the device tree (refused)
 * @audio_enable: register the audio capture component
 * @audio_init: the audio capture component is registered
 * @adata: audio capture state
 * @flags: MDPRXSS_VALID_STREAM and MDPRXSS_STREAMING
 * @irq: the interrupt line
 * @tp1_pending: training-pattern-1 steps owed by the interrupt thread (the
 *	training-pattern interrupt stays masked while there are any)
 * @stopping: remove or a failed probe is freeing the interrupt (the mask
 *	then stays all ones)
 */
struct mdprxss_state {
	struct device *dev;
	struct v4l2_subdev sd;
	struct v4l2_event event;
	u32 msa_width;
	u32 msa_height;
	struct phy *phy[MDPRXSS_MAX_LANES];
	struct media_pad pad;
	struct clk *axi_clk;
	struct clk *rx_lnk_clk;
	struct clk *rx_vid_clk;
	void __iomem *dp_base;
	void __iomem *edid_base;
	spinlock_t lock;	/* format and frame_rate against the handler */
	struct v4l2_mbus_framefmt format;
	u32 frame_rate;
	u32 link_rate;
	u32 lane_count;
	u32 bpc;
	u32 rx_bpc;
	bool hdcp_enable;
	bool audio_enable;
	bool audio_init;
	struct mdprxss_audio *adata;
	unsigned long flags;
	int irq;
	unsigned int tp1_pending;
	bool stopping;
};

static inline struct mdprxss_state *to_mdprxss(struct v4l2_subdev *sd)
{
	return container_of(sd, struct mdprxss_state, sd);
}

extern const u8 morlek_edid[MDPRXSS_EDID_SIZE];
extern const u32 mdprxss_supported_mbus_fmts[MDPRXSS_NUM_MBUS_FMTS];
extern const struct v4l2_subdev_ops mdprxss_ops;
extern const struct media_entity_operations mdprxss_media_ops;

irqreturn_t mdprxss_irq_handler(int irq, void *dev_id);
irqreturn_t mdprxss_irq_thread(int irq, void *dev_id);
void mdprxss_irq_tp1(struct mdprxss_state *state);

int mdprxss_audio_register(struct mdprxss_state *state);
void mdprxss_audio_unregister(struct mdprxss_state *state);

#endif
