/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek HDMI 2.1 receiver subsystem: the register map of the receiver
 * core, as far as the driver uses it. Every access is 32 bits wide.
 *
 * The core is a row of 64-byte blocks. Each block has a control register
 * (+0x04), control-set (+0x08) and control-clear (+0x0C) registers, and a
 * status register (+0x10) whose event bits are acknowledged by writing
 * them back. Control bit 0 runs the block, bit 1 enables its interrupt;
 * status bit 0 reports its pending interrupt.
 *
 * Some control and status bits have no documented function: the driver
 * only sets, clears, pulses or acknowledges them at fixed steps. They are
 * named for that step (PROBE_ON: set at probe, LOSS_OFF: cleared when the
 * stream is lost, UP_PULSE: pulsed at stream up, ACK_ONLY: acknowledged
 * and not acted on, RISE_DISCARDED: its rising edges are latched and
 * acknowledged with the others, never acted on).
 */
#ifndef MHDMIRX_REGS_H
#define MHDMIRX_REGS_H

#include <linux/bits.h>
#include <linux/build_bug.h>

/* Registers of a block, from its base. */
#define MHDMIRX_CTRL			0x04
#define MHDMIRX_CTRL_SET		0x08
#define MHDMIRX_CTRL_CLR		0x0c
#define MHDMIRX_STA			0x10

#define MHDMIRX_CTRL_RUN		BIT(0)
#define MHDMIRX_CTRL_IE			BIT(1)
#define MHDMIRX_STA_IRQ			BIT(0)

#define MHDMIRX_PIO_BASE		0x040
#define MHDMIRX_TMR_BASE		0x080
#define MHDMIRX_VTD_BASE		0x0c0
#define MHDMIRX_DDC_BASE		0x100
#define MHDMIRX_PKT_BASE		0x140
#define MHDMIRX_AUD_BASE		0x180
#define MHDMIRX_LNKSTA_BASE		0x1c0
#define MHDMIRX_FRL_BASE		0x200

/* PIO: link inputs and their edge events; receive-path output bits. */
#define MHDMIRX_PIO_CTRL_SET		0x048
#define MHDMIRX_PIO_CTRL_CLR		0x04c
#define MHDMIRX_PIO_STA			0x050
#define MHDMIRX_PIO_OUT_SET		0x058	/* outputs: set these */
#define MHDMIRX_PIO_OUT_CLR		0x05c	/* outputs: clear these */
#define MHDMIRX_PIO_IN			0x064	/* input levels */
#define MHDMIRX_PIO_IN_EVT		0x068	/* latched edges, ack by value */
#define MHDMIRX_PIO_IN_EVT_RISE		0x06c	/* rising edges latched */
#define MHDMIRX_PIO_IN_EVT_FALL		0x070	/* falling edges latched */

/*
 * Outputs. Bits 0, 20, 21 and 22 release parts of the receive path from
 * reset (clear: held, set: released). Bits 1, 2 and 19 follow the stream:
 * 1 is set at stream start and cleared at its loss, 2 is set at the loss,
 * 19 is set when the stream comes up and cleared at its loss.
 */
#define MHDMIRX_PIO_OUT_RX_RST0		BIT(0)
#define MHDMIRX_PIO_OUT_STREAM_START	BIT(1)
#define MHDMIRX_PIO_OUT_STREAM_LOSS	BIT(2)
#define MHDMIRX_PIO_OUT_HPD		BIT(3)	/* hot-plug detect */
#define MHDMIRX_PIO_OUT_DESCRAMBLER	BIT(12)	/* descrambler enable */
#define MHDMIRX_PIO_OUT_STREAM_UP	BIT(19)
#define MHDMIRX_PIO_OUT_RX_RST20	BIT(20)
#define MHDMIRX_PIO_OUT_RX_RST21	BIT(21)
#define MHDMIRX_PIO_OUT_RX_RST22	BIT(22)
#define MHDMIRX_PIO_OUT_Y420		BIT(29)	/* YCbCr 4:2:0 output mode */
#define MHDMIRX_PIO_OUT_PIXEL_DROP	BIT(30)	/* 1440-pixel lines as 720 */

/* Inputs (levels in PIO_IN, edges in PIO_IN_EVT). */
#define MHDMIRX_PIO_IN_CABLE		BIT(0)	/* cable detect */
#define MHDMIRX_PIO_IN_LINK_RDY		BIT(1)	/* link ready */
#define MHDMIRX_PIO_IN_VID_RDY		BIT(2)	/* video ready */
#define MHDMIRX_PIO_IN_MODE		BIT(3)	/* HDMI or DVI signalling */
#define MHDMIRX_PIO_IN_SCRAMBLED	BIT(7)	/* SCDC: source scrambles */
#define MHDMIRX_PIO_IN_TMDS_RATIO	BIT(8)	/* SCDC: bit clock ratio 1/40 */
#define MHDMIRX_PIO_IN_RISE_DISCARDED	BIT(10)

