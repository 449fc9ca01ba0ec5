/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek DisplayPort receiver subsystem: register map, device state and the
 * pieces shared by the module's files.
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

struct clk;
struct device;
struct phy;

/* Receiver core registers, offsets from dp_base. */
#define MDPRXSS_CORE_ENABLE		0x000	/* 0 while configuring, then 1 */
#define MDPRXSS_AXI_CLK_MHZ		0x004	/* AXI clock in MHz, flags */
#define MDPRXSS_VIDEO_START		0x008	/* 1 when a stream is described */
#define MDPRXSS_PIXEL_CTRL		0x00c	/* bit 0 around 0x010 writes */
#define MDPRXSS_SAMPLES_PER_CLK		0x010	/* 1, 2 or 4 */
#define MDPRXSS_INTR_MASK		0x014	/* 1 = masked */
#define MDPRXSS_PULSE			0x01c	/* bits 0 and 7: set, then clear */
#define MDPRXSS_LINK_EVENT		0x02c
#define MDPRXSS_INTR_STATUS		0x040	/* read once per interrupt */
#define MDPRXSS_REG_074			0x074
#define MDPRXSS_EDID_LOADED		0x084
#define MDPRXSS_STREAM_LOST		0x094
#define MDPRXSS_LINK_RATE		0x09c
#define MDPRXSS_LANE_COUNT		0x0a0
#define MDPRXSS_REG_0A4			0x0a4
#define MDPRXSS_CONFIG_ACCESS		0x0b8	/* 1 around 0x09c/0x0a0/0x0a4 */
#define MDPRXSS_REG_0D0			0x0d0
#define MDPRXSS_REG_0D4			0x0d4
#define MDPRXSS_PHY_CTRL		0x200
#define MDPRXSS_REG_214			0x214
#define MDPRXSS_REG_220			0x220
#define MDPRXSS_AUDIO_CTRL		0x300
#define MDPRXSS_AUDIO_INFO		0x304	/* eight reads: one packet */
#define MDPRXSS_RX_LINK_RATE		0x400	/* chosen by the source */
#define MDPRXSS_RX_LANE_COUNT		0x404	/* low 16 bits */
#define MDPRXSS_MSA_HRES		0x500
#define MDPRXSS_MSA_HTOTAL		0x510
#define MDPRXSS_MSA_VHEIGHT		0x514
#define MDPRXSS_MSA_VTOTAL		0x524
#define MDPRXSS_MSA_MISC0		0x528
#define MDPRXSS_MSA_MVID		0x530
#define MDPRXSS_MSA_NVID		0x534

/* Values written at probe and by the interrupt handler. */
#define MDPRXSS_LANE_COUNT_FLAGS	0xc0
#define MDPRXSS_AXI_CLK_FLAGS		0x06000000
#define MDPRXSS_REG_0A4_VAL		0x8400
#define MDPRXSS_REG_214_VAL		0x1045
#define MDPRXSS_REG_220_VAL		75000000
#define MDPRXSS_PHY_CTRL_PROBE_1	3
#define MDPRXSS_PHY_CTRL_PROBE_2	2
#define MDPRXSS_PHY_CTRL_PROBE_3	0x03800000
#define MDPRXSS_PHY_CTRL_TP1		0x38000000
#define MDPRXSS_REG_074_BIT5		BIT(5)
#define MDPRXSS_LINK_EVENT_RESTORE	0x13880002
#define MDPRXSS_LINK_EVENT_INVALID	0x02ee0002
#define MDPRXSS_PULSE_BIT0		BIT(0)
#define MDPRXSS_PULSE_BIT7		BIT(7)
#define MDPRXSS_PIXEL_CTRL_BIT0		BIT(0)
#define MDPRXSS_PIXEL_CTRL_LOW		0xffff
#define MDPRXSS_AUDIO_ENABLE		BIT(0)

/* MSA MISC0 fields. */
#define MDPRXSS_MISC0_FORMAT_SHIFT	1
#define MDPRXSS_MISC0_FORMAT_MASK	0x3
#define MDPRXSS_MISC0_DEPTH_SHIFT	5
#define MDPRXSS_MISC0_DEPTH_MASK	0x7

/* Interrupt bits (0x040 status, 0x014 mask). */
#define MDPRXSS_INTR_STREAM_LOST	BIT(2)
#define MDPRXSS_INTR_BIT3		BIT(3)
#define MDPRXSS_INTR_STREAM_INVALID	BIT(4)
#define MDPRXSS_INTR_STREAM_ATTRS	BIT(6)
#define MDPRXSS_INTR_AUDIO_INFO		BIT(8)
#define MDPRXSS_INTR_TP1		BIT(16)
#define MDPRXSS_INTR_RESTORE		BIT(31)
#define MDPRXSS_INTR_ALL		0xffffffff
/* Unmasked by default: bits 1, 15, 16, 17, 18 and 30. */
#define MDPRXSS_INTR_DEFAULT_MASK	0xbff87ffd

/* DisplayPort link-rate codes (per lane: code x 270 Mbit/s). */
#define MDPRXSS_LINK_RATE_1_62		6
#define MDPRXSS_LINK_RATE_2_7		10
#define MDPRXSS_LINK_RATE_5_4		20
#define MDPRXSS_LINK_RATE_8_1		30
#define MDPRXSS_LINK_RATE_UNIT_MBPS	270

#define MDPRXSS_MAX_LANES		4
#define MDPRXSS_EDID_SIZE		384
#define MDPRXSS_NUM_TIMINGS		22
#define MDPRXSS_NUM_MBUS_FMTS		6
/* Codes per bit depth in mdprxss_supported_mbus_fmts. */
#define MDPRXSS_MBUS_FMTS_PER_BPC	3

/* Bits of mdprxss_state.flags, changed with atomic bit operations. */
#define MDPRXSS_VALID_STREAM		0
#define MDPRXSS_STREAMING		1

#define MDPRXSS_INFOFRAME_WORDS		8
#define MDPRXSS_AUDIO_INFOFRAME_TYPE	0x84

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
