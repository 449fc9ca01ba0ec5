// SPDX-License-Identifier: GPL-2.0
/*
 * Sony CAMSEN image sensor: pad operations (media-bus codes, frame sizes,
 * formats of the image and embedded-data pads, crop selection) and the
 * initial try state of a file handle.
 *
 * Crop rectangles are kept in sensor coordinates; user space sees them
 * mirrored by the flip controls.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <media/v4l2-common.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-subdev.h>

#include "camsen.h"

// Answers which codes, frame sizes and crops the sensor offers and records the ones chosen; no
// function here writes a sensor register. Active settings live in struct camsen and try settings
// in the file handle, and sensor->mutex guards changes to both. Choosing another mode resets the
// crop to the full frame, and a changed mode or crop clears its *_regs_written flag to mark the
// registers as out of date. Image formats are filled from a mode entry, which has no media-bus
// code, so callers set the code themselves.
static void camsen_fill_image_format(const struct camsen_mode *mode,
				     struct v4l2_mbus_framefmt *fmt)
{
	fmt->width = mode->width;
	fmt->height = mode->height;
	fmt->field = V4L2_FIELD_NONE;
	fmt->colorspace = V4L2_COLORSPACE_RAW;
	fmt->ycbcr_enc = V4L2_YCBCR_ENC_601;
	fmt->quantization = V4L2_QUANTIZATION_FULL_RANGE;
	fmt->xfer_func = V4L2_XFER_FUNC_NONE;
}

/*
 * The fixed format of the embedded-data pad, answered whole: the members it
 * does not name are zero, so none of the caller's bytes come back.
 */
static void camsen_fill_meta_format(struct v4l2_mbus_framefmt *fmt)
{
	memset(fmt, 0, sizeof(*fmt));
	fmt->width = CAMSEN_META_WIDTH;
	fmt->height = CAMSEN_META_HEIGHT;
	fmt->code = MEDIA_BUS_FMT_SENSOR_DATA;
	fmt->field = V4L2_FIELD_NONE;
}

// The image pad walks the list that suits the part's colour type; -EINVAL past the last index is
// what ends user space's enumeration.
static int camsen_enum_mbus_code(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_mbus_code_enum *code)
{
	struct camsen *sensor = to_camsen(sd);
	const struct camsen_code_list *list = camsen_codes(sensor);

	switch (code->pad) {
	case CAMSEN_PAD_IMAGE:
		if (code->index >= list->num_codes)
			return -EINVAL;
		code->code = list->codes[code->index];
		return 0;
	case CAMSEN_PAD_META:
		if (code->index)
			return -EINVAL;
		code->code = MEDIA_BUS_FMT_SENSOR_DATA;
		return 0;
	default:
		return -EINVAL;
	}
}

// Each mode is one fixed size, so minimum and maximum are equal.
static int camsen_enum_frame_size(struct v4l2_subdev *sd,
				  struct v4l2_subdev_pad_config *cfg,
				  struct v4l2_subdev_frame_size_enum *fse)
{
	struct camsen *sensor = to_camsen(sd);
	const struct camsen_mode *modes;
	unsigned int num_modes;

	switch (fse->pad) {
	case CAMSEN_PAD_IMAGE:
		modes = camsen_mode_table(sensor->nlanes, fse->code,
					  &num_modes);
		// A table may exist for a code this part cannot deliver, so the code is checked against
		// the part's own list as well.
		if (!modes || fse->index >= num_modes ||
		    !camsen_code_supported(sensor, fse->code))
			return -EINVAL;
		fse->min_width = modes[fse->index].width;
		fse->max_width = modes[fse->index].width;
		fse->min_height = modes[fse->index].height;
		fse->max_height = modes[fse->index].height;
		return 0;
	case CAMSEN_PAD_META:
		if (fse->code != MEDIA_BUS_FMT_SENSOR_DATA || fse->index)
			return -EINVAL;
		fse->min_width = CAMSEN_META_WIDTH;
		fse->max_width = CAMSEN_META_WIDTH;
		fse->min_height = CAMSEN_META_HEIGHT;
		fse->max_height = CAMSEN_META_HEIGHT;
		return 0;
	default:
		return -EINVAL;
	}
}

