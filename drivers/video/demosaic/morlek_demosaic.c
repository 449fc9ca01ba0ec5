// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek demosaic block.
 *
 * Turns a Bayer stream of 8, 10, 12 or 16 bits per sample into RBG. The
 * sink and source formats are independent; the sink code selects the
 * Bayer phase programmed at stream start. A reset line holds the block
 * while the probe acquires it and is pulsed at every stream stop.
 */

#include <linux/device.h>
#include <linux/gpio/consumer.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>

#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"

// Drives the demosaic block as a V4L2 subdevice with one sink and one source pad. The probe reads
// the size limits from the device tree, takes the reset line, maps the registers and registers the
// subdevice. After that the pad operations change stored formats only, and the registers are
// written at stream start. Setting the active sink format also stores the Bayer phase, so a start
// needs just the stored sink size and that phase. Try formats belong to a file handle and do not
// reach the hardware.
#define MDMSC_CTRL			0x0000
#define MDMSC_CTRL_START		0x81
#define MDMSC_WIDTH			0x0010
#define MDMSC_HEIGHT			0x0018
#define MDMSC_BAYER_PHASE		0x0028

#define MDMSC_MIN_SIZE			64
#define MDMSC_MAX_WIDTH			8192
#define MDMSC_MAX_HEIGHT		4320
#define MDMSC_DEFAULT_WIDTH		1280
#define MDMSC_DEFAULT_HEIGHT		720

/* Media-bus codes of the board kernel beyond the generic list. */
#define MDMSC_BOARD_FMT_0		0x1100
#define MDMSC_BOARD_FMT_1		0x1101
#define MDMSC_BOARD_FMT_2		0x1102

#define MDMSC_PAD_SINK			0
#define MDMSC_PAD_SOURCE		1
#define MDMSC_NUM_PADS			2

// Written unchanged to MDMSC_BAYER_PHASE, so the numbers are part of the register interface and
// must not be reordered.
enum mdmsc_bayer_phase {
	MDMSC_RGGB = 0,
	MDMSC_GRBG = 1,
	MDMSC_GBRG = 2,
	MDMSC_BGGR = 3,
};

// State of one block, allocated zeroed by the probe. The mvip member has to stay embedded, not
// become a pointer, because to_mdmsc() computes this structure from the address of mvip.subdev.
struct mdmsc_device {
	struct mvip_device mvip;
	struct media_pad pads[MDMSC_NUM_PADS];
	// Active formats, indexed by pad. Stream start takes its width and height from the sink entry.
	struct v4l2_mbus_framefmt formats[MDMSC_NUM_PADS];
	// Filled once by the probe. A newly opened file handle starts its try formats from these, not
	// from the active formats.
	struct v4l2_mbus_framefmt default_formats[MDMSC_NUM_PADS];
	// Phase of the active sink code. It has to change together with that code, since stream start
	// writes this value without looking at the code again.
	u32 bayer_fmt;
	struct gpio_desc *rst_gpio;
	// Upper clamping bounds from the device tree. The probe refuses values below MDMSC_MIN_SIZE,
	// so the clamp in mdmsc_set_format() has a valid range.
	u32 max_width;
	u32 max_height;
};

