// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek AXI4-Stream broadcaster: copies one input stream to 2 to 16
 * outputs. The block has no registers; the driver gives the media graph a
 * sub-device with one sink pad and a source pad per output, all sharing
 * one format.
 */
#include <linux/device.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"

/* One input and 2 to 16 outputs. */
#define MVBR_MIN_PORTS 3
// Both limits count the input too: 17 ports are one sink and 16 outputs, and 3 are one sink and
// two outputs.
#define MVBR_MAX_PORTS 17

// Used for both width and height of the format set up at probe, so the active size starts at
// 7680x7680.
#define MVBR_DEFAULT_SIZE 7680

/**
 * struct mvbr_device - one broadcaster
 * @dev: the platform device's device
 * @subdev: the V4L2 sub-device
 * @pads: pad 0 the sink, the others sources
 * @format: the active format of every pad
 * @npads: number of pads, one per port
 */
struct mvbr_device {
	struct device *dev;
	struct v4l2_subdev subdev;
	struct media_pad *pads;
	struct v4l2_mbus_framefmt format;
	u32 npads;
};

// Works because the sub-device is embedded in struct mvbr_device, not pointed to; container_of()
// steps back from it wherever the member sits.
static inline struct mvbr_device *to_mvbr(struct v4l2_subdev *subdev)
{
	return container_of(subdev, struct mvbr_device, subdev);
}

// Starting and stopping both succeed without touching anything. Without this operation
// v4l2_subdev_call() would return -ENOIOCTLCMD to a caller that starts the pipeline.
static int mvbr_s_stream(struct v4l2_subdev *subdev, int enable)
{
	return 0;
}

static struct v4l2_mbus_framefmt *
mvbr_get_pad_format(struct mvbr_device *mvbr,
		    struct v4l2_subdev_pad_config *cfg,
		    unsigned int pad, u32 which)
{
	// TRY formats are kept per pad in the file handle's configuration, while ACTIVE ignores @pad
	// and yields the single shared format. Any other value gives NULL, which both callers turn
	// into -EINVAL.
	switch (which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		return v4l2_subdev_get_try_format(&mvbr->subdev, cfg, pad);
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		return &mvbr->format;
	default:
		return NULL;
	}
}

static int mvbr_get_format(struct v4l2_subdev *subdev,
			   struct v4l2_subdev_pad_config *cfg,
			   struct v4l2_subdev_format *fmt)
{
	struct mvbr_device *mvbr = to_mvbr(subdev);
	struct v4l2_mbus_framefmt *format;

	format = mvbr_get_pad_format(mvbr, cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	fmt->format = *format;
	return 0;
}

static int mvbr_set_format(struct v4l2_subdev *subdev,
			   struct v4l2_subdev_pad_config *cfg,
			   struct v4l2_subdev_format *fmt)
{
	struct mvbr_device *mvbr = to_mvbr(subdev);
	struct v4l2_mbus_framefmt *format;

	format = mvbr_get_pad_format(mvbr, cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	*format = fmt->format;
	// The copy above takes over the whole request, then the helper settles the size in the stored
	// format. An ACTIVE request on any pad thus changes the format of all of them; a TRY request
	// changes only its own pad in that file handle.
	mvip_set_format_size(format, fmt);

	// Hands back what was stored, so the caller sees a size that was adjusted.
	fmt->format = *format;
	return 0;
}

static int mvbr_open(struct v4l2_subdev *subdev, struct v4l2_subdev_fh *fh)
{
	struct mvbr_device *mvbr = to_mvbr(subdev);
	unsigned int i;

	// Seeds each pad's TRY format from the current active one. Later changes to the active format
	// do not reach handles that are already open.
	for (i = 0; i < mvbr->npads; i++)
		*v4l2_subdev_get_try_format(subdev, fh->pad, i) = mvbr->format;

	return 0;
}

static int mvbr_close(struct v4l2_subdev *subdev, struct v4l2_subdev_fh *fh)
{
	return 0;
}

static const struct v4l2_subdev_video_ops mvbr_video_ops = {
	.s_stream = mvbr_s_stream,
};

/*
 * Every pad can be set, to the helper's size range (mvip_set_format_size):
 * every pad's enumeration offers that range.
 */
static int mvbr_enum_frame_size(struct v4l2_subdev *subdev,
				struct v4l2_subdev_pad_config *cfg,
				struct v4l2_subdev_frame_size_enum *fse)
{
	// Keep these bounds in step with mvip_set_format_size(), or the enumeration would offer sizes
	// that set_fmt does not keep.
	static const struct mvip_frame_limits limits = {
		.min_width = MVIP_MIN_WIDTH,
		.max_width = MVIP_MAX_WIDTH,
		.min_height = MVIP_MIN_HEIGHT,
		.max_height = MVIP_MAX_HEIGHT,
	};

