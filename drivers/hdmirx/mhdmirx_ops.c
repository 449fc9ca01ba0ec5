// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek HDMI 2.1 receiver subsystem: the sub-device operations (format,
 * DV timings, input status, events, EDID).
 *
 * On top, beside the interrupt thread: over the EDID loader and the
 * built-in EDID (mhdmirx_core.c) and the stream data that the thread
 * publishes under the stream lock. Probe registers the tables.
 */
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/workqueue.h>
#include <media/v4l2-dv-timings.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>

#include "mhdmirx_regs.h"
#include "mhdmirx.h"

/* Hot-plug rises again this long after a new EDID was loaded. */
#define MHDMIRX_HOTPLUG_DELAY	25

static struct mhdmirx_state *to_mhdmirx(struct v4l2_subdev *sd)
{
	return container_of(sd, struct mhdmirx_state, sd);
}

static int mhdmirx_subscribe_event(struct v4l2_subdev *sd, struct v4l2_fh *fh,
				   struct v4l2_event_subscription *sub)
{
	if (sub->type != V4L2_EVENT_SOURCE_CHANGE)
		return -EINVAL;

	return v4l2_src_change_event_subdev_subscribe(sd, fh, sub);
}

static int mhdmirx_g_input_status(struct v4l2_subdev *sd, u32 *status)
{
	struct mhdmirx_state *s = to_mhdmirx(sd);

	mutex_lock(&s->stream_lock);
	*status = s->stream_valid ? 0 :
		  V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC;
	mutex_unlock(&s->stream_lock);

	return 0;
}

static int mhdmirx_s_stream(struct v4l2_subdev *sd, int enable)
{
	return 0;
}

static int mhdmirx_query_dv_timings(struct v4l2_subdev *sd,
				    struct v4l2_dv_timings *timings)
{
	struct mhdmirx_state *s = to_mhdmirx(sd);
	struct v4l2_dv_timings dv;
	bool valid;

	mutex_lock(&s->stream_lock);
	valid = s->stream_valid;
	dv = s->dv_timings;
	mutex_unlock(&s->stream_lock);

	if (!valid)
		return -ENOLINK;

	v4l2_print_dv_timings(sd->name, "mhdmirx_query_dv_timing: ", &dv, true);
	*timings = dv;

	return 0;
}

static int mhdmirx_get_format(struct v4l2_subdev *sd,
			      struct v4l2_subdev_pad_config *cfg,
			      struct v4l2_subdev_format *fmt)
{
	struct mhdmirx_state *s = to_mhdmirx(sd);

	if (fmt->pad)
		return -EINVAL;

	switch (fmt->which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		if (!cfg)
			return -EINVAL;
		fmt->format = *v4l2_subdev_get_try_format(sd, cfg, 0);
		break;
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		mutex_lock(&s->stream_lock);
		fmt->format = s->mbus_fmt;
		mutex_unlock(&s->stream_lock);
		break;
	default:
		return -EINVAL;
	}

	return 0;
}

/*
 * The format is the received stream's: a request gets it back unchanged.
 * A try request's answer is also kept in the handle's try state, so the
 * try get that follows reads back what was answered.
 */
static int mhdmirx_set_format(struct v4l2_subdev *sd,
			      struct v4l2_subdev_pad_config *cfg,
			      struct v4l2_subdev_format *fmt)
{
	struct mhdmirx_state *s = to_mhdmirx(sd);

	if (fmt->pad)
		return -EINVAL;
	if (fmt->which == V4L2_SUBDEV_FORMAT_TRY && !cfg)
		return -EINVAL;

	mutex_lock(&s->stream_lock);
	fmt->format = s->mbus_fmt;
	mutex_unlock(&s->stream_lock);

	if (fmt->which == V4L2_SUBDEV_FORMAT_TRY)
		*v4l2_subdev_get_try_format(sd, cfg, 0) = fmt->format;

	return 0;
}