// Sink codes that are kept as requested, with their phases. The sample depth does not matter for
// the phase: the 8, 10, 12 and 16 bit SGBRG codes all give 2.
static const struct {
	u32 code;
	u32 phase;
} mdmsc_sink_codes[] = {
	{ MEDIA_BUS_FMT_SRGGB8_1X8, MDMSC_RGGB },
	{ MEDIA_BUS_FMT_SRGGB10_1X10, MDMSC_RGGB },
	{ MEDIA_BUS_FMT_SRGGB12_1X12, MDMSC_RGGB },
	{ MEDIA_BUS_FMT_SRGGB16_1X16, MDMSC_RGGB },
	{ MEDIA_BUS_FMT_SGRBG8_1X8, MDMSC_GRBG },
	{ MEDIA_BUS_FMT_SGRBG10_1X10, MDMSC_GRBG },
	{ MEDIA_BUS_FMT_SGRBG12_1X12, MDMSC_GRBG },
	{ MEDIA_BUS_FMT_SGRBG16_1X16, MDMSC_GRBG },
	{ MEDIA_BUS_FMT_SGBRG8_1X8, MDMSC_GBRG },
	{ MEDIA_BUS_FMT_SGBRG10_1X10, MDMSC_GBRG },
	{ MEDIA_BUS_FMT_SGBRG12_1X12, MDMSC_GBRG },
	{ MEDIA_BUS_FMT_SGBRG16_1X16, MDMSC_GBRG },
	{ MEDIA_BUS_FMT_SBGGR8_1X8, MDMSC_BGGR },
	{ MEDIA_BUS_FMT_SBGGR10_1X10, MDMSC_BGGR },
	{ MEDIA_BUS_FMT_SBGGR12_1X12, MDMSC_BGGR },
	{ MEDIA_BUS_FMT_SBGGR16_1X16, MDMSC_BGGR },
};

// Source codes that are kept as requested. The choice is stored and reported back, but stream
// start writes no register for it.
static const u32 mdmsc_source_codes[] = {
	MEDIA_BUS_FMT_RBG888_1X24,
	MDMSC_BOARD_FMT_0,
	MDMSC_BOARD_FMT_1,
	MDMSC_BOARD_FMT_2,
};

static inline struct mdmsc_device *to_mdmsc(struct v4l2_subdev *sd)
{
	return container_of(sd, struct mdmsc_device, mvip.subdev);
}

/* -----------------------------------------------------------------------------
 * Video operations
 */

static int mdmsc_s_stream(struct v4l2_subdev *sd, int enable)
{
	struct mdmsc_device *mdmsc = to_mdmsc(sd);
	const struct v4l2_mbus_framefmt *sink = &mdmsc->formats[MDMSC_PAD_SINK];

	if (!enable) {
		/* A reset pulse stops the block; start programs it anew. */
		gpiod_set_value_cansleep(mdmsc->rst_gpio, 1);
		// The line is released at once, so the block is out of reset again when the next start
		// writes its registers.
		gpiod_set_value_cansleep(mdmsc->rst_gpio, 0);
		return 0;
	}

	// The start bit pattern goes last, so the size and phase are in place before the block runs.
	// An active SGRBG10 sink of 1920x1080 gives the writes 1920, 1080, 1 and then
	// MDMSC_CTRL_START.
	mvip_write(&mdmsc->mvip, MDMSC_WIDTH, sink->width);
	mvip_write(&mdmsc->mvip, MDMSC_HEIGHT, sink->height);
	mvip_write(&mdmsc->mvip, MDMSC_BAYER_PHASE, mdmsc->bayer_fmt);
	mvip_write(&mdmsc->mvip, MDMSC_CTRL, MDMSC_CTRL_START);
	return 0;
}

/* -----------------------------------------------------------------------------
 * Pad operations
 */

static struct v4l2_mbus_framefmt *
mdmsc_stored_format(struct mdmsc_device *mdmsc,
		    struct v4l2_subdev_pad_config *cfg, unsigned int pad,
		    u32 which)
{
	switch (which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		return v4l2_subdev_get_try_format(&mdmsc->mvip.subdev, cfg,
						  pad);
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		// This is the live entry, not a copy: mdmsc_set_format() changes the active format through
		// the returned pointer.
		return &mdmsc->formats[pad];
	default:
		// Callers turn NULL into -EINVAL, so a selector other than try or active fails before
		// anything is stored.
		return NULL;
	}
}

static int mdmsc_get_format(struct v4l2_subdev *sd,
			    struct v4l2_subdev_pad_config *cfg,
			    struct v4l2_subdev_format *fmt)
{
	struct v4l2_mbus_framefmt *format;

	format = mdmsc_stored_format(to_mdmsc(sd), cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	fmt->format = *format;
	return 0;
}

// Leaves a listed code alone and replaces any other with RBG888, so the source pad cannot hold a
// code outside mdmsc_source_codes.
static void mdmsc_adjust_source_code(struct v4l2_mbus_framefmt *format)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(mdmsc_source_codes); i++)
		if (format->code == mdmsc_source_codes[i])
			return;

	format->code = MEDIA_BUS_FMT_RBG888_1X24;
}

