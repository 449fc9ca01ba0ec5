/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek DisplayPort receiver subsystem: the receiver core's registers and
 * bits (32-bit registers, byte offsets from dp_base) and the layout of the
 * EDID memory.
 *
 * Registers and values whose meaning the core's documentation does not
 * give to this driver are named for what the driver does with them: the
 * probe step or the interrupt that writes them, and the value written.
 */
#ifndef _MDPRXSS_REGS_H
#define _MDPRXSS_REGS_H

#include <linux/bits.h>

/* Configuration, written at probe. */
#define MDPRXSS_CORE_ENABLE		0x000	/* 0 while configuring, then 1 */
#define MDPRXSS_AXI_CLK_MHZ		0x004	/* AXI clock rate in MHz */
/* ORed into the AXI clock register at probe, twice, after the rate. */
#define MDPRXSS_AXI_CLK_PROBE_OR	0x06000000
#define MDPRXSS_PROBE_END_CLR		0x074	/* a bit cleared at the end */
#define MDPRXSS_PROBE_END_CLR_BIT	BIT(5)
#define MDPRXSS_EDID_LOADED		0x084	/* 1 once the EDID is in */
#define MDPRXSS_MAX_LINK_RATE		0x09c	/* link-rate code */
#define MDPRXSS_LANE_COUNT		0x0a0	/* lanes, ORed with the below */
#define MDPRXSS_LANE_COUNT_PROBE_OR	0xc0
#define MDPRXSS_PROBE_8400		0x0a4	/* written 0x8400 at probe */
#define MDPRXSS_PROBE_8400_VAL		0x8400
/* 1 before and 0 after the writes of 0x09c/0x0a0 and of 0x0a4. */
#define MDPRXSS_CONFIG_BRACKET		0x0b8
/* Written at probe, after the PHY control sequence. */
#define MDPRXSS_PROBE_ZERO		0x0d0	/* written 0 */
#define MDPRXSS_PROBE_ONE		0x0d4	/* written 1 */
#define MDPRXSS_PROBE_1045		0x214	/* written 0x1045 at probe */
#define MDPRXSS_PROBE_1045_VAL		0x1045
#define MDPRXSS_PROBE_75M		0x220	/* written 75000000 at probe */
#define MDPRXSS_PROBE_75M_VAL		75000000

/* Link-rate codes of 0x09c and 0x400: code x 270 Mbit/s per lane. */
#define MDPRXSS_LINK_RATE_1_62		6
#define MDPRXSS_LINK_RATE_2_7		10
#define MDPRXSS_LINK_RATE_5_4		20
#define MDPRXSS_LINK_RATE_8_1		30
#define MDPRXSS_LINK_RATE_UNIT_MBPS	270

/* PHY control and the words written to it. */
#define MDPRXSS_PHY_CTRL		0x200
/* At probe, in this order. */
#define MDPRXSS_PHY_CTRL_PROBE_3	0x00000003
#define MDPRXSS_PHY_CTRL_PROBE_2	0x00000002
#define MDPRXSS_PHY_CTRL_PROBE_3800000	0x03800000
/* At training pattern 1, between the lanes' configuration and reset. */
#define MDPRXSS_PHY_CTRL_TP1		0x38000000

/* Interrupts. */
#define MDPRXSS_INTR_MASK		0x014	/* 1 = masked */
#define MDPRXSS_INTR_STATUS		0x040	/* read once per interrupt */

/* Bits of the interrupt status and mask. */
#define MDPRXSS_INTR_STREAM_LOST	BIT(2)	/* source-change event */
#define MDPRXSS_INTR_UNMASKED_ON_LOSS	BIT(3)	/* unmasked at a stream loss */
#define MDPRXSS_INTR_STREAM_INVALID	BIT(4)	/* no event */
#define MDPRXSS_INTR_STREAM_ATTRS	BIT(6)	/* new stream attributes */
#define MDPRXSS_INTR_AUDIO_INFO		BIT(8)	/* audio info packet */
#define MDPRXSS_INTR_TP1		BIT(16)	/* training pattern 1 */
#define MDPRXSS_INTR_RESTORE		BIT(31)	/* restores the default mask */
#define MDPRXSS_INTR_ALL		0xffffffff
/* Unmasked by default: bits 1, 15, 16, 17, 18 and 30. */
#define MDPRXSS_INTR_DEFAULT_MASK	0xbff87ffd

