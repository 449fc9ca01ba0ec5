// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: colour format and depth of the
 * received stream, pixel clock, timing detection and the publication of
 * format and DV timings when a stream comes up.
 *
 * Over the register accessors and the stream lock of mhdmirx.h; the
 * interrupt thread (mhdmirx_irq.c) calls it.
 */
#include <linux/device.h>
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/media-bus-format.h>
#include <linux/string.h>
#include <linux/videodev2.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

/* Polls without an AVI InfoFrame before the stream is taken as RGB 8. */
#define MHDMIRX_AVI_RETRIES	8

static const struct v4l2_event mhdmi_ev_fmt = {
	.type = V4L2_EVENT_SOURCE_CHANGE,
	.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION,
};

/* By colour space, then by output width 8, 10, 12, 16. */
static const u32 mhdmirx_mbus_codes[4][4] = {
	{ MEDIA_BUS_FMT_RBG888_1X24, MHDMIRX_MBUS_RBG101010_1X30,
	  MHDMIRX_MBUS_RBG121212_1X36, MHDMIRX_MBUS_RBG161616_1X48 },
	{ MEDIA_BUS_FMT_UYVY8_1X16, MEDIA_BUS_FMT_UYVY10_1X20,
	  MEDIA_BUS_FMT_UYVY12_1X24, MHDMIRX_MBUS_UYVY16_1X32 },
	{ MEDIA_BUS_FMT_VUY8_1X24, MHDMIRX_MBUS_VUY10_1X30,
	  MHDMIRX_MBUS_VUY12_1X36, MHDMIRX_MBUS_VUY16_1X48 },
	{ MHDMIRX_MBUS_Y420_8_1X24, MHDMIRX_MBUS_Y420_10_1X30,
	  MHDMIRX_MBUS_Y420_12_1X36, MHDMIRX_MBUS_Y420_16_1X48 },
};

static const u32 mhdmirx_gcp_depth[4] = { 8, 10, 12, 16 };

MHDMIRX_VISIBLE u32 mhdmirx1_mbus_code(u32 color_space, u8 max_bpc)
{
	int col;

	switch (max_bpc) {
	case 10:
		col = 1;
		break;
	case 12:
		col = 2;
		break;
	case 16:
		col = 3;
		break;
	default:
		col = 0;
		break;
	}
	return mhdmirx_mbus_codes[color_space & 3][col];
}

u32 mhdmirx1_getgcp_colordepth(struct mhdmirx_state *s)
{
	u32 sta = mhdmirx_read(s, MHDMIRX_PKT_STA);

	return mhdmirx_gcp_depth[(sta & MHDMIRX_PKT_STA_GCP_CD_MASK) >>
				 MHDMIRX_PKT_STA_GCP_CD_SHIFT];
}

int mhdmirx1_get_video_properties(struct mhdmirx_state *s)
{
	u32 sta = mhdmirx_read(s, MHDMIRX_PKT_STA);

	if (sta & MHDMIRX_PKT_STA_AVI_VALID) {
		s->color_space = (sta & MHDMIRX_PKT_STA_CS_MASK) >>
				 MHDMIRX_PKT_STA_CS_SHIFT;
		if (s->color_space == MHDMIRX_CS_YUV422)
			s->color_depth = 12;
		else
			s->color_depth = mhdmirx1_getgcp_colordepth(s);
		return 0;
	}

	if (s->avi_retries < MHDMIRX_AVI_RETRIES) {
		s->avi_retries++;
		return -1;
	}
	s->color_space = MHDMIRX_CS_RGB;
	s->color_depth = 8;
	return 0;
}

void mhdmirx1_setpixelclk(struct mhdmirx_state *s)
{
	u64 ref = s->ref_clock;

	switch (s->color_depth) {
	case 10:
		s->pixel_clock = div_u64(ref * 4, 5);
		break;
	case 12:
		s->pixel_clock = div_u64(ref * 2, 3);
		break;
	case 16:
		s->pixel_clock = s->ref_clock / 2;
		break;
	default:
		s->pixel_clock = s->ref_clock;
		break;
	}
	if (s->color_space == MHDMIRX_CS_YUV422)
		s->pixel_clock = s->ref_clock;
}

static u16 mhdmirx_vtd_val(struct mhdmirx_state *s, u32 reg)
{
	return mhdmirx_read(s, reg) & MHDMIRX_VTD_VAL_MASK;
}

