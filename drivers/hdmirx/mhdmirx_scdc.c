// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: single SCDC fields, read and written
 * through the FRL block's SCDC access port.
 *
 * The bottom of the driver: it uses only the register accessors, and every
 * other file may call it.
 */
#include <linux/device.h>
#include <linux/kernel.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

/* {SCDC offset, mask, shift} per field: value = (byte >> shift) & mask. */
MHDMIRX_VISIBLE const u8 frlscdcfield[MHDMIRX_SCDC_FIELDS][3] = {
	{ 0x01, 0xff, 0 },	/* Sink_Version */
	{ 0x02, 0xff, 0 },	/* Source_Version */
	{ 0x10, 0x01, 1 },	/* CED_Update */
	{ 0x10, 0x01, 3 },	/* Source_Test_Update */
	{ 0x10, 0x01, 4 },	/* FRL_Start */
	{ 0x10, 0x01, 5 },	/* FLT_Update */
	{ 0x10, 0x01, 6 },	/* RSED_Update */
	{ 0x20, 0x03, 0 },	/* TMDS_Config */
	{ 0x21, 0x01, 0 },	/* Scrambler_Status */
	{ 0x30, 0x01, 1 },	/* FLT_no_retrain */
	{ 0x31, 0x0f, 0 },	/* FRL_Rate */
	{ 0x31, 0x0f, 4 },	/* FFE_Levels */
	{ 0x35, 0x01, 5 },	/* FLT_no_timeout */
	{ 0x40, 0x0f, 1 },	/* Ch0_Locked .. Ch3_Locked */
	{ 0x40, 0x01, 6 },	/* FLT_ready */
	{ 0x41, 0x0f, 0 },	/* Ln0_LTP_req */
	{ 0x41, 0x0f, 4 },	/* Ln1_LTP_req */
	{ 0x42, 0x0f, 0 },	/* Ln2_LTP_req */
	{ 0x42, 0x0f, 4 },	/* Ln3_LTP_req */
	{ 0x50, 0xff, 0 },	/* character error counters, lanes 0 to 3 */
	{ 0x51, 0xff, 0 },
	{ 0x52, 0xff, 0 },
	{ 0x53, 0xff, 0 },
	{ 0x54, 0xff, 0 },
	{ 0x55, 0xff, 0 },
	{ 0x56, 0xff, 0 },
	{ 0x57, 0xff, 0 },
	{ 0x58, 0xff, 0 },	/* their checksum */
	{ 0x59, 0xff, 0 },
	{ 0x5a, 0xff, 0 },	/* Reed-Solomon correction counter */
};

/* A field of mask 0xff is its whole SCDC byte. */
#define MHDMIRX_SCDC_WHOLE_BYTE	0xff

/* Reads the access port until ready; false after `tries` reads. */
static bool mhdmi_scdc_wait(struct mhdmirx_state *s, int tries, u32 *word)
{
	int i;

	for (i = 0; i < tries; i++) {
		*word = mhdmirx_read(s, MHDMIRX_FRL_SCDC);
		if (*word & MHDMIRX_FRL_SCDC_RDY)
			return true;
	}
	return false;
}

static u32 mhdmi_scdc_read(struct mhdmirx_state *s, u32 field, u32 *word)
{
	const u8 *f = frlscdcfield[field];

	if (!mhdmi_scdc_wait(s, MHDMIRX_SCDC_READ_TRIES, word))
		return MHDMIRX_SCDC_READ_FAILED;
	mhdmirx_write(s, MHDMIRX_FRL_SCDC, f[0] | MHDMIRX_FRL_SCDC_RD);
	if (!mhdmi_scdc_wait(s, MHDMIRX_SCDC_READ_TRIES, word))
		return MHDMIRX_SCDC_READ_FAILED;
	return ((*word >> MHDMIRX_FRL_SCDC_DATA_SHIFT) >> f[2]) & f[1];
}

u32 mhdmi_frlddcreadfield(struct mhdmirx_state *s, u32 field)
{
	u32 word;

	if (field >= MHDMIRX_SCDC_FIELDS)
		return MHDMIRX_SCDC_READ_FAILED;
	return mhdmi_scdc_read(s, field, &word);
}

/*
 * Writes one SCDC field: a read-modify-write of its byte, or, for a field
 * that is the whole byte (mask 0xFF), the byte itself. The field is read
 * back; a mismatch is reported (rate-limited) and the write still counts
 * as done.
 */
int mhdmi_frlddcwritefield(struct mhdmirx_state *s, u32 field, u32 value)
{
	const u8 *f;
	u32 word, cur, back;

	if (field >= MHDMIRX_SCDC_FIELDS)
		return -EINVAL;
	f = frlscdcfield[field];

	if (f[1] == MHDMIRX_SCDC_WHOLE_BYTE) {
		if (!mhdmi_scdc_wait(s, MHDMIRX_SCDC_WRITE_TRIES, &word))
			return -EBUSY;
		word = f[0] | ((value & 0xff) << MHDMIRX_FRL_SCDC_DATA_SHIFT) |
		       MHDMIRX_FRL_SCDC_WR;
	} else {
		cur = mhdmi_scdc_read(s, field, &word);
		if (cur == MHDMIRX_SCDC_READ_FAILED)
			return -EINVAL;
		if (!mhdmi_scdc_wait(s, MHDMIRX_SCDC_WRITE_TRIES, &word))
			return -EBUSY;
		word &= ~(MHDMIRX_FRL_SCDC_ADDR_MASK |
			  ((u32)f[1] << f[2] << MHDMIRX_FRL_SCDC_DATA_SHIFT));
		word |= f[0] | (((value & f[1]) << f[2]) <<
				MHDMIRX_FRL_SCDC_DATA_SHIFT) |
			MHDMIRX_FRL_SCDC_WR;
	}
	mhdmirx_write(s, MHDMIRX_FRL_SCDC, word);

	back = mhdmi_frlddcreadfield(s, field);
	if (back != (u8)value)
		dev_err_ratelimited(s->dev,
				    "field %u to write %u != written value %u",
				    field, value, back);
	return 0;
}