// Formats are adjusted, not refused: an unsupported code becomes the first one in the part's list.
static u32 camsen_valid_code(const struct camsen *sensor, u32 code)
{
	return camsen_code_supported(sensor, code) ?
	       code : camsen_codes(sensor)->codes[0];
}

static int camsen_get_pad_format(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_format *fmt)
{
	struct camsen *sensor = to_camsen(sd);
	struct v4l2_mbus_framefmt *try_fmt;

	if (fmt->pad >= CAMSEN_NUM_PADS)
		return -EINVAL;

	mutex_lock(&sensor->mutex);

	if (fmt->which == V4L2_SUBDEV_FORMAT_TRY) {
		try_fmt = v4l2_subdev_get_try_format(sd, cfg, fmt->pad);
		if (fmt->pad == CAMSEN_PAD_IMAGE)
			try_fmt->code = camsen_valid_code(sensor,
							  try_fmt->code);
		else
			try_fmt->code = MEDIA_BUS_FMT_SENSOR_DATA;
		fmt->format = *try_fmt;
	} else if (fmt->pad == CAMSEN_PAD_IMAGE) {
		// Clears the members that camsen_fill_image_format() does not set, so that the caller's
		// bytes are not handed back.
		memset(&fmt->format, 0, sizeof(fmt->format));
		camsen_fill_image_format(sensor->mode, &fmt->format);
		fmt->format.code = sensor->fmt_code;
	} else {
		camsen_fill_meta_format(&fmt->format);
	}

	mutex_unlock(&sensor->mutex);

	return 0;
}

// Succeeds for any request on an existing pad, and fmt returns what was really chosen.
static int camsen_set_pad_format(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_format *fmt)
{
	struct camsen *sensor = to_camsen(sd);
	const struct camsen_mode *modes, *mode;
	unsigned int num_modes;

	if (fmt->pad >= CAMSEN_NUM_PADS)
		return -EINVAL;

	mutex_lock(&sensor->mutex);

	if (fmt->pad == CAMSEN_PAD_META) {
		if (fmt->which == V4L2_SUBDEV_FORMAT_TRY)
			*v4l2_subdev_get_try_format(sd, cfg, fmt->pad) =
				fmt->format;
		else
			camsen_fill_meta_format(&fmt->format);
		goto unlock;
	}

	// The code has to be settled first, because it selects the mode table searched below.
	fmt->format.code = camsen_valid_code(sensor, fmt->format.code);
	modes = camsen_mode_table(sensor->nlanes, fmt->format.code,
				  &num_modes);
	// Picks the entry with the smallest sum of width and height differences. With 2448x2048 and
	// 1224x1024 on offer, a request for 1300x1000 differs by 2196 and 100, so it gets 1224x1024.
	mode = v4l2_find_nearest_size(modes, num_modes, width, height,
				      fmt->format.width, fmt->format.height);
	camsen_fill_image_format(mode, &fmt->format);

	if (fmt->which == V4L2_SUBDEV_FORMAT_TRY) {
		*v4l2_subdev_get_try_format(sd, cfg, fmt->pad) = fmt->format;
	} else if (sensor->mode != mode) {
		// Modes are compared by table entry, not by size. The old crop was aligned and bounded for
		// the old mode, so it is replaced by the new full frame and both register groups must be
		// written again.
		sensor->mode = mode;
		sensor->mode_regs_written = false;
		sensor->fmt_code = fmt->format.code;
		sensor->crop.left = 0;
		sensor->crop.top = 0;
		sensor->crop.width = mode->width;
		sensor->crop.height = mode->height;
		sensor->selection_regs_written = false;
	}

unlock:
	mutex_unlock(&sensor->mutex);

	return 0;
}

/*
 * Aligns a crop request (user coordinates) to what the readout window
 * supports: origin to 8, width to 16 (at least min_crop_width), height to 8.
 * @stored receives the rectangle in sensor coordinates, @rect the result
 * in user coordinates.
 */