/* Replaces a code without a phase and returns the phase of the result. */
static u32 mdmsc_adjust_sink_code(struct v4l2_mbus_framefmt *format)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(mdmsc_sink_codes); i++)
		if (format->code == mdmsc_sink_codes[i].code)
			return mdmsc_sink_codes[i].phase;

	// The code and the returned phase must agree, as SRGGB8 and RGGB do in the table. UYVY8, for
	// example, matches no entry and ends up as SRGGB8 with phase 0.
	format->code = MEDIA_BUS_FMT_SRGGB8_1X8;
	return MDMSC_RGGB;
}

static int mdmsc_set_format(struct v4l2_subdev *sd,
			    struct v4l2_subdev_pad_config *cfg,
			    struct v4l2_subdev_format *fmt)
{
	struct mdmsc_device *mdmsc = to_mdmsc(sd);
	struct v4l2_mbus_framefmt *format;
	u32 phase;

	// Unsupported sizes and codes are adjusted instead of refused; only an unknown selector fails.
	// The other pad is left as it is.
	format = mdmsc_stored_format(mdmsc, cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	*format = fmt->format;
	// With a tree limit of 3840, a width of 10 becomes 64 and 3841 becomes 3840. The comparison is
	// done in u32, so 0xffffffff becomes the maximum instead of being taken for -1 and raised to
	// 64.
	format->width = clamp_t(u32, fmt->format.width, MDMSC_MIN_SIZE,
				mdmsc->max_width);
	format->height = clamp_t(u32, fmt->format.height, MDMSC_MIN_SIZE,
				 mdmsc->max_height);

	if (fmt->pad == MDMSC_PAD_SOURCE) {
		mdmsc_adjust_source_code(format);
	} else {
		phase = mdmsc_adjust_sink_code(format);
		// A try request must leave the phase alone, or the next start would program a phase that
		// does not fit the active sink code.
		if (fmt->which == V4L2_SUBDEV_FORMAT_ACTIVE)
			mdmsc->bayer_fmt = phase;
	}

	// Hands the adjusted values back, so the caller learns what was really stored.
	fmt->format = *format;
	return 0;
}

/* -----------------------------------------------------------------------------
 * Internal operations
 */

static int mdmsc_open(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	struct mdmsc_device *mdmsc = to_mdmsc(sd);

	*v4l2_subdev_get_try_format(sd, fh->pad, MDMSC_PAD_SINK) =
		mdmsc->default_formats[MDMSC_PAD_SINK];
	*v4l2_subdev_get_try_format(sd, fh->pad, MDMSC_PAD_SOURCE) =
		mdmsc->default_formats[MDMSC_PAD_SOURCE];

	return 0;
}

static int mdmsc_close(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh)
{
	return 0;
}

/* -----------------------------------------------------------------------------
 * Platform driver
 */

static const struct v4l2_subdev_video_ops mdmsc_video_ops = {
	.s_stream = mdmsc_s_stream,
};

/*
 * Both pads can be set on their own, each to 64..max-width x 64..max-height
 * of the device tree: their enumeration offers that range.
 */
static int mdmsc_enum_frame_size(struct v4l2_subdev *sd,
				 struct v4l2_subdev_pad_config *cfg,
				 struct v4l2_subdev_frame_size_enum *fse)
{
	struct mdmsc_device *mdmsc = to_mdmsc(sd);
	// The upper bounds differ per device, so the range is built for each call. It may live on the
	// stack because the helper copies the four values before it returns.
	const struct mvip_frame_limits limits = {
		.min_width = MDMSC_MIN_SIZE,
		.max_width = mdmsc->max_width,
		.min_height = MDMSC_MIN_SIZE,
		.max_height = mdmsc->max_height,
	};