static int mhdmirx_get_edid(struct v4l2_subdev *sd, struct v4l2_edid *edid)
{
	struct mhdmirx_state *s = to_mhdmirx(sd);
	const u8 *data = morlek_frl_edid;
	u32 blocks = sizeof(morlek_frl_edid) / MHDMIRX_EDID_BLOCK_SIZE;

	if (edid->pad || edid->start_block)
		return -EINVAL;

	mutex_lock(&s->mhdmi_mutex);
	if (s->edid_user_blocks) {
		data = s->edid_user;
		blocks = s->edid_user_blocks;
	}
	if (edid->blocks) {
		blocks = min(blocks, edid->blocks);
		memcpy(edid->edid, data, blocks * MHDMIRX_EDID_BLOCK_SIZE);
	}
	edid->blocks = blocks;
	mutex_unlock(&s->mhdmi_mutex);
	memset(edid->reserved, 0, sizeof(edid->reserved));

	return 0;
}

/*
 * Hot-plug is held low while the EDID changes, so the source reads it
 * again; it rises 25 jiffies after the last successful load. A load that
 * fails leaves the stored EDID as it was: the RAM still holds it.
 */
static int mhdmirx_set_edid(struct v4l2_subdev *sd, struct v4l2_edid *edid)
{
	struct mhdmirx_state *s = to_mhdmirx(sd);
	u32 size;
	int ret;

	if (edid->pad || edid->start_block)
		return -EINVAL;

	if (edid->blocks > s->edid_blocks_max) {
		edid->blocks = s->edid_blocks_max;
		return -E2BIG;
	}

	mutex_lock(&s->mhdmi_mutex);
	cancel_delayed_work_sync(&s->hotplug_work);
	mhdmirx_write(s, MHDMIRX_PIO_OUT_CLR, MHDMIRX_PIO_OUT_HPD);

	if (!edid->blocks) {
		s->edid_user_blocks = 0;
		mutex_unlock(&s->mhdmi_mutex);
		return 0;
	}

	size = edid->blocks * MHDMIRX_EDID_BLOCK_SIZE;
	ret = mhdmirx_load_edid(s, edid->edid, size);
	if (ret) {
		mutex_unlock(&s->mhdmi_mutex);
		return ret;
	}
	memcpy(s->edid_user, edid->edid, size);
	s->edid_user_blocks = edid->blocks;

	queue_delayed_work(s->work_queue, &s->hotplug_work,
			   MHDMIRX_HOTPLUG_DELAY);
	mutex_unlock(&s->mhdmi_mutex);

	return 0;
}

static int mhdmirx_dv_timings_cap(struct v4l2_subdev *sd,
				  struct v4l2_dv_timings_cap *cap)
{
	if (cap->pad)
		return -EINVAL;

	/*
	 * The caller's record is copied in for this call: every field is
	 * the answer (the pad is 0), the minimum width and height 0 included.
	 */
	memset(cap, 0, sizeof(*cap));
	cap->type = V4L2_DV_BT_656_1120;
	cap->bt.max_width = 4096;
	cap->bt.max_height = 2160;
	cap->bt.min_pixelclock = 25000000;
	cap->bt.max_pixelclock = 297000000;
	cap->bt.standards = V4L2_DV_BT_STD_CEA861 | V4L2_DV_BT_STD_DMT |
			    V4L2_DV_BT_STD_CVT | V4L2_DV_BT_STD_GTF;
	cap->bt.capabilities = V4L2_DV_BT_CAP_INTERLACED |
			       V4L2_DV_BT_CAP_PROGRESSIVE |
			       V4L2_DV_BT_CAP_REDUCED_BLANKING |
			       V4L2_DV_BT_CAP_CUSTOM;

	return 0;
}

static const struct v4l2_subdev_core_ops mcore_ops = {
	.subscribe_event = mhdmirx_subscribe_event,
	.unsubscribe_event = v4l2_event_subdev_unsubscribe,
};

static const struct v4l2_subdev_video_ops mvideo_ops = {
	.g_input_status = mhdmirx_g_input_status,
	.s_stream = mhdmirx_s_stream,
	.query_dv_timings = mhdmirx_query_dv_timings,
};

static const struct v4l2_subdev_pad_ops mpad_ops = {
	.get_fmt = mhdmirx_get_format,
	.set_fmt = mhdmirx_set_format,
	.get_edid = mhdmirx_get_edid,
	.set_edid = mhdmirx_set_edid,
	.dv_timings_cap = mhdmirx_dv_timings_cap,
};

const struct v4l2_subdev_ops mhdmirx_ops = {
	.core = &mcore_ops,
	.video = &mvideo_ops,
	.pad = &mpad_ops,
};

const struct media_entity_operations mmedia_ops = {
	.link_validate = v4l2_subdev_link_validate,
};
