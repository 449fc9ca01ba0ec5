// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek chroma resampler.
 *
 * One video input, one video output; both media-bus codes come from the
 * device tree, the frame size follows the sink pad and the field and
 * chroma parity of the encoding are menu controls.
 */

#include <linux/device.h>
#include <linux/io.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm.h>

#include <media/v4l2-async.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"
#include "morlek_cresample.h"

// Presents the block to V4L2 as a sub-device and turns its calls into register accesses. Probe
// takes the port formats from the tree, resets the hardware, starts formats and controls from what
// the registers hold, and registers the sub-device as its last step. After that a format call
// changes memory alone, a parity control changes the encoding register at once, and stream start
// is the point where the active sink size reaches the hardware. Remove takes the sub-device away
// first and then frees what it used.
#define MCRESAMPLE_CTRL			MVIP_CTRL_CONTROL
#define MCRESAMPLE_CTRL_START		MVIP_CTRL_CONTROL_SW_ENABLE
// Start sets both bits in one write, while stop clears just the enable bit. A control word of 0x10
// thus becomes 0x13 on start and 0x12 on stop.
#define MCRESAMPLE_CTRL_RUN		(MVIP_CTRL_CONTROL_SW_ENABLE | \
					 MVIP_CTRL_CONTROL_REG_UPDATE)
#define MCRESAMPLE_CTRL_RESET		MVIP_CTRL_CONTROL_SW_RESET
#define MCRESAMPLE_ACTIVE_SIZE		MVIP_ACTIVE_SIZE
#define MCRESAMPLE_ENCODING		0x0100
#define MCRESAMPLE_ENCODING_FIELD	BIT(7)
#define MCRESAMPLE_ENCODING_CHROMA	BIT(8)

#define MCRESAMPLE_PAD_SINK		0
#define MCRESAMPLE_PAD_SOURCE		1
#define MCRESAMPLE_NUM_PADS		2

struct mcresample_device {
	// Holds the sub-device that V4L2 hands back to each callback; to_cresample() steps from it to
	// this structure, so it must stay embedded and not become a pointer.
	struct mvip_device mvip;
	struct media_pad pads[MCRESAMPLE_NUM_PADS];
	// Active formats, indexed by pad. Stream start programs the sink entry, and setting the sink
	// size updates both entries.
	struct v4l2_mbus_framefmt formats[MCRESAMPLE_NUM_PADS];
	// Written at probe and read at each open, so later changes to the active formats do not alter
	// what a new file handle starts with.
	struct v4l2_mbus_framefmt default_formats[MCRESAMPLE_NUM_PADS];
	// One entry per pad, filled from the device tree before the formats are set up from it.
	const struct mvip_video_format *vip_formats[MCRESAMPLE_NUM_PADS];
	struct v4l2_ctrl_handler ctrl_handler;
};

static inline struct mcresample_device *to_cresample(struct v4l2_subdev *sd)
{
	return container_of(sd, struct mcresample_device, mvip.subdev);
}

/* -----------------------------------------------------------------------------
 * Video operations
 */

static int mcresample_s_stream(struct v4l2_subdev *sd, int enable)
{
	struct mcresample_device *cresample = to_cresample(sd);
	const struct v4l2_mbus_framefmt *sink =
		&cresample->formats[MCRESAMPLE_PAD_SINK];
	u32 ctrl;

	// Stopping is a read-modify-write, so the other bits of the control word survive for the next
	// start.
	if (!enable) {
		ctrl = mvip_read(&cresample->mvip, MCRESAMPLE_CTRL);
		mvip_write(&cresample->mvip, MCRESAMPLE_CTRL,
			   ctrl & ~MCRESAMPLE_CTRL_START);
		return 0;
	}

	// The size goes in before the enable bit, so the block does not start with the size of an
	// earlier stream. Width is in the low part and height above it: 1920x1080 gives 0x04380780.
	mvip_write(&cresample->mvip, MCRESAMPLE_ACTIVE_SIZE,
		   sink->width | (sink->height << MVIP_ACTIVE_VSIZE_SHIFT));
	ctrl = mvip_read(&cresample->mvip, MCRESAMPLE_CTRL);
	mvip_write(&cresample->mvip, MCRESAMPLE_CTRL,
		   ctrl | MCRESAMPLE_CTRL_RUN);
	return 0;
}