	return mvip_enum_frame_size_limits(sd, cfg, fse, &limits);
}

static const struct v4l2_subdev_pad_ops mdmsc_pad_ops = {
	.enum_mbus_code = mvip_enum_mbus_code,
	.enum_frame_size = mdmsc_enum_frame_size,
	.get_fmt = mdmsc_get_format,
	.set_fmt = mdmsc_set_format,
};

static const struct v4l2_subdev_ops mdmsc_ops = {
	.video = &mdmsc_video_ops,
	.pad = &mdmsc_pad_ops,
};

static const struct v4l2_subdev_internal_ops mdmsc_internal_ops = {
	.open = mdmsc_open,
	.close = mdmsc_close,
};

static const struct media_entity_operations mdmsc_media_ops = {
	.link_validate = v4l2_subdev_link_validate,
};

// Reads and checks the size limits, then checks the ports. The height comes first, so a tree
// without either limit reports the missing height.
static int mdmsc_parse_of(struct mdmsc_device *mdmsc)
{
	struct device *dev = mdmsc->mvip.dev;
	struct device_node *node = dev->of_node;
	struct device_node *ports;
	struct device_node *port;
	u32 port_id;
	int ret;

	ret = of_property_read_u32(node, "mrlk,max-height", &mdmsc->max_height);
	if (ret < 0) {
		dev_err(dev, "missing mrlk,max-height property!");
		return -EINVAL;
	}
	if (mdmsc->max_height < MDMSC_MIN_SIZE ||
	    mdmsc->max_height > MDMSC_MAX_HEIGHT) {
		dev_err(dev, "Invalid height in dt");
		return -EINVAL;
	}

	ret = of_property_read_u32(node, "mrlk,max-width", &mdmsc->max_width);
	if (ret < 0) {
		dev_err(dev, "missing mrlk,max-width property!");
		return -EINVAL;
	}
	if (mdmsc->max_width < MDMSC_MIN_SIZE ||
	    mdmsc->max_width > MDMSC_MAX_WIDTH) {
		dev_err(dev, "Invalid width in dt");
		return -EINVAL;
	}

	// The ports may sit below a "ports" node or directly below the device node. Taking an extra
	// reference in the second case lets both exits drop "ports" in the same way.
	ports = of_get_child_by_name(node, "ports");
	if (!ports)
		ports = of_node_get(node);

	for_each_child_of_node(ports, port) {
		if (!port->name || of_node_cmp(port->name, "port"))
			continue;

		// The port number is checked but not kept. A tree without any port passes, because the
		// loop body then never gets this far.
		ret = of_property_read_u32(port, "reg", &port_id);
		if (ret < 0) {
			dev_err(dev, "No reg in DT");
			goto err_put;
		}

		if (port_id > 1) {
			dev_err(dev, "Invalid reg in DT");
			ret = -EINVAL;
			goto err_put;
		}
	}

	of_node_put(ports);
	return 0;

// Leaving for_each_child_of_node() early keeps the reference on the current child, so it is
// dropped here. A loop that runs to its end has already dropped it.
err_put:
	of_node_put(port);
	of_node_put(ports);
	return ret;
}

static void mdmsc_init_formats(struct mdmsc_device *mdmsc)
{
	struct v4l2_mbus_framefmt *format;
	unsigned int i;

	for (i = 0; i < MDMSC_NUM_PADS; i++) {
		format = &mdmsc->default_formats[i];
		memset(format, 0, sizeof(*format));
		format->code = i == MDMSC_PAD_SINK ? MEDIA_BUS_FMT_SRGGB8_1X8 :
						     MEDIA_BUS_FMT_RBG888_1X24;
		format->width = MDMSC_DEFAULT_WIDTH;
		format->height = MDMSC_DEFAULT_HEIGHT;
		format->field = V4L2_FIELD_NONE;
		format->colorspace = V4L2_COLORSPACE_SRGB;

		mdmsc->formats[i] = *format;
	}

	// Has to match the SRGGB8 default of the sink, so that a start without any earlier format call
	// programs the right phase.
	mdmsc->bayer_fmt = MDMSC_RGGB;
}

static int mdmsc_probe(struct platform_device *pdev)
{
	struct mdmsc_device *mdmsc;
	struct v4l2_subdev *subdev;
	int ret;

	mdmsc = devm_kzalloc(&pdev->dev, sizeof(*mdmsc), GFP_KERNEL);
	if (!mdmsc)
		return -ENOMEM;

	// Both mdmsc_parse_of() and mvip_init_resources() find the device through this pointer, so it
	// is set before either runs.
	mdmsc->mvip.dev = &pdev->dev;

	ret = mdmsc_parse_of(mdmsc);
	if (ret < 0)
		return ret;

	/* Keep the block in reset until its resources are in place. */
	mdmsc->rst_gpio = devm_gpiod_get(&pdev->dev, "reset", GPIOD_OUT_HIGH);
	if (IS_ERR(mdmsc->rst_gpio)) {
		ret = PTR_ERR(mdmsc->rst_gpio);
		// A deferred probe is retried later by the driver core, so it is not logged as an error.
		if (ret != -EPROBE_DEFER)
			dev_err(&pdev->dev, "Reset GPIO not setup in DT");
		return ret;
	}

	// Any failure of the helper is reported as -EIO. Nothing needs undoing here: the helper gives
	// back what it took, and the memory and the reset line are device-managed.
	ret = mvip_init_resources(&mdmsc->mvip);
	if (ret)
		return -EIO;

	gpiod_set_value_cansleep(mdmsc->rst_gpio, 0);

	subdev = &mdmsc->mvip.subdev;
	v4l2_subdev_init(subdev, &mdmsc_ops);
	/* Bayer in, RGB out. */
	subdev->entity.function = MEDIA_ENT_F_PROC_VIDEO_PIXEL_ENC_CONV;
	subdev->dev = &pdev->dev;
	subdev->internal_ops = &mdmsc_internal_ops;
	strscpy(subdev->name, dev_name(&pdev->dev), sizeof(subdev->name));
	subdev->flags |= V4L2_SUBDEV_FL_HAS_DEVNODE;

	// The formats have to be in place before the subdevice is registered, since it can be used
	// from then on.
	mdmsc_init_formats(mdmsc);

	mdmsc->pads[MDMSC_PAD_SINK].flags = MEDIA_PAD_FL_SINK;
	mdmsc->pads[MDMSC_PAD_SOURCE].flags = MEDIA_PAD_FL_SOURCE;
	subdev->entity.ops = &mdmsc_media_ops;
	ret = media_entity_pads_init(&subdev->entity, MDMSC_NUM_PADS,
				     mdmsc->pads);
	if (ret < 0)
		goto error;

	platform_set_drvdata(pdev, mdmsc);

	ret = v4l2_async_register_subdev(subdev);
	if (ret < 0) {
		dev_err(&pdev->dev, "failed to register subdev");
		goto error;
	}

	dev_info(&pdev->dev, "Morlek Video Demosaic Probe Successful");
	return 0;

// Reached only after mvip_init_resources() succeeded, so the mapping and the region have to be
// given back by hand.
error:
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&mdmsc->mvip);
	return ret;
}

static int mdmsc_remove(struct platform_device *pdev)
{
	struct mdmsc_device *mdmsc = platform_get_drvdata(pdev);
	struct v4l2_subdev *subdev = &mdmsc->mvip.subdev;

	// Unregistering comes first, so the subdevice can no longer be found while its entity and
	// register mapping are torn down.
	v4l2_async_unregister_subdev(subdev);
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&mdmsc->mvip);

	return 0;
}

static const struct of_device_id mdmsc_of_id_table[] = {
	{ .compatible = "mrlk,v-demosaic" },
	{ }
};
MODULE_DEVICE_TABLE(of, mdmsc_of_id_table);

static struct platform_driver mdmsc_driver = {
	.driver = {
		.name = "morlek-demosaic",
		.of_match_table = mdmsc_of_id_table,
	},
	.probe = mdmsc_probe,
	.remove = mdmsc_remove,
};

module_platform_driver(mdmsc_driver);

MODULE_DESCRIPTION("Morlek Demosaic IP Driver");
MODULE_LICENSE("GPL v2");