static void camsen_adjust_crop(const struct camsen_mode *mode, bool vflip,
			       bool hflip, u32 flags, struct v4l2_rect *rect,
			       struct v4l2_rect *stored)
{
	// 64-bit signed copies keep the sums below from wrapping and let them go negative until they
	// are clamped.
	s64 l = rect->left, t = rect->top;
	s64 w = rect->width, h = rect->height;
	s64 l0, t0, dl, dt;
	u32 w2, h2, l2, t2;

	// The full frame is accepted as it is, since a mode's size need not be a multiple of 16 by 8.
	// It is its own mirror image, so both rectangles are the same.
	if (rect->left == 0 && rect->top == 0 && rect->width == mode->width &&
	    rect->height == mode->height) {
		*stored = *rect;
		return;
	}

	if (vflip)
		l = (s64)mode->width - l - w;
	if (hflip)
		t = (s64)mode->height - t - h;
	l = max_t(s64, l, 0);
	t = max_t(s64, t, 0);

	// Without flags the origin goes to the nearest multiple of 8: 13 becomes 16 and 11 becomes 8.
	// With a flag it is rounded down, so 13 becomes 8 and the window still starts at or before the
	// request.
	if (!flags) {
		l0 = (l + 4) & ~7LL;
		t0 = (t + 4) & ~7LL;
	} else {
		l0 = l & ~7LL;
		t0 = t & ~7LL;
	}
	// How far the origin moved. Adding it to the size keeps the far edge in place before the size
	// itself is rounded.
	dl = l - l0;
	dt = t - t0;

	// The constants set how the masks below round: up for GE, down for LE, to the nearest
	// otherwise. For left 13 and width 100, GE has dl 5 and 120, which masks to 112, so columns 8
	// to 119 cover the request. Without flags dl is -3 and 105 masks to 96. If both flags are set,
	// GE wins.
	if (flags & V4L2_SEL_FLAG_GE) {
		w = w + dl + 15;
		h = h + dt + 7;
	} else if (flags & V4L2_SEL_FLAG_LE) {
		w = w + dl;
		h = h + dt;
	} else {
		w = w + dl + 8;
		h = h + dt + 4;
	}
	/*
	 * Worked out in 64 bits and saturated: a request near the 32-bit limit
	 * gives the largest window instead of wrapping round to a small one.
	 */
	w2 = clamp_t(s64, w, 0, U32_MAX) & ~15U;
	h2 = clamp_t(s64, h, 0, U32_MAX) & ~7U;

	// The minimum width overrides even an LE request, and the mode's size caps the result last.
	// Masking after the cap keeps the alignment when the mode's own size is not a multiple.
	w2 = ALIGN(max(w2, mode->min_crop_width), 16);
	w2 = min(w2, mode->width) & ~15U;
	h2 = max(h2, 8U);
	h2 = min(h2, mode->height) & ~7U;

	// Moves the origin back until the window fits in the frame. In a 2448 wide mode, a 1600 wide
	// window asked for at 1000 ends up at 848.
	l2 = min_t(u32, l0, (mode->width - w2) & ~7U);
	t2 = min_t(u32, t0, (mode->height - h2) & ~7U);

	stored->left = l2;
	stored->top = t2;
	stored->width = w2;
	stored->height = h2;

	// Mirrors the adjusted window back, so the caller sees the same rectangle
	// camsen_get_selection() would report for it.
	rect->left = vflip ? mode->width - w2 - l2 : l2;
	rect->top = hflip ? mode->height - h2 - t2 : t2;
	rect->width = w2;
	rect->height = h2;
}

static int camsen_get_selection(struct v4l2_subdev *sd,
				struct v4l2_subdev_pad_config *cfg,
				struct v4l2_subdev_selection *sel)
{
	struct camsen *sensor = to_camsen(sd);
	const struct v4l2_rect *crop;
	const struct camsen_mode *mode;

