// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek colour filter array interpolation.
 *
 * Turns an 8-bit Bayer stream into the colour format that the device tree
 * names for the output. The sink's Bayer order selects the phase written to
 * the block at stream start; the output takes the input's size.
 */

#include <linux/device.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm.h>

#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"

// Keeps the formats of a two-pad subdev in memory and writes them to the block only when a stream
// starts. The probe reads the port formats from the device tree, maps and resets the block, fills
// in the formats and registers the subdev as its last step. The pad operations then change either
// the active formats in mcfa_device or the try formats of a file handle. Stream start uses the
// active sink format alone, so a format set during streaming reaches the registers at the next
// start. Register access, size limits and sleep are left to the mvip helpers.
#define MCFA_CTRL			MVIP_CTRL_CONTROL
#define MCFA_CTRL_START			MVIP_CTRL_CONTROL_SW_ENABLE
// Start sets both bits, while stop clears just the enable bit and leaves the update bit as it was.
#define MCFA_CTRL_RUN			(MVIP_CTRL_CONTROL_SW_ENABLE | \
					 MVIP_CTRL_CONTROL_REG_UPDATE)
#define MCFA_CTRL_RESET			MVIP_CTRL_CONTROL_SW_RESET
#define MCFA_ACTIVE_SIZE		MVIP_ACTIVE_SIZE
#define MCFA_BAYER_PHASE		0x0100

#define MCFA_PAD_SINK			0
#define MCFA_PAD_SOURCE			1
#define MCFA_NUM_PADS			2

// One instance per device, allocated in the probe and found again through the embedded subdev or
// the driver data.
struct mcfa_device {
	// Embedded rather than pointed to, because to_mcfa() computes the outer structure from the
	// address of the subdev in it.
	struct mvip_device mvip;
	struct media_pad pads[MCFA_NUM_PADS];
	// The active formats. Stream start reads the sink entry, and the source entry follows its
	// size.
	struct v4l2_mbus_framefmt formats[MCFA_NUM_PADS];
	// Written once in the probe and copied into the try formats of each file handle that is
	// opened.
	struct v4l2_mbus_framefmt default_formats[MCFA_NUM_PADS];
	const struct mvip_video_format *vip_formats[MCFA_NUM_PADS];
};

// The phase matches the place of red in the 2x2 pattern, column plus twice the row. In GBRG red is
// in column 0 of row 1, which gives 2. Only 8-bit codes are listed, so a 10-bit Bayer code counts
// as having no phase.
static const struct {
	u32 code;
	u32 phase;
} mcfa_bayer_phases[] = {
	{ MEDIA_BUS_FMT_SRGGB8_1X8, 0 },
	{ MEDIA_BUS_FMT_SGRBG8_1X8, 1 },
	{ MEDIA_BUS_FMT_SGBRG8_1X8, 2 },
	{ MEDIA_BUS_FMT_SBGGR8_1X8, 3 },
};

/* Returns the phase register value of @code, or -EINVAL if it has none. */
static int mcfa_get_bayer_phase(u32 code)
{
	unsigned int i;

	// Phase 0 is a valid result, so callers must test for a negative value and not for zero.
	for (i = 0; i < ARRAY_SIZE(mcfa_bayer_phases); i++)
		if (mcfa_bayer_phases[i].code == code)
			return mcfa_bayer_phases[i].phase;

	return -EINVAL;
}

static inline struct mcfa_device *to_mcfa(struct v4l2_subdev *sd)
{
	// Valid only for a subdev that is embedded in a mcfa_device, as nothing here can check it.
	return container_of(sd, struct mcfa_device, mvip.subdev);
}

/* -----------------------------------------------------------------------------
 * Video operations
 */

static int mcfa_s_stream(struct v4l2_subdev *sd, int enable)
{
	struct mcfa_device *mcfa = to_mcfa(sd);
	// The active format is used directly, so try formats never influence the hardware.
	const struct v4l2_mbus_framefmt *sink = &mcfa->formats[MCFA_PAD_SINK];
	u32 ctrl;
	int phase;

	if (!enable) {
		ctrl = mvip_read(&mcfa->mvip, MCFA_CTRL);
		// Only the enable bit changes. A control word of 0x00ff0003 becomes 0x00ff0002.
		mvip_write(&mcfa->mvip, MCFA_CTRL, ctrl & ~MCFA_CTRL_START);
		return 0;
	}

	/*
	 * The probe refuses a sink format without a phase and set-format
	 * only accepts codes with one, so the lookup cannot fail here.
	 */
	phase = mcfa_get_bayer_phase(sink->code);
	if (WARN_ON(phase < 0))
		return phase;

	// Phase and size go in before the control write below, so the block does not start with the
	// values of an earlier stream.
	mvip_write(&mcfa->mvip, MCFA_BAYER_PHASE, phase);
	// Height goes in the upper half and width in the lower: 1920x1080 is written as 0x04380780.
	mvip_write(&mcfa->mvip, MCFA_ACTIVE_SIZE,
		   sink->width | (sink->height << MVIP_ACTIVE_VSIZE_SHIFT));
	ctrl = mvip_read(&mcfa->mvip, MCFA_CTRL);
	mvip_write(&mcfa->mvip, MCFA_CTRL, ctrl | MCFA_CTRL_RUN);
	return 0;
}