/* -----------------------------------------------------------------------------
 * Pad operations
 */

static struct v4l2_mbus_framefmt *
mcresample_stored_format(struct mcresample_device *cresample,
			 struct v4l2_subdev_pad_config *cfg,
			 unsigned int pad, u32 which)
{
	// Try formats belong to the file handle's configuration, active ones to the device. Another
	// value of which gives NULL, which callers turn into -EINVAL. The pad indexes the array
	// directly, so it must be below MCRESAMPLE_NUM_PADS.
	switch (which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		return v4l2_subdev_get_try_format(&cresample->mvip.subdev, cfg,
						  pad);
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		return &cresample->formats[pad];
	default:
		return NULL;
	}
}

static int mcresample_get_format(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_format *fmt)
{
	struct mcresample_device *cresample = to_cresample(sd);
	struct v4l2_mbus_framefmt *format;

	format = mcresample_stored_format(cresample, cfg, fmt->pad,
					  fmt->which);
	if (!format)
		return -EINVAL;

	fmt->format = *format;
	return 0;
}

static int mcresample_set_format(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_format *fmt)
{
	struct mcresample_device *cresample = to_cresample(sd);
	struct v4l2_mbus_framefmt *format;

	format = mcresample_stored_format(cresample, cfg, fmt->pad,
					  fmt->which);
	if (!format)
		return -EINVAL;

	// A request on the source pad succeeds but changes nothing: the caller gets back the stored
	// format, as V4L2 expects of a format that cannot be met.
	if (fmt->pad == MCRESAMPLE_PAD_SOURCE) {
		fmt->format = *format;
		return 0;
	}

	/*
	 * Only the size can change: the codes of both pads are those of the
	 * device tree, and the output has the size of the input.
	 */
	mvip_set_format_size(format, fmt);
	// Must come before the source is updated: fmt now carries the size as limited for the sink,
	// and the next helper call reads it from there. With the raw request left in fmt, the caller
	// would not learn the size really stored.
	fmt->format = *format;

	// No NULL check is needed, since the same which was already accepted for the sink. Try and
	// active stay separate because both lookups use it.
	format = mcresample_stored_format(cresample, cfg,
					  MCRESAMPLE_PAD_SOURCE, fmt->which);
	mvip_set_format_size(format, fmt);

	return 0;
}

/* -----------------------------------------------------------------------------
 * Internal operations
 */

static int mcresample_open(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	// Seeds the new handle's try formats from the probe-time defaults, not from the active
	// formats, which may have changed since.
	struct mcresample_device *cresample = to_cresample(sd);

	*v4l2_subdev_get_try_format(sd, fh->pad, MCRESAMPLE_PAD_SINK) =
		cresample->default_formats[MCRESAMPLE_PAD_SINK];
	*v4l2_subdev_get_try_format(sd, fh->pad, MCRESAMPLE_PAD_SOURCE) =
		cresample->default_formats[MCRESAMPLE_PAD_SOURCE];

	return 0;
}

static int mcresample_close(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	return 0;
}

/* -----------------------------------------------------------------------------
 * Controls
 */

static int mcresample_s_ctrl(struct v4l2_ctrl *ctrl)
{
	// The control does not point at the device, but its handler is embedded there, so the device
	// is found from the handler's address.
	struct mcresample_device *cresample =
		container_of(ctrl->handler, struct mcresample_device,
			     ctrl_handler);
	u32 mask;

	switch (ctrl->id) {
	case MCRESAMPLE_CID_FIELD_PARITY:
		mask = MCRESAMPLE_ENCODING_FIELD;
		break;
	case MCRESAMPLE_CID_CHROMA_PARITY:
		mask = MCRESAMPLE_ENCODING_CHROMA;
		break;
	default:
		return -EINVAL;
	}

	// Changes the one bit of the chosen parity and keeps the rest. Odd field parity turns
	// 0x0000a05a into 0x0000a0da; Even brings it back.
	mvip_clr_or_set(&cresample->mvip, MCRESAMPLE_ENCODING, mask,
			ctrl->val != 0);
	return 0;
}

static const struct v4l2_ctrl_ops mcresample_ctrl_ops = {
	.s_ctrl = mcresample_s_ctrl,
};

// The index is the control value, so the last index must match .max in both templates below.
static const char *const mcresample_parity_string[] = {
	"Even",
	"Odd",
};