/* The edges latched: 0x58f rising, 0x18d falling. */
#define MHDMIRX_PIO_RISE_EVENTS		(MHDMIRX_PIO_IN_CABLE |		\
					 MHDMIRX_PIO_IN_LINK_RDY |	\
					 MHDMIRX_PIO_IN_VID_RDY |	\
					 MHDMIRX_PIO_IN_MODE |		\
					 MHDMIRX_PIO_IN_SCRAMBLED |	\
					 MHDMIRX_PIO_IN_TMDS_RATIO |	\
					 MHDMIRX_PIO_IN_RISE_DISCARDED)
#define MHDMIRX_PIO_FALL_EVENTS		(MHDMIRX_PIO_IN_CABLE |		\
					 MHDMIRX_PIO_IN_VID_RDY |	\
					 MHDMIRX_PIO_IN_MODE |		\
					 MHDMIRX_PIO_IN_SCRAMBLED |	\
					 MHDMIRX_PIO_IN_TMDS_RATIO)
static_assert(MHDMIRX_PIO_RISE_EVENTS == 0x58f);
static_assert(MHDMIRX_PIO_FALL_EVENTS == 0x18d);

/* Timers 1 to 4, counting "s_axi_cpu_aclk" cycles down; 0 cancels. */
#define MHDMIRX_TMR_CTRL_SET		0x088
#define MHDMIRX_TMR_CTRL_CLR		0x08c
#define MHDMIRX_TMR_STA			0x090
#define MHDMIRX_TMR1_CNT		0x094
#define MHDMIRX_TMR3_CNT		0x09c

#define MHDMIRX_TMR_COUNT		4
/* Per timer n: run 0x1, 0x4, 0x10, 0x40; enable and expiry 0x2 ... 0x80. */
#define MHDMIRX_TMR_RUN(n)		BIT(2 * ((n) - 1))
#define MHDMIRX_TMR_IE(n)		BIT(2 * ((n) - 1) + 1)
#define MHDMIRX_TMR_STA_EXPIRED(n)	BIT(2 * ((n) - 1) + 1)

/* Video timing detector. */
#define MHDMIRX_VTD_CTRL		0x0c4
#define MHDMIRX_VTD_CTRL_SET		0x0c8
#define MHDMIRX_VTD_CTRL_CLR		0x0cc
#define MHDMIRX_VTD_STA			0x0d0
#define MHDMIRX_VTD_HTOTAL		0x0d4	/* pixels per line */
#define MHDMIRX_VTD_HACT		0x0d8	/* active pixels per line */
#define MHDMIRX_VTD_VTOTAL		0x0dc	/* lines, by field */
#define MHDMIRX_VTD_VACT		0x0e0	/* active lines */
#define MHDMIRX_VTD_VSYNC		0x0e4	/* by field */
#define MHDMIRX_VTD_HSYNC		0x0e8
#define MHDMIRX_VTD_VFP			0x0ec	/* by field */
#define MHDMIRX_VTD_VBP			0x0f0	/* by field */
#define MHDMIRX_VTD_HFP			0x0f4
#define MHDMIRX_VTD_HBP			0x0f8

/* A timing value; the by-field registers hold field 1 above field 0. */
#define MHDMIRX_VTD_VAL_MASK		GENMASK(15, 0)
#define MHDMIRX_VTD_FIELD1_SHIFT	16

#define MHDMIRX_VTD_CTRL_LOSS_OFF	BIT(3)
#define MHDMIRX_VTD_CTRL_TIMEBASE_SHIFT	8
#define MHDMIRX_VTD_CTRL_TIMEBASE_MASK	GENMASK(31, 8)
#define MHDMIRX_VTD_STA_TIMING_EVT	BIT(1)
#define MHDMIRX_VTD_STA_VS_POS		BIT(3)	/* vertical sync positive */
#define MHDMIRX_VTD_STA_HS_POS		BIT(4)	/* horizontal sync positive */
#define MHDMIRX_VTD_STA_INTERLACED	BIT(5)
#define MHDMIRX_VTD_STA_ACK_ONLY	BIT(6)	/* without a timing event */

/* DDC side: EDID RAM and the SCDC register set. */
#define MHDMIRX_DDC_CTRL_SET		0x108
#define MHDMIRX_DDC_CTRL_CLR		0x10c
#define MHDMIRX_DDC_STA			0x110
#define MHDMIRX_DDC_EDID_STA		0x114
#define MHDMIRX_DDC_EDID_ADDR		0x124
#define MHDMIRX_DDC_EDID_DATA		0x12c	/* one byte per write */

#define MHDMIRX_DDC_CTRL_EDID_EN	BIT(2)
#define MHDMIRX_DDC_CTRL_PROBE_ON	BIT(3)
#define MHDMIRX_DDC_CTRL_SCDC_CLR	BIT(5)	/* pulsed: SCDC registers */
#define MHDMIRX_DDC_EDID_WC_MASK	GENMASK(15, 0)	/* capacity, bytes */

