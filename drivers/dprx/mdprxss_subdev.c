// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek DisplayPort receiver subsystem: the V4L2 sub-device operations.
 * What they report (the active format, the frame rate, whether a stream is
 * present) is published by the interrupt handler.
 */
#include <linux/bitops.h>
#include <linux/device.h>
#include <linux/kernel.h>
#include <linux/spinlock.h>
#include <linux/v4l2-dv-timings.h>
#include <media/media-entity.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>

#include "mdprxss.h"
#include "mdprxss_io.h"

/* 10-bit Y'CbCr 4:4:4 and RBG on a 30-bit bus, as the board kernel numbers them. */
#define MDPRXSS_MBUS_FMT_VUY10_1X30	0x2102
#define MDPRXSS_MBUS_FMT_RBG101010_1X30	0x1100

// The order is relied on: mdprxss_enum_mbus_code() adds MDPRXSS_MBUS_FMTS_PER_BPC to an index to
// get from an 8-bit code to the 10-bit one. The 10-bit codes must therefore follow all the 8-bit
// ones and list the formats in the same order: 4:2:2, 4:4:4, RGB.
const u32 mdprxss_supported_mbus_fmts[MDPRXSS_NUM_MBUS_FMTS] = {
	MEDIA_BUS_FMT_UYVY8_1X16,
	MEDIA_BUS_FMT_VUY8_1X24,
	MEDIA_BUS_FMT_RBG888_1X24,
	MEDIA_BUS_FMT_UYVY10_1X20,
	MDPRXSS_MBUS_FMT_VUY10_1X30,
	MDPRXSS_MBUS_FMT_RBG101010_1X30,
};

#define MDPRXSS_FL_CE		V4L2_DV_FL_IS_CE_VIDEO
#define MDPRXSS_FL_VIC		V4L2_DV_FL_HAS_CEA861_VIC
#define MDPRXSS_FL_RFPS		V4L2_DV_FL_CAN_REDUCE_FPS
#define MDPRXSS_FL_HALF		V4L2_DV_FL_HALF_LINE
#define MDPRXSS_FL_HVIC		V4L2_DV_FL_HAS_HDMI_VIC
#define MDPRXSS_STD_CEA		V4L2_DV_BT_STD_CEA861
#define MDPRXSS_STD_CEA_DMT	(V4L2_DV_BT_STD_CEA861 | V4L2_DV_BT_STD_DMT)

// Builds one v4l2_dv_timings initialiser. Both sync polarities are fixed as positive, so a row
// cannot ask for anything else. The ivfp, ivs and ivbp arguments fill the il_ fields, the blanking
// of the second field of an interlaced mode.
#define MDPRXSS_BT(w, h, il, pclk, hfp, hs, hbp, vfp, vs, vbp, ivfp, ivs,	\
		   ivbp, std, fl, vic, hvic)					\
	{									\
		.type = V4L2_DV_BT_656_1120,					\
		.bt = {								\
			.width = (w),						\
			.height = (h),						\
			.interlaced = (il),					\
			.polarities = V4L2_DV_VSYNC_POS_POL |			\
				      V4L2_DV_HSYNC_POS_POL,			\
			.pixelclock = (pclk),					\
			.hfrontporch = (hfp),					\
			.hsync = (hs),						\
			.hbackporch = (hbp),					\
			.vfrontporch = (vfp),					\
			.vsync = (vs),						\
			.vbackporch = (vbp),					\
			.il_vfrontporch = (ivfp),				\
			.il_vsync = (ivs),					\
			.il_vbackporch = (ivbp),				\
			.standards = (std),					\
			.flags = (fl),						\
			.cea861_vic = (vic),					\
			.hdmi_vic = (hvic),					\
		},								\
	}

// width, height and fps are the search key; fps has to be in the unit of state->frame_rate, as the
// two are compared for equality.
struct mdprxss_timing {
	u32 width;
	u32 height;
	u32 fps;
	struct v4l2_dv_timings timing;
};

/* The rows of mdprxss_timings.h, keyed for the lookup of a stream. */
#define MDPRXSS_TIMING(kw, kh, kfps, ...)				\
	{ .width = (kw), .height = (kh), .fps = (kfps),			\
	  .timing = MDPRXSS_BT(__VA_ARGS__) },

static const struct mdprxss_timing mdprxss_dv_timings[MDPRXSS_NUM_TIMINGS] = {
#include "mdprxss_timings.h"
};