/* A register by field: field 0 in the low half, field 1 in the high. */
static void mhdmirx_split(u32 v, u16 f[2])
{
	f[0] = v & MHDMIRX_VTD_VAL_MASK;
	f[1] = v >> MHDMIRX_VTD_FIELD1_SHIFT;
}

/*
 * Reads the timing detector; accepts a complete, self-consistent reading
 * equal to the one before it.
 */
int mhdmirx1_get_vid_timing(struct mhdmirx_state *s)
{
	struct mhdmirx_timing t;
	u32 m = s->color_space == MHDMIRX_CS_YUV420 ? 2 : 1;
	bool il, complete, same, consistent;
	u32 sta;

	memset(&t, 0, sizeof(t));
	t.htotal = mhdmirx_vtd_val(s, MHDMIRX_VTD_HTOTAL) * m;
	t.hact = mhdmirx_vtd_val(s, MHDMIRX_VTD_HACT) * m;
	t.hsync = mhdmirx_vtd_val(s, MHDMIRX_VTD_HSYNC) * m;
	t.hfp = mhdmirx_vtd_val(s, MHDMIRX_VTD_HFP) * m;
	t.hbp = mhdmirx_vtd_val(s, MHDMIRX_VTD_HBP) * m;
	mhdmirx_split(mhdmirx_read(s, MHDMIRX_VTD_VTOTAL), t.vtotal);
	t.vact = mhdmirx_vtd_val(s, MHDMIRX_VTD_VACT);
	mhdmirx_split(mhdmirx_read(s, MHDMIRX_VTD_VFP), t.vfp);
	mhdmirx_split(mhdmirx_read(s, MHDMIRX_VTD_VSYNC), t.vsync);
	mhdmirx_split(mhdmirx_read(s, MHDMIRX_VTD_VBP), t.vbp);
	sta = mhdmirx_read(s, MHDMIRX_VTD_STA);
	il = sta & MHDMIRX_VTD_STA_INTERLACED;

	complete = t.hact && t.hfp && t.hsync && t.hbp && t.htotal &&
		   t.vact && t.vtotal[0] && t.vfp[0] && t.vbp[0] &&
		   t.vsync[0];
	if (il)
		complete = complete && t.vtotal[1] && t.vfp[1] && t.vbp[1] &&
			   t.vsync[1];

	same = !memcmp(&t, &s->timing, sizeof(t));

	consistent = (u32)t.vfp[0] + t.vact + t.vbp[0] + t.vsync[0] ==
		     t.vtotal[0];
	if (il)
		consistent = consistent &&
			     (u32)t.vfp[1] + t.vact + t.vbp[1] + t.vsync[1] ==
			     t.vtotal[1];
	else
		consistent = consistent && !t.vfp[1] && !t.vsync[1] &&
			     !t.vbp[1];

	s->timing = t;

	if (!(complete && same && consistent))
		return -1;

	sta = mhdmirx_read(s, MHDMIRX_VTD_STA);
	s->vsync_pos = !!(sta & MHDMIRX_VTD_STA_VS_POS);
	s->hsync_pos = !!(sta & MHDMIRX_VTD_STA_HS_POS);
	s->interlaced = !!(sta & MHDMIRX_VTD_STA_INTERLACED);
	return 0;
}

/* The FRL reference clock from the clock counters, in Hz (0 without k). */
static u32 mhdmirx_frl_ref_clock(struct mhdmirx_state *s)
{
	u32 k, v, f;

	k = (mhdmirx_read(s, MHDMIRX_FRL_CLK_CNT) + 500) / 1000;
	v = (mhdmirx_read(s, MHDMIRX_FRL_VID_CLK_CNT) + 500) / 1000;
	f = (s->frl_clk_freq_khz + 50) / 100;
	if (!k)
		return 0;
	return (u32)(div_u64((u64)f * v + k / 2, k) * 100000);
}

/* Video clock enable ratio of the FRL block, rounded to the nearest. */
static u32 mhdmirx_frl_vcke_ratio(struct mhdmirx_state *s)
{
	u32 d = s->pixel_clock / 400000;
	u32 q = d ? s->vid_clk_freq_khz / d : 0;

	return q / 100 + (q % 100 >= 50 ? 1 : 0);
}