/* Received packets: AVI InfoFrame and General Control Packet. */
#define MHDMIRX_PKT_CTRL_SET		0x148
#define MHDMIRX_PKT_CTRL_CLR		0x14c
#define MHDMIRX_PKT_STA			0x150
#define MHDMIRX_PKT_DATA		0x154

/* A received packet is read as a header word and eight data words. */
#define MHDMIRX_PKT_WORDS		9

#define MHDMIRX_PKT_STA_RCVD		BIT(1)	/* packet received */
#define MHDMIRX_PKT_STA_ACK_ONLY_2	BIT(2)
#define MHDMIRX_PKT_STA_AVI_VALID	BIT(3)
#define MHDMIRX_PKT_STA_GCP_VALID	BIT(4)
#define MHDMIRX_PKT_STA_CS_SHIFT	16	/* AVI colour space */
#define MHDMIRX_PKT_STA_CS_MASK		GENMASK(17, 16)
#define MHDMIRX_PKT_STA_ACK_ONLY_20	BIT(20)
#define MHDMIRX_PKT_STA_ACK_ONLY_21	BIT(21)
#define MHDMIRX_PKT_STA_ACK_ONLY_22	BIT(22)
#define MHDMIRX_PKT_STA_CD_EVT		BIT(25)	/* colour-depth event */
#define MHDMIRX_PKT_STA_GCP_CD_SHIFT	26	/* GCP colour depth code */
#define MHDMIRX_PKT_STA_GCP_CD_MASK	GENMASK(27, 26)

/* Audio (stopped and acknowledged only) and link status. */
#define MHDMIRX_AUD_CTRL_CLR		0x18c
#define MHDMIRX_AUD_STA			0x190
#define MHDMIRX_LNKSTA_CTRL_SET		0x1c8
#define MHDMIRX_LNKSTA_CTRL_CLR		0x1cc
#define MHDMIRX_LNKSTA_STA		0x1d0

#define MHDMIRX_LNKSTA_CTRL_UP_PULSE	BIT(2)

/* FRL: link training, SCDC field access, clock measurement. */
#define MHDMIRX_FRL_CTRL		0x204
#define MHDMIRX_FRL_CTRL_SET		0x208
#define MHDMIRX_FRL_CTRL_CLR		0x20c
#define MHDMIRX_FRL_STA			0x210
#define MHDMIRX_FRL_VCKE_RATIO		0x21c	/* video clock enable ratio */
#define MHDMIRX_FRL_SCDC		0x220	/* SCDC access port */
#define MHDMIRX_FRL_CLK_CNT		0x224	/* FRL clock measured */
#define MHDMIRX_FRL_VID_CLK_CNT		0x228	/* video clock measured */

#define MHDMIRX_FRL_CTRL_PROBE_ON3	BIT(3)
#define MHDMIRX_FRL_CTRL_UPDATE		BIT(5)	/* training update strobe */
#define MHDMIRX_FRL_CTRL_PROBE_ON14	BIT(14)
/* A field of the control register that probe sets to 150. */
#define MHDMIRX_FRL_CTRL_PROBE_FIELD_SHIFT	6
#define MHDMIRX_FRL_CTRL_PROBE_FIELD_MASK	GENMASK(13, 6)
#define MHDMIRX_FRL_CTRL_PROBE_FIELD_VAL	150

#define MHDMIRX_FRL_STA_PATTERN_EVT	BIT(2)
#define MHDMIRX_FRL_STA_LOCK_SHIFT	3	/* lane lock, bit per lane */
#define MHDMIRX_FRL_STA_LOCK_MASK	GENMASK(6, 3)
#define MHDMIRX_FRL_STA_FLT_UPDATE_CLR	BIT(7)	/* source cleared FLT_Update */
#define MHDMIRX_FRL_STA_RATE_WR		BIT(8)	/* source wrote FRL_Rate */
#define MHDMIRX_FRL_STA_LOCK_EVT	BIT(9)	/* lock flags changed */
#define MHDMIRX_FRL_STA_ACT_CHANGE	BIT(11)	/* link-active change */
#define MHDMIRX_FRL_STA_ACTIVE		BIT(24)	/* link active (level) */

/* The SCDC access port: one SCDC byte read or written per strobe. */
#define MHDMIRX_FRL_SCDC_ADDR_MASK	GENMASK(7, 0)
#define MHDMIRX_FRL_SCDC_DATA_SHIFT	8
#define MHDMIRX_FRL_SCDC_DATA_MASK	GENMASK(15, 8)
#define MHDMIRX_FRL_SCDC_WR		BIT(16)	/* write strobe */
#define MHDMIRX_FRL_SCDC_RD		BIT(17)	/* read strobe */
#define MHDMIRX_FRL_SCDC_RDY		BIT(18)

/* Reads of the access port while waiting for its ready bit. */
#define MHDMIRX_SCDC_READ_TRIES		256
#define MHDMIRX_SCDC_WRITE_TRIES	513

#endif