#undef MDPRXSS_TIMING

/* The same rows without their keys, for enumeration. */
#define MDPRXSS_TIMING(kw, kh, kfps, ...) MDPRXSS_BT(__VA_ARGS__),

// Built from the same rows in the same order, so entry i here is the timing of entry i in
// mdprxss_dv_timings.
static const struct v4l2_dv_timings fmt_cap[MDPRXSS_NUM_TIMINGS] = {
#include "mdprxss_timings.h"
};

#undef MDPRXSS_TIMING

static const struct v4l2_dv_timings_cap mdprxss_timings_cap = {
	.type = V4L2_DV_BT_656_1120,
	.bt = {
		.min_width = 800,
		.max_width = 7680,
		.min_height = 600,
		.max_height = 4320,
		.min_pixelclock = 25000000,
		.max_pixelclock = 297000000,
		.standards = V4L2_DV_BT_STD_CEA861 | V4L2_DV_BT_STD_DMT |
			     V4L2_DV_BT_STD_CVT | V4L2_DV_BT_STD_GTF,
		.capabilities = V4L2_DV_BT_CAP_INTERLACED |
				V4L2_DV_BT_CAP_PROGRESSIVE |
				V4L2_DV_BT_CAP_REDUCED_BLANKING |
				V4L2_DV_BT_CAP_CUSTOM,
	},
};

// Reads one atomic bit without state->lock. The answer can be out of date as soon as it is
// returned, because a stream may come or go by interrupt.
static bool mdprxss_valid_stream(struct mdprxss_state *state)
{
	return test_bit(MDPRXSS_VALID_STREAM, &state->flags);
}

static int mdprxss_subscribe_event(struct v4l2_subdev *sd, struct v4l2_fh *fh,
				   struct v4l2_event_subscription *sub)
{
	switch (sub->type) {
	case V4L2_EVENT_SOURCE_CHANGE:
		return v4l2_src_change_event_subscribe(fh, sub);
	default:
		return -EINVAL;
	}
}

// Only records the streaming state in a flag; no register is written here. Starting needs a valid
// stream, while stopping works without one, so a consumer can still stop after the signal is lost.
static int mdprxss_s_stream(struct v4l2_subdev *sd, int enable)
{
	struct mdprxss_state *state = to_mdprxss(sd);
	// The conversion to bool turns any non-zero enable into 1, so that it compares correctly with
	// the flag below.
	bool on = enable;

	// A repeated start or stop succeeds without effect. This comes before the stream check, so a
	// second start returns 0 even if the stream has been lost since the first.
	if (on == test_bit(MDPRXSS_STREAMING, &state->flags))
		return 0;
	if (on && !mdprxss_valid_stream(state))
		return -EINVAL;

	if (on)
		set_bit(MDPRXSS_STREAMING, &state->flags);
	else
		clear_bit(MDPRXSS_STREAMING, &state->flags);

	return 0;
}

static int mdprxss_g_input_status(struct v4l2_subdev *sd, u32 *status)
{
	struct mdprxss_state *state = to_mdprxss(sd);

	*status = mdprxss_valid_stream(state) ? 0 :
		  V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC;
	return 0;
}

// Returns -ENOLINK without a stream and -ERANGE for a stream that no table row matches; *timings
// is left untouched in both cases.
static int mdprxss_query_dv_timings(struct v4l2_subdev *sd,
				    struct v4l2_dv_timings *timings)
{
	struct mdprxss_state *state = to_mdprxss(sd);
	unsigned long flags;
	unsigned int i;
	int ret = -ERANGE;

	if (!timings)
		return -EINVAL;
	if (!mdprxss_valid_stream(state))
		return -ENOLINK;

	// Keeps width, height and frame rate from one and the same stream during the search.
	// Interrupts are off because the interrupt handler publishes these fields.
	spin_lock_irqsave(&state->lock, flags);
	for (i = 0; i < ARRAY_SIZE(mdprxss_dv_timings); i++) {
		const struct mdprxss_timing *t = &mdprxss_dv_timings[i];

		// All three keys must match exactly and the first matching row wins: a 1920 x 1080 stream
		// at 50 does not take a 1920 x 1080 row for 60.
		if (t->width == state->format.width &&
		    t->height == state->format.height &&
		    t->fps == state->frame_rate) {
			*timings = t->timing;
			ret = 0;
			break;
		}
	}
	spin_unlock_irqrestore(&state->lock, flags);