	return mvip_enum_frame_size_limits(subdev, cfg, fse, &limits);
}

static const struct v4l2_subdev_pad_ops mvbr_pad_ops = {
	.enum_mbus_code = mvip_enum_mbus_code,
	.enum_frame_size = mvbr_enum_frame_size,
	.get_fmt = mvbr_get_format,
	.set_fmt = mvbr_set_format,
};

static const struct v4l2_subdev_ops mvbr_ops = {
	.video = &mvbr_video_ops,
	.pad = &mvbr_pad_ops,
};

static const struct v4l2_subdev_internal_ops mvbr_internal_ops = {
	.open = mvbr_open,
	.close = mvbr_close,
};

// At pipeline start this compares the active formats at both ends of a link, so a neighbour whose
// size or media code differs stops the start.
static const struct media_entity_operations mvbr_media_ops = {
	.link_validate = v4l2_subdev_link_validate,
};

/* Counts the port nodes; each must have its endpoint. */
static int mvbr_count_ports(struct mvbr_device *mvbr)
{
	struct device_node *node = mvbr->dev->of_node;
	struct device_node *ports, *port, *endpoint;
	int ret = 0;

	// Ports may sit under a "ports" node or directly under the device node. The fallback takes its
	// own reference, so the one of_node_put() at the end balances either case.
	ports = of_get_child_by_name(node, "ports");
	if (!ports)
		ports = of_node_get(node);

	for_each_child_of_node(ports, port) {
		// Other children are skipped, which matters when the device node itself is walked. The
		// name excludes the unit address, so "port@1" matches.
		if (!port->name || of_node_cmp(port->name, "port"))
			continue;

		// Any first child counts as the endpoint; its name and properties are not read.
		endpoint = of_get_next_child(port, NULL);
		if (!endpoint) {
			dev_err(mvbr->dev, "No port at\n");
			// The loop drops its reference to a child only when it advances, so leaving early must
			// drop it here.
			of_node_put(port);
			ret = -EINVAL;
			break;
		}
		of_node_put(endpoint);

		mvbr->npads++;
	}

	of_node_put(ports);
	return ret;
}

static int mvbr_probe(struct platform_device *pdev)
{
	struct v4l2_subdev *subdev;
	struct mvbr_device *mvbr;
	unsigned int i;
	int ret;

	mvbr = devm_kzalloc(&pdev->dev, sizeof(*mvbr), GFP_KERNEL);
	if (!mvbr)
		return -ENOMEM;

	mvbr->dev = &pdev->dev;

	ret = mvbr_count_ports(mvbr);
	if (ret < 0)
		return ret;

	// The count started at zero from devm_kzalloc(). Two ports, for example, fail here with
	// -EINVAL before any pad is allocated.
	if (mvbr->npads < MVBR_MIN_PORTS || mvbr->npads > MVBR_MAX_PORTS) {
		dev_err(&pdev->dev, "invalid number of ports %u\n", mvbr->npads);
		return -EINVAL;
	}

	mvbr->pads = devm_kcalloc(&pdev->dev, mvbr->npads, sizeof(*mvbr->pads),
				  GFP_KERNEL);
	if (!mvbr->pads)
		return -ENOMEM;

	// Direction follows the pad index alone: the port nodes supply only their number, and neither
	// their "reg" nor their order is looked at.
	mvbr->pads[0].flags = MEDIA_PAD_FL_SINK;
	for (i = 1; i < mvbr->npads; i++)
		mvbr->pads[i].flags = MEDIA_PAD_FL_SOURCE;

	mvbr->format.code = MEDIA_BUS_FMT_RGB888_1X24;
	mvbr->format.width = MVBR_DEFAULT_SIZE;
	mvbr->format.height = MVBR_DEFAULT_SIZE;
	mvbr->format.field = V4L2_FIELD_NONE;
	mvbr->format.colorspace = V4L2_COLORSPACE_SRGB;

	subdev = &mvbr->subdev;
	// Must come before the entity function and the flags are set, as it resets both.
	v4l2_subdev_init(subdev, &mvbr_ops);
	/* One stream in, the same stream out on every output. */
	subdev->entity.function = MEDIA_ENT_F_VID_IF_BRIDGE;
	subdev->internal_ops = &mvbr_internal_ops;
	// Async registration takes the firmware node to match on from this device, since none is set
	// explicitly.
	subdev->dev = &pdev->dev;
	strscpy(subdev->name, dev_name(&pdev->dev), sizeof(subdev->name));
	v4l2_set_subdevdata(subdev, mvbr);
	subdev->entity.ops = &mvbr_media_ops;
	subdev->flags |= V4L2_SUBDEV_FL_HAS_DEVNODE;

	ret = media_entity_pads_init(&subdev->entity, mvbr->npads, mvbr->pads);
	if (ret < 0)
		return ret;

	platform_set_drvdata(pdev, mvbr);

	// Comes last because a waiting notifier may bind the sub-device at once, so its pads, format
	// and operations must be ready.
	ret = v4l2_async_register_subdev(subdev);
	if (ret < 0) {
		dev_err(&pdev->dev, "failed to register subdev\n");
		return ret;
	}

	dev_info(&pdev->dev, "Morlek AXI4-Stream Broadcaster found!\n");
	return 0;
}

static int mvbr_remove(struct platform_device *pdev)
{
	struct mvbr_device *mvbr = platform_get_drvdata(pdev);

	// Must happen before returning: the device-managed memory holding the sub-device and its pads
	// is freed after remove.
	v4l2_async_unregister_subdev(&mvbr->subdev);
	return 0;
}

static const struct of_device_id mvbr_of_id_table[] = {
	{ .compatible = "mrlk,axis-broadcaster-1.1" },
	{ }
};
MODULE_DEVICE_TABLE(of, mvbr_of_id_table);

static struct platform_driver mvbr_driver = {
	.driver = {
		.name = "morlek-axis-broadcaster",
		.of_match_table = mvbr_of_id_table,
	},
	.probe = mvbr_probe,
	.remove = mvbr_remove,
};

module_platform_driver(mvbr_driver);

MODULE_DESCRIPTION("Morlek AXI4-Stream Broadcaster Driver");
MODULE_LICENSE("GPL v2");