/* -----------------------------------------------------------------------------
 * Pad operations
 */

static struct v4l2_mbus_framefmt *
mcfa_stored_format(struct mcfa_device *mcfa,
		   struct v4l2_subdev_pad_config *cfg, unsigned int pad,
		   u32 which)
{
	// @cfg is used for try formats only and may be NULL for active ones. @pad serves as an index
	// without a check here, so it must already be below MCFA_NUM_PADS.
	switch (which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		return v4l2_subdev_get_try_format(&mcfa->mvip.subdev, cfg, pad);
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		return &mcfa->formats[pad];
	default:
		// Both callers turn this into -EINVAL before they touch any format.
		return NULL;
	}
}

static int mcfa_get_format(struct v4l2_subdev *sd,
			   struct v4l2_subdev_pad_config *cfg,
			   struct v4l2_subdev_format *fmt)
{
	struct v4l2_mbus_framefmt *format;

	format = mcfa_stored_format(to_mcfa(sd), cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	fmt->format = *format;
	return 0;
}

static int mcfa_set_format(struct v4l2_subdev *sd,
			   struct v4l2_subdev_pad_config *cfg,
			   struct v4l2_subdev_format *fmt)
{
	struct mcfa_device *mcfa = to_mcfa(sd);
	struct v4l2_mbus_framefmt *format;