	return ret;
}

/*
 * A new node's try format is the active one, stream or no stream: a node
 * opened while a stream is locked would otherwise answer every try request
 * with code 0 and 0 x 0.
 */
static int mdprxss_init_cfg(struct v4l2_subdev *sd,
			    struct v4l2_subdev_pad_config *cfg)
{
	struct mdprxss_state *state = to_mdprxss(sd);
	unsigned long flags;

	spin_lock_irqsave(&state->lock, flags);
	*v4l2_subdev_get_try_format(sd, cfg, 0) = state->format;
	spin_unlock_irqrestore(&state->lock, flags);

	return 0;
}

static int mdprxss_enum_mbus_code(struct v4l2_subdev *sd,
				  struct v4l2_subdev_pad_config *cfg,
				  struct v4l2_subdev_mbus_code_enum *code)
{
	struct mdprxss_state *state = to_mdprxss(sd);
	u32 index = code->index;

	// Checked before the offset is added, so the index stays within one bit depth's part of the
	// table.
	if (code->pad || index >= MDPRXSS_MBUS_FMTS_PER_BPC)
		return -EINVAL;

	// Any depth other than 10 is listed with the 8-bit codes.
	if (state->bpc == 10)
		index += MDPRXSS_MBUS_FMTS_PER_BPC;
	code->code = mdprxss_supported_mbus_fmts[index];

	return 0;
}

// Serves both get_fmt and set_fmt. The source decides the format, so a set request stores nothing:
// the caller's format is overwritten with the current one. Try requests need a valid stream too.
static int mdprxss_getset_format(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_format *fmt)
{
	struct mdprxss_state *state = to_mdprxss(sd);
	unsigned long flags;

	if (!mdprxss_valid_stream(state)) {
		dev_err(state->dev, "Video not locked!\n");
		return -EINVAL;
	}

	switch (fmt->which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		// The try format lives in cfg, not in the shared state, so state->lock is not taken.
		fmt->format = *v4l2_subdev_get_try_format(sd, cfg, fmt->pad);
		return 0;
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		// The structure is copied under the lock so that the caller gets one stream's format
		// whole, not a mix of two.
		spin_lock_irqsave(&state->lock, flags);
		fmt->format = state->format;
		spin_unlock_irqrestore(&state->lock, flags);
		return 0;
	default:
		return -EINVAL;
	}
}

static int mdprxss_dv_timings_cap(struct v4l2_subdev *sd,
				  struct v4l2_dv_timings_cap *cap)
{
	if (cap->pad)
		return -EINVAL;

	*cap = mdprxss_timings_cap;
	return 0;
}

// Lists the whole table whatever stream is present; -EINVAL past the last index tells the caller
// to stop.
static int mdprxss_enum_dv_timings(struct v4l2_subdev *sd,
				   struct v4l2_enum_dv_timings *timings)
{
	if (timings->pad || timings->index >= ARRAY_SIZE(fmt_cap))
		return -EINVAL;

	timings->timings = fmt_cap[timings->index];
	return 0;
}

static const struct v4l2_subdev_core_ops mdprxss_core_ops = {
	.subscribe_event = mdprxss_subscribe_event,
	.unsubscribe_event = v4l2_event_subdev_unsubscribe,
};

static const struct v4l2_subdev_video_ops mdprxss_video_ops = {
	.s_stream = mdprxss_s_stream,
	.g_input_status = mdprxss_g_input_status,
	.query_dv_timings = mdprxss_query_dv_timings,
};

static const struct v4l2_subdev_pad_ops mdprxss_pad_ops = {
	.init_cfg = mdprxss_init_cfg,
	.enum_mbus_code = mdprxss_enum_mbus_code,
	.get_fmt = mdprxss_getset_format,
	.set_fmt = mdprxss_getset_format,
	.dv_timings_cap = mdprxss_dv_timings_cap,
	.enum_dv_timings = mdprxss_enum_dv_timings,
};

const struct v4l2_subdev_ops mdprxss_ops = {
	.core = &mdprxss_core_ops,
	.video = &mdprxss_video_ops,
	.pad = &mdprxss_pad_ops,
};

// The link_validate helper obtains a sub-device's active format through get_fmt, and so through
// mdprxss_getset_format().
const struct media_entity_operations mdprxss_media_ops = {
	.link_validate = v4l2_subdev_link_validate,
};