/* Brings the accepted stream up: clocks, format, DV timings, event. */
void mhdmirx1_stream_up(struct mhdmirx_state *s)
{
	struct mhdmirx_timing *t = &s->timing;
	struct v4l2_mbus_framefmt fmt;
	struct v4l2_dv_timings dv;
	struct v4l2_bt_timings *bt = &dv.bt;
	u32 width = t->hact;
	u32 frame;
	u64 p;

	if (s->frl_mode) {
		s->ref_clock = mhdmirx_frl_ref_clock(s);
		if (mhdmirx1_get_video_properties(s))
			dev_err_ratelimited(s->dev,
					    "Failed get video properties!");
	}

	mhdmirx1_setpixelclk(s);

	if (s->frl_mode)
		mhdmirx_write(s, MHDMIRX_FRL_VCKE_RATIO,
			      mhdmirx_frl_vcke_ratio(s));

	frame = (u32)t->htotal * t->vtotal[0];
	p = s->pixel_clock;
	if (s->color_space == MHDMIRX_CS_YUV420)
		p *= 2;
	s->frame_rate = frame ? (u32)div_u64(p + frame / 2, frame) : 0;

	mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_STREAM_UP);
	s->stream_state = MHDMIRX_STREAM_UP;
	mhdmirx_write(s, MHDMIRX_LNKSTA_CTRL_SET, MHDMIRX_LNKSTA_CTRL_UP_PULSE);
	mhdmirx_write(s, MHDMIRX_LNKSTA_CTRL_CLR, MHDMIRX_LNKSTA_CTRL_UP_PULSE);

	if (s->color_space == MHDMIRX_CS_YUV420) {
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_PIXEL_DROP);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_Y420);
	} else {
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_Y420);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_PIXEL_DROP);
	}

	/* 1440-pixel lines of 480i and 576i carry every pixel twice. */
	if (t->hact == 1440 && s->interlaced &&
	    ((t->vact == 240 && s->frame_rate == 60) ||
	     (t->vact == 288 && s->frame_rate == 50))) {
		width = 720;
		mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_Y420);
		mhdmirx_write(s, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_PIXEL_DROP);
	}

	memset(&fmt, 0, sizeof(fmt));
	fmt.width = width;
	fmt.height = t->vact;
	fmt.field = s->interlaced ? V4L2_FIELD_ALTERNATE : V4L2_FIELD_NONE;
	fmt.code = mhdmirx1_mbus_code(s->color_space, s->max_bpc);
	fmt.colorspace = V4L2_COLORSPACE_REC709;
	fmt.ycbcr_enc = V4L2_YCBCR_ENC_709;
	fmt.quantization = V4L2_QUANTIZATION_DEFAULT;
	fmt.xfer_func = V4L2_XFER_FUNC_709;

	/* 64-bit: an 8K frame at 60 Hz is past 2^32 pixels per second. */
	memset(&dv, 0, sizeof(dv));
	dv.type = V4L2_DV_BT_656_1120;
	bt->width = width;
	bt->height = t->vact;
	bt->interlaced = s->interlaced;
	bt->polarities = (s->vsync_pos ? V4L2_DV_VSYNC_POS_POL : 0) |
			 (s->hsync_pos ? V4L2_DV_HSYNC_POS_POL : 0);
	if (s->interlaced)
		bt->pixelclock = (u64)t->htotal *
				 ((u32)t->vtotal[0] + t->vtotal[1]) *
				 (s->frame_rate / 2);
	else
		bt->pixelclock = (u64)t->htotal * t->vtotal[0] * s->frame_rate;
	bt->hfrontporch = t->hfp;
	bt->hsync = t->hsync;
	bt->hbackporch = t->hbp;
	bt->vfrontporch = t->vfp[0];
	bt->vsync = t->vsync[0];
	bt->vbackporch = t->vbp[0];
	bt->il_vfrontporch = t->vfp[1];
	bt->il_vsync = t->vsync[1];
	bt->il_vbackporch = t->vbp[1];
	bt->standards = V4L2_DV_BT_STD_CEA861;
	bt->flags = V4L2_DV_FL_IS_CE_VIDEO;

	/*
	 * Published whole, and valid before the event goes out, so that a
	 * listener's query after the event finds the new timings.
	 */
	mutex_lock(&s->stream_lock);
	s->mbus_fmt = fmt;
	s->dv_timings = dv;
	s->stream_valid = 1;
	mutex_unlock(&s->stream_lock);

	v4l2_subdev_notify_event(&s->sd, &mhdmi_ev_fmt);
}