	format = mcfa_stored_format(mcfa, cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	// The source cannot be set. The request succeeds but is answered with the stored format, which
	// tells the caller what the pad really delivers.
	if (fmt->pad == MCFA_PAD_SOURCE) {
		fmt->format = *format;
		return 0;
	}

	/* A sink code without a Bayer phase keeps the current one. */
	if (mcfa_get_bayer_phase(fmt->format.code) >= 0) {
		mcfa->vip_formats[MCFA_PAD_SINK] =
			mvip_get_format_by_code(fmt->format.code);
		format->code = fmt->format.code;
	}

	// Only code and size are taken from the request. Field, colorspace and the rest keep their
	// stored values, and the copy below reports them to the caller.
	mvip_set_format_size(format, fmt);
	fmt->format = *format;

	format = mcfa_stored_format(mcfa, cfg, MCFA_PAD_SOURCE, fmt->which);
	// By now fmt holds the limited sink size, so the source gets exactly that size and keeps its
	// own code. Using the same which value keeps try and active formats apart.
	mvip_set_format_size(format, fmt);

	return 0;
}

/* -----------------------------------------------------------------------------
 * Internal operations
 */

static int mcfa_open(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	// A new handle starts from the defaults made in the probe, not from the active formats, so
	// earlier active changes do not show in it.
	struct mcfa_device *mcfa = to_mcfa(sd);

	*v4l2_subdev_get_try_format(sd, fh->pad, MCFA_PAD_SINK) =
		mcfa->default_formats[MCFA_PAD_SINK];
	*v4l2_subdev_get_try_format(sd, fh->pad, MCFA_PAD_SOURCE) =
		mcfa->default_formats[MCFA_PAD_SOURCE];

	return 0;
}

static int mcfa_close(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	// The try formats live in the file handle, which this driver does not own, so there is nothing
	// to release.
	return 0;
}

/* -----------------------------------------------------------------------------
 * Power management
 */

/* The helper keeps the control word across the sleep. */
static int __maybe_unused mcfa_pm_suspend(struct device *dev)
{
	struct mcfa_device *mcfa = dev_get_drvdata(dev);

	return mvip_pm_suspend(&mcfa->mvip);
}

static int __maybe_unused mcfa_pm_resume(struct device *dev)
{
	struct mcfa_device *mcfa = dev_get_drvdata(dev);

	return mvip_pm_resume(&mcfa->mvip);
}

/* -----------------------------------------------------------------------------
 * Platform driver
 */

static const struct v4l2_subdev_video_ops mcfa_video_ops = {
	.s_stream = mcfa_s_stream,
};

static const struct v4l2_subdev_pad_ops mcfa_pad_ops = {
	.enum_mbus_code = mvip_enum_mbus_code,
	.enum_frame_size = mvip_enum_frame_size,
	.get_fmt = mcfa_get_format,
	.set_fmt = mcfa_set_format,
};

static const struct v4l2_subdev_ops mcfa_ops = {
	.video = &mcfa_video_ops,
	.pad = &mcfa_pad_ops,
};

static const struct v4l2_subdev_internal_ops mcfa_internal_ops = {
	.open = mcfa_open,
	.close = mcfa_close,
};

// The stock check compares the formats at both ends of a link when a pipeline starts.
static const struct media_entity_operations mcfa_media_ops = {
	.link_validate = v4l2_subdev_link_validate,
};

static int mcfa_parse_of(struct mcfa_device *mcfa)
{
	struct device *dev = mcfa->mvip.dev;
	int ret;

	// Must succeed before the check below, which dereferences the sink entry that this call fills
	// in.
	ret = mvip_of_get_port_formats(dev, mcfa->vip_formats, MCFA_NUM_PADS);
	if (ret)
		return ret;

	/* Stream start programs the phase of the sink code. */
	if (mcfa_get_bayer_phase(mcfa->vip_formats[MCFA_PAD_SINK]->code) < 0) {
		dev_err(dev, "sink format in DT has no Bayer phase");
		return -EINVAL;
	}

	return 0;
}

static void mcfa_init_formats(struct mcfa_device *mcfa)
{
	mvip_init_formats(&mcfa->mvip, mcfa->vip_formats,
			  mcfa->default_formats, mcfa->formats, MCFA_NUM_PADS);
}

static int mcfa_probe(struct platform_device *pdev)
{
	struct mcfa_device *mcfa;
	struct v4l2_subdev *subdev;
	int ret;

	mcfa = devm_kzalloc(&pdev->dev, sizeof(*mcfa), GFP_KERNEL);
	if (!mcfa)
		return -ENOMEM;

	// mcfa_parse_of() takes the device from here, so this has to be set before it is called.
	mcfa->mvip.dev = &pdev->dev;

	ret = mcfa_parse_of(mcfa);
	if (ret < 0)
		return ret;

	ret = mvip_init_resources(&mcfa->mvip);
	if (ret < 0)
		return ret;

	// Puts the block in a known state whatever it was doing before, and needs the registers mapped
	// by the call above.
	mvip_write(&mcfa->mvip, MCFA_CTRL, MCFA_CTRL_RESET);

	subdev = &mcfa->mvip.subdev;
	// This resets the subdev's flags, name and private data, so the assignments below have to come
	// after it.
	v4l2_subdev_init(subdev, &mcfa_ops);
	/* Bayer in, RGB out. */
	subdev->entity.function = MEDIA_ENT_F_PROC_VIDEO_PIXEL_ENC_CONV;
	subdev->dev = &pdev->dev;
	subdev->internal_ops = &mcfa_internal_ops;
	strscpy(subdev->name, dev_name(&pdev->dev), sizeof(subdev->name));
	v4l2_set_subdevdata(subdev, mcfa);
	subdev->flags |= V4L2_SUBDEV_FL_HAS_DEVNODE;

	// Comes after mvip_init_resources(), because the default size is read from the block.
	mcfa_init_formats(mcfa);

	mcfa->pads[MCFA_PAD_SINK].flags = MEDIA_PAD_FL_SINK;
	mcfa->pads[MCFA_PAD_SOURCE].flags = MEDIA_PAD_FL_SOURCE;
	subdev->entity.ops = &mcfa_media_ops;
	ret = media_entity_pads_init(&subdev->entity, MCFA_NUM_PADS,
				     mcfa->pads);
	if (ret < 0)
		goto error;

	// Set before the registration, since the remove and sleep callbacks get the device from here.
	platform_set_drvdata(pdev, mcfa);

	mvip_print_version(&mcfa->mvip);

	// Comes last because a waiting notifier may bind the subdev at once and call its operations.
	ret = v4l2_async_register_subdev(subdev);
	if (ret < 0) {
		dev_err(&pdev->dev, "failed to register subdev\n");
		goto error;
	}

	return 0;

// Reached only after the registers were mapped. Earlier failures return directly, and the devm
// allocation is freed by the driver core.
error:
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&mcfa->mvip);
	return ret;
}

static int mcfa_remove(struct platform_device *pdev)
{
	struct mcfa_device *mcfa = platform_get_drvdata(pdev);
	struct v4l2_subdev *subdev = &mcfa->mvip.subdev;

	// Unregistering first takes the subdev away from its users before the entity and the register
	// mapping go.
	v4l2_async_unregister_subdev(subdev);
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&mcfa->mvip);

	return 0;
}

// Without CONFIG_PM_SLEEP the macro expands to nothing, which is why both callbacks are marked
// __maybe_unused.
static const struct dev_pm_ops mcfa_pm_ops = {
	SET_SYSTEM_SLEEP_PM_OPS(mcfa_pm_suspend, mcfa_pm_resume)
};

static const struct of_device_id mcfa_of_id_table[] = {
	{ .compatible = "mrlk,v-cfa-7.0" },
	{ }
};
MODULE_DEVICE_TABLE(of, mcfa_of_id_table);

static struct platform_driver mcfa_driver = {
	.driver = {
		.name = "morlek-cfa",
		.pm = &mcfa_pm_ops,
		.of_match_table = mcfa_of_id_table,
	},
	.probe = mcfa_probe,
	.remove = mcfa_remove,
};

module_platform_driver(mcfa_driver);

MODULE_DESCRIPTION("Morlek Color Filter Array Driver");
MODULE_LICENSE("GPL v2");