static const struct v4l2_ctrl_config mcresample_field = {
	.ops = &mcresample_ctrl_ops,
	.id = MCRESAMPLE_CID_FIELD_PARITY,
	.name = "Chroma Resampler: Encoding Field Parity",
	.type = V4L2_CTRL_TYPE_MENU,
	.min = 0,
	.max = 1,
	.step = 0,
	.qmenu = mcresample_parity_string,
};

static const struct v4l2_ctrl_config mcresample_chroma = {
	.ops = &mcresample_ctrl_ops,
	.id = MCRESAMPLE_CID_CHROMA_PARITY,
	.name = "Chroma Resampler: Encoding Chroma Parity",
	.type = V4L2_CTRL_TYPE_MENU,
	.min = 0,
	.max = 1,
	.step = 0,
	.qmenu = mcresample_parity_string,
};

/*
 * Creates a parity control whose default is what the block holds now. The
 * template is copied, so that devices with different settings do not share
 * one record.
 */
static void mcresample_add_parity_ctrl(struct mcresample_device *cresample,
				       const struct v4l2_ctrl_config *tmpl,
				       u32 mask)
{
	u32 encoding = mvip_read(&cresample->mvip, MCRESAMPLE_ENCODING);
	struct v4l2_ctrl_config config = *tmpl;

	// Reduces the masked bit to a menu index: 0x100 masked with BIT(8) is 0x100, far above the
	// maximum of 1, and becomes 1. Because the default equals the hardware state, probe has no
	// need to write the controls out.
	config.def = !!(encoding & mask);
	// The result can be ignored here, as a failure is kept in the handler's error field, which
	// probe checks once after both controls.
	v4l2_ctrl_new_custom(&cresample->ctrl_handler, &config, NULL);
}

/* -----------------------------------------------------------------------------
 * Power management
 */

/* The helper keeps the control word across the sleep. */
static int __maybe_unused mcresample_pm_suspend(struct device *dev)
{
	struct mcresample_device *cresample = dev_get_drvdata(dev);

	return mvip_pm_suspend(&cresample->mvip);
}

static int __maybe_unused mcresample_pm_resume(struct device *dev)
{
	struct mcresample_device *cresample = dev_get_drvdata(dev);

	return mvip_pm_resume(&cresample->mvip);
}

/* -----------------------------------------------------------------------------
 * Platform driver
 */

static const struct v4l2_subdev_video_ops mcresample_video_ops = {
	.s_stream = mcresample_s_stream,
};

static const struct v4l2_subdev_pad_ops mcresample_pad_ops = {
	.enum_mbus_code = mvip_enum_mbus_code,
	.enum_frame_size = mvip_enum_frame_size,
	.get_fmt = mcresample_get_format,
	.set_fmt = mcresample_set_format,
};

static const struct v4l2_subdev_ops mcresample_ops = {
	.video = &mcresample_video_ops,
	.pad = &mcresample_pad_ops,
};

static const struct v4l2_subdev_internal_ops mcresample_internal_ops = {
	.open = mcresample_open,
	.close = mcresample_close,
};

// Before streaming, the standard check compares the formats at the two ends of a link, such as
// size and bus code.
static const struct media_entity_operations mcresample_media_ops = {
	.link_validate = v4l2_subdev_link_validate,
};

static int mcresample_parse_of(struct mcresample_device *cresample)
{
	return mvip_of_get_port_formats(cresample->mvip.dev,
					cresample->vip_formats,
					MCRESAMPLE_NUM_PADS);
}

static void mcresample_init_formats(struct mcresample_device *cresample)
{
	mvip_init_formats(&cresample->mvip, cresample->vip_formats,
			  cresample->default_formats, cresample->formats,
			  MCRESAMPLE_NUM_PADS);
}