	switch (sel->target) {
	case V4L2_SEL_TGT_CROP_DEFAULT:
	case V4L2_SEL_TGT_CROP_BOUNDS:
	case V4L2_SEL_TGT_NATIVE_SIZE:
		// Read without the mutex. The single load makes width and height come from the same mode
		// even if a format change runs at the same time.
		mode = READ_ONCE(sensor->mode);
		sel->r.left = 0;
		sel->r.top = 0;
		sel->r.width = mode->width;
		sel->r.height = mode->height;
		return 0;
	case V4L2_SEL_TGT_CROP:
		if (sel->pad >= CAMSEN_NUM_PADS)
			return -EINVAL;
		// The crop, the mode it belongs to and the flips must be read together, or the mirroring
		// could mix old and new values.
		mutex_lock(&sensor->mutex);
		mode = sensor->mode;
		if (sel->which == V4L2_SUBDEV_FORMAT_TRY)
			crop = v4l2_subdev_get_try_crop(sd, cfg, sel->pad);
		else
			crop = &sensor->crop;
		sel->r = *crop;
		/*
		 * The flips' current values (the handler lock is this mutex):
		 * ->val may hold a refused one.
		 */
		if (sensor->vflip->cur.val)
			sel->r.left = mode->width - crop->left - crop->width;
		if (sensor->hflip->cur.val)
			sel->r.top = mode->height - crop->top - crop->height;
		mutex_unlock(&sensor->mutex);
		return 0;
	default:
		return -EINVAL;
	}
}

// sel->r is rewritten with the adjusted rectangle in user coordinates, while the copy in sensor
// coordinates is the one kept.
static int camsen_set_selection(struct v4l2_subdev *sd,
				struct v4l2_subdev_pad_config *cfg,
				struct v4l2_subdev_selection *sel)
{
	struct camsen *sensor = to_camsen(sd);
	struct v4l2_rect stored;

	if (sel->pad != CAMSEN_PAD_IMAGE || sel->target != V4L2_SEL_TGT_CROP)
		return -EINVAL;

	mutex_lock(&sensor->mutex);

	camsen_adjust_crop(sensor->mode, sensor->vflip->cur.val,
			   sensor->hflip->cur.val, sel->flags, &sel->r, &stored);

	if (sel->which == V4L2_SUBDEV_FORMAT_TRY) {
		*v4l2_subdev_get_try_crop(sd, cfg, sel->pad) = stored;
	} else {
		// The crop is only recorded here; the cleared flag marks the window registers as not
		// matching it.
		sensor->selection_regs_written = false;
		sensor->crop = stored;
	}

	mutex_unlock(&sensor->mutex);

	return 0;
}

// Gives each new file handle a full-frame try format and crop. The size comes from the first
// 4-lane entry whatever the lane count, and the code from the part's own list, not from the active
// format.
static int camsen_open(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	struct camsen *sensor = to_camsen(sd);
	struct v4l2_mbus_framefmt *try_fmt;
	struct v4l2_rect *try_crop;

	mutex_lock(&sensor->mutex);

	try_fmt = v4l2_subdev_get_try_format(sd, fh->pad, CAMSEN_PAD_IMAGE);
	try_fmt->width = supported_modes_8bit_4l[0].width;
	try_fmt->height = supported_modes_8bit_4l[0].height;
	try_fmt->code = camsen_codes(sensor)->codes[0];
	try_fmt->field = V4L2_FIELD_NONE;

	try_fmt = v4l2_subdev_get_try_format(sd, fh->pad, CAMSEN_PAD_META);
	camsen_fill_meta_format(try_fmt);

	try_crop = v4l2_subdev_get_try_crop(sd, fh->pad, CAMSEN_PAD_IMAGE);
	try_crop->left = 0;
	try_crop->top = 0;
	try_crop->width = supported_modes_8bit_4l[0].width;
	try_crop->height = supported_modes_8bit_4l[0].height;

	mutex_unlock(&sensor->mutex);

	return 0;
}

const struct v4l2_subdev_pad_ops camsen_pad_ops = {
	.enum_mbus_code = camsen_enum_mbus_code,
	.get_fmt = camsen_get_pad_format,
	.set_fmt = camsen_set_pad_format,
	.get_selection = camsen_get_selection,
	.set_selection = camsen_set_selection,
	.enum_frame_size = camsen_enum_frame_size,
};

const struct v4l2_subdev_internal_ops camsen_internal_ops = {
	.open = camsen_open,
};