/* Pulse register: a bit is set, then cleared, by two read-modify-writes. */
#define MDPRXSS_PULSE			0x01c
#define MDPRXSS_PULSE_RESTORE_LOST	BIT(0)	/* at bits 31 and 2 */
#define MDPRXSS_PULSE_INVALID		BIT(7)	/* at bit 4 */

/* Written by the handling of bit 31 and of bit 4. */
#define MDPRXSS_RESTORE_INVALID		0x02c
#define MDPRXSS_RESTORE_INVALID_ON_RESTORE	0x13880002
#define MDPRXSS_RESTORE_INVALID_ON_INVALID	0x02ee0002

#define MDPRXSS_STREAM_LOST		0x094	/* 1 at a loss, 0 at a stream */

/* The video output of a described stream. */
#define MDPRXSS_STREAM_DESCRIBED	0x008	/* written 1 */
/*
 * Bit 0 is cleared (with bits 31-16) before the samples per clock are
 * written and set again after; at a stream loss the register is written
 * back as read and bit 0 set.
 */
#define MDPRXSS_SPC_TOGGLE		0x00c
#define MDPRXSS_SPC_TOGGLE_BIT		BIT(0)
#define MDPRXSS_SPC_TOGGLE_KEPT		0xffff	/* bits 31-16 cleared */
#define MDPRXSS_SAMPLES_PER_CLK		0x010	/* 1, 2 or 4 */

/* Link and main stream attributes (MSA) the source chose. */
#define MDPRXSS_RX_LINK_RATE		0x400	/* link-rate code */
#define MDPRXSS_RX_LANE_COUNT		0x404
#define MDPRXSS_RX_LANE_COUNT_MASK	0xffff
#define MDPRXSS_MSA_WIDTH		0x500	/* active width */
#define MDPRXSS_MSA_HTOTAL		0x510
#define MDPRXSS_MSA_HEIGHT		0x514	/* active height */
#define MDPRXSS_MSA_VTOTAL		0x524
#define MDPRXSS_MSA_TOTAL_MASK		0xffff	/* of both totals */
#define MDPRXSS_MSA_MISC0		0x528
#define MDPRXSS_MSA_MVID		0x530
#define MDPRXSS_MSA_NVID		0x534

/* MISC0: bits 2-1 component format, bits 7-5 bit-depth code. */
#define MDPRXSS_MISC0_FORMAT_SHIFT	1
#define MDPRXSS_MISC0_FORMAT_MASK	0x3
#define MDPRXSS_MISC0_FORMAT_RGB	0
#define MDPRXSS_MISC0_FORMAT_YCBCR422	1
#define MDPRXSS_MISC0_FORMAT_YCBCR444	2
#define MDPRXSS_MISC0_DEPTH_SHIFT	5
#define MDPRXSS_MISC0_DEPTH_MASK	0x7

/* Audio. */
#define MDPRXSS_AUDIO_CTRL		0x300
#define MDPRXSS_AUDIO_PATH_ON		BIT(0)	/* set while capturing */
/* Eight reads in a row give one packet's eight words. */
#define MDPRXSS_AUDIO_INFO		0x304
#define MDPRXSS_INFOFRAME_WORDS		8
/* The InfoFrame type, byte 1 of the first word, of an audio InfoFrame. */
#define MDPRXSS_INFOFRAME_TYPE_SHIFT	8
#define MDPRXSS_INFOFRAME_TYPE_MASK	0xff
#define MDPRXSS_AUDIO_INFOFRAME_TYPE	0x84

/* EDID memory: one EDID byte in each 32-bit word. */
#define MDPRXSS_EDID_BYTE(i)		(4 * (i))

#endif