static int mcresample_probe(struct platform_device *pdev)
{
	struct mcresample_device *cresample;
	struct v4l2_subdev *subdev;
	int ret;

	cresample = devm_kzalloc(&pdev->dev, sizeof(*cresample), GFP_KERNEL);
	if (!cresample)
		return -ENOMEM;

	cresample->mvip.dev = &pdev->dev;

	// Done before any resource is taken, so a bad tree can return directly; the structure itself
	// is device-managed.
	ret = mcresample_parse_of(cresample);
	if (ret < 0)
		return ret;

	ret = mvip_init_resources(&cresample->mvip);
	if (ret < 0)
		return ret;

	// The reset precedes every other register access made here, so the size and encoding read
	// below are those the block holds after it.
	mvip_write(&cresample->mvip, MCRESAMPLE_CTRL, MCRESAMPLE_CTRL_RESET);

	subdev = &cresample->mvip.subdev;
	v4l2_subdev_init(subdev, &mcresample_ops);
	/* YUV in one chroma sampling, out in another. */
	subdev->entity.function = MEDIA_ENT_F_PROC_VIDEO_PIXEL_ENC_CONV;
	subdev->dev = &pdev->dev;
	subdev->internal_ops = &mcresample_internal_ops;
	strscpy(subdev->name, dev_name(&pdev->dev), sizeof(subdev->name));
	v4l2_set_subdevdata(subdev, cresample);
	subdev->flags |= V4L2_SUBDEV_FL_HAS_DEVNODE;

	mcresample_init_formats(cresample);

	cresample->pads[MCRESAMPLE_PAD_SINK].flags = MEDIA_PAD_FL_SINK;
	cresample->pads[MCRESAMPLE_PAD_SOURCE].flags = MEDIA_PAD_FL_SOURCE;
	subdev->entity.ops = &mcresample_media_ops;
	ret = media_entity_pads_init(&subdev->entity, MCRESAMPLE_NUM_PADS,
				     cresample->pads);
	if (ret < 0)
		goto error;

	v4l2_ctrl_handler_init(&cresample->ctrl_handler, 2);
	mcresample_add_parity_ctrl(cresample, &mcresample_field,
				   MCRESAMPLE_ENCODING_FIELD);
	mcresample_add_parity_ctrl(cresample, &mcresample_chroma,
				   MCRESAMPLE_ENCODING_CHROMA);
	if (cresample->ctrl_handler.error) {
		dev_err(&pdev->dev, "failed to add controls\n");
		ret = cresample->ctrl_handler.error;
		goto error;
	}
	subdev->ctrl_handler = &cresample->ctrl_handler;

	// Stored before registration, since remove and the sleep callbacks find the device through it.
	platform_set_drvdata(pdev, cresample);

	mvip_print_version(&cresample->mvip);

	// Comes last because a bridge driver may bind and use the sub-device as soon as it is
	// registered; formats, pads and controls must be complete by then.
	ret = v4l2_async_register_subdev(subdev);
	if (ret < 0) {
		dev_err(&pdev->dev, "failed to register subdev\n");
		goto error;
	}

	return 0;

error:
	// Also reached when the pads fail, before the handler is set up. The structure was zeroed on
	// allocation, and freeing a handler without buckets does nothing.
	v4l2_ctrl_handler_free(&cresample->ctrl_handler);
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&cresample->mvip);
	return ret;
}

static int mcresample_remove(struct platform_device *pdev)
{
	struct mcresample_device *cresample = platform_get_drvdata(pdev);
	struct v4l2_subdev *subdev = &cresample->mvip.subdev;

	// Unregistering first keeps new users away while the controls, entity and resources behind the
	// sub-device are released.
	v4l2_async_unregister_subdev(subdev);
	v4l2_ctrl_handler_free(&cresample->ctrl_handler);
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&cresample->mvip);

	return 0;
}

// The macro expands to nothing in a kernel without system sleep, which is why both callbacks are
// marked __maybe_unused.
static const struct dev_pm_ops mcresample_pm_ops = {
	SET_SYSTEM_SLEEP_PM_OPS(mcresample_pm_suspend, mcresample_pm_resume)
};

static const struct of_device_id mcresample_of_id_table[] = {
	{ .compatible = "mrlk,v-cresample-4.0" },
	{ }
};
MODULE_DEVICE_TABLE(of, mcresample_of_id_table);

static struct platform_driver mcresample_driver = {
	.driver = {
		.name = "morlek-cresample",
		.pm = &mcresample_pm_ops,
		.of_match_table = mcresample_of_id_table,
	},
	.probe = mcresample_probe,
	.remove = mcresample_remove,
};

module_platform_driver(mcresample_driver);

MODULE_DESCRIPTION("Morlek Chroma Resampler Driver");
MODULE_LICENSE("GPL v2");
