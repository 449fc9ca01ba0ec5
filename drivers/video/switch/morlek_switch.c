// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek video switch: up to eight AXI4-Stream video inputs and up to eight
 * outputs, each output carrying one chosen input.
 *
 * Input i is sink pad i, output j is source pad nsinks + j. The routing
 * table holds, per output, the input it carries or -1. Outputs have no
 * format of their own: they show the format of their input.
 */
#include <linux/device.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <media/media-device.h>
#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"

#define MSW_CTRL 0x0000
#define MSW_ROUTING 0x0100

#define MSW_CTRL_START BIT(0)
#define MSW_CTRL_OUTPUTS_SHIFT 4
#define MSW_ROUTING_VALID 0x8
#define MSW_ROUTING_SHIFT 4

#define MSW_MAX_PORTS 8
/* Code of the input that no output uses, with fewer than eight inputs. */
#define MSW_SPARE_INPUT 7

#define MSW_MIN_SIZE 32
#define MSW_MAX_SIZE 7680
#define MSW_DEFAULT_WIDTH 1920
#define MSW_DEFAULT_HEIGHT 1080

/**
 * struct msw_device - one video switch
 * @mvip: the shared video-block part
 * @pads: nsinks sink pads, then nsources source pads
 * @nsinks: number of inputs
 * @nsources: number of outputs
 * @routing: per output, the input routed to it, or -1
 * @formats: active format per input
 */
struct msw_device {
	struct mvip_device mvip;
	struct media_pad *pads;
	u32 nsinks;
	u32 nsources;
	int routing[MSW_MAX_PORTS];
	struct v4l2_mbus_framefmt *formats;
};

static inline struct msw_device *to_msw(struct v4l2_subdev *subdev)
{
	return container_of(subdev, struct msw_device, mvip.subdev);
}

static int msw_s_stream(struct v4l2_subdev *subdev, int enable)
{
	struct msw_device *msw = to_msw(subdev);
	u32 unused_inputs = 0xff;
	u32 spare, routing = 0;
	unsigned int i;

	if (!enable) {
		mvip_clr(&msw->mvip, MSW_CTRL, MSW_CTRL_START);
		return 0;
	}

	/*
	 * An output without an input still gets an input code: one that no
	 * output uses when all eight inputs exist, else the missing input 7.
	 */
	if (msw->nsinks == MSW_MAX_PORTS) {
		for (i = 0; i < msw->nsources; i++)
			if (msw->routing[i] >= 0)
				unused_inputs &= ~BIT(msw->routing[i]);
		spare = unused_inputs ? __ffs(unused_inputs) : 0;
	} else {
		spare = MSW_SPARE_INPUT;
	}

	for (i = 0; i < msw->nsources; i++) {
		u32 input = msw->routing[i] < 0 ? spare : msw->routing[i];

		routing |= (input | MSW_ROUTING_VALID) << (MSW_ROUTING_SHIFT * i);
	}

	mvip_write(&msw->mvip, MSW_ROUTING, routing);
	mvip_write(&msw->mvip, MSW_CTRL,
		   (((1U << msw->nsources) - 1) << MSW_CTRL_OUTPUTS_SHIFT) |
		   MSW_CTRL_START);

	return 0;
}

static struct v4l2_mbus_framefmt *
msw_get_pad_format(struct msw_device *msw, struct v4l2_subdev_pad_config *cfg,
		   unsigned int pad, u32 which)
{
	switch (which) {
	case V4L2_SUBDEV_FORMAT_TRY:
		return v4l2_subdev_get_try_format(&msw->mvip.subdev, cfg, pad);
	case V4L2_SUBDEV_FORMAT_ACTIVE:
		return &msw->formats[pad];
	default:
		return NULL;
	}
}

static int msw_get_format(struct v4l2_subdev *subdev,
			  struct v4l2_subdev_pad_config *cfg,
			  struct v4l2_subdev_format *fmt)
{
	struct msw_device *msw = to_msw(subdev);
	struct v4l2_mbus_framefmt *format;
	int pad = fmt->pad;

	/*
	 * The core lets pad 0 through on an entity without pads: a switch
	 * with neither inputs nor outputs has no pad 0 to answer for.
	 */
	if (fmt->pad >= msw->nsinks + msw->nsources)
		return -EINVAL;

	if (pad >= msw->nsinks) {
		pad = msw->routing[pad - msw->nsinks];
		if (pad < 0) {
			memset(&fmt->format, 0, sizeof(fmt->format));
			return 0;
		}
	}

	format = msw_get_pad_format(msw, cfg, pad, fmt->which);
	if (!format)
		return -EINVAL;

	fmt->format = *format;
	return 0;
}

static int msw_set_format(struct v4l2_subdev *subdev,
			  struct v4l2_subdev_pad_config *cfg,
			  struct v4l2_subdev_format *fmt)
{
	struct msw_device *msw = to_msw(subdev);
	struct v4l2_mbus_framefmt *format;

	/* An output's format is its input's (a pad past them all: -EINVAL). */
	if (fmt->pad >= msw->nsinks)
		return msw_get_format(subdev, cfg, fmt);

	format = msw_get_pad_format(msw, cfg, fmt->pad, fmt->which);
	if (!format)
		return -EINVAL;

	format->code = fmt->format.code;
	format->width = clamp_t(unsigned int, fmt->format.width,
				MSW_MIN_SIZE, MSW_MAX_SIZE);
	format->height = clamp_t(unsigned int, fmt->format.height,
				 MSW_MIN_SIZE, MSW_MAX_SIZE);
	format->field = V4L2_FIELD_NONE;
	format->colorspace = V4L2_COLORSPACE_SRGB;

	fmt->format = *format;
	return 0;
}

#ifdef MORLEK_SUBDEV_ROUTING
static int msw_get_routing(struct v4l2_subdev *subdev,
			   struct v4l2_subdev_routing *route)
{
	struct msw_device *msw = to_msw(subdev);
	struct media_device *mdev = subdev->entity.graph_obj.mdev;
	unsigned int i;

	mutex_lock(&mdev->graph_mutex);

	for (i = 0; i < min(route->num_routes, msw->nsources); i++) {
		route->routes[i].sink = msw->routing[i];
		route->routes[i].source = i;
	}
	route->num_routes = msw->nsources;

	mutex_unlock(&mdev->graph_mutex);
	return 0;
}

static int msw_set_routing(struct v4l2_subdev *subdev,
			   struct v4l2_subdev_routing *route)
{
	struct msw_device *msw = to_msw(subdev);
	struct media_device *mdev = subdev->entity.graph_obj.mdev;
	unsigned int i;
	int ret = 0;

	mutex_lock(&mdev->graph_mutex);

	if (subdev->entity.stream_count) {
		ret = -EBUSY;
		goto done;
	}

	/* Refuse the whole table if one route names pads we do not have. */
	for (i = 0; i < route->num_routes; i++) {
		u32 sink = route->routes[i].sink;
		u32 source = route->routes[i].source;

		if (sink >= msw->nsinks || source < msw->nsinks ||
		    source >= msw->nsinks + msw->nsources) {
			ret = -EINVAL;
			goto done;
		}
	}

	for (i = 0; i < msw->nsources; i++)
		msw->routing[i] = -1;

	for (i = 0; i < route->num_routes; i++)
		msw->routing[route->routes[i].source - msw->nsinks] =
			route->routes[i].sink;

done:
	mutex_unlock(&mdev->graph_mutex);
	return ret;
}

static bool msw_has_route(struct media_entity *entity, unsigned int pad0,
			  unsigned int pad1)
{
	struct msw_device *msw =
		container_of(entity, struct msw_device, mvip.subdev.entity);
	int input0, input1;

	/* Two inputs never connect. */
	if (pad0 < msw->nsinks && pad1 < msw->nsinks)
		return false;

	input0 = pad0 < msw->nsinks ? pad0 : msw->routing[pad0 - msw->nsinks];
	input1 = pad1 < msw->nsinks ? pad1 : msw->routing[pad1 - msw->nsinks];

	return input0 == input1;
}
#endif

static void msw_init_formats(struct v4l2_subdev *subdev,
			     struct v4l2_subdev_fh *fh)
{
	struct msw_device *msw = to_msw(subdev);
	struct v4l2_subdev_format format;
	unsigned int i;

	for (i = 0; i < msw->nsinks; i++) {
		memset(&format, 0, sizeof(format));

		format.which = fh ? V4L2_SUBDEV_FORMAT_TRY :
			       V4L2_SUBDEV_FORMAT_ACTIVE;
		format.pad = i;
		format.format.width = MSW_DEFAULT_WIDTH;
		format.format.height = MSW_DEFAULT_HEIGHT;

		msw_set_format(subdev, fh ? fh->pad : NULL, &format);
	}
}

static int msw_open(struct v4l2_subdev *subdev, struct v4l2_subdev_fh *fh)
{
	msw_init_formats(subdev, fh);
	return 0;
}

static int msw_close(struct v4l2_subdev *subdev, struct v4l2_subdev_fh *fh)
{
	return 0;
}

static const struct v4l2_subdev_video_ops msw_video_ops = {
	.s_stream = msw_s_stream,
};

static const struct v4l2_subdev_pad_ops msw_pad_ops = {
	.enum_mbus_code = mvip_enum_mbus_code,
	.enum_frame_size = mvip_enum_frame_size,
	.get_fmt = msw_get_format,
	.set_fmt = msw_set_format,
#ifdef MORLEK_SUBDEV_ROUTING
	.get_routing = msw_get_routing,
	.set_routing = msw_set_routing,
#endif
};

static const struct v4l2_subdev_ops msw_ops = {
	.video = &msw_video_ops,
	.pad = &msw_pad_ops,
};

static const struct v4l2_subdev_internal_ops msw_internal_ops = {
	.open = msw_open,
	.close = msw_close,
};

static const struct media_entity_operations msw_media_ops = {
	.link_validate = v4l2_subdev_link_validate,
#ifdef MORLEK_SUBDEV_ROUTING
	.has_route = msw_has_route,
#endif
};

static int msw_read_ports(struct msw_device *msw, const char *what, u32 *count)
{
	struct device *dev = msw->mvip.dev;
	char prop[24];
	int ret;

	snprintf(prop, sizeof(prop), "#mrlk,%s", what);
	ret = of_property_read_u32(dev->of_node, prop, count);
	if (ret < 0) {
		dev_err(dev, "missing or invalid #mrlk,%s property\n", what);
		return ret;
	}

	/* The routing table and register have room for eight of each. */
	if (*count > MSW_MAX_PORTS) {
		dev_err(dev, "#mrlk,%s is %u, at most %u are supported\n",
			what, *count, MSW_MAX_PORTS);
		return -EINVAL;
	}

	return 0;
}

static int msw_parse_of(struct msw_device *msw)
{
	int ret;

	ret = msw_read_ports(msw, "inputs", &msw->nsinks);
	if (ret < 0)
		return ret;

	return msw_read_ports(msw, "outputs", &msw->nsources);
}

static int msw_probe(struct platform_device *pdev)
{
	struct v4l2_subdev *subdev;
	struct msw_device *msw;
	unsigned int npads;
	unsigned int i;
	int ret;

	msw = devm_kzalloc(&pdev->dev, sizeof(*msw), GFP_KERNEL);
	if (!msw)
		return -ENOMEM;

	msw->mvip.dev = &pdev->dev;

	ret = msw_parse_of(msw);
	if (ret < 0)
		return ret;

	ret = mvip_init_resources(&msw->mvip);
	if (ret < 0)
		return ret;

	npads = msw->nsinks + msw->nsources;
	msw->pads = devm_kcalloc(&pdev->dev, npads, sizeof(*msw->pads),
				 GFP_KERNEL);
	if (!msw->pads) {
		ret = -ENOMEM;
		goto error_resources;
	}

	for (i = 0; i < msw->nsinks; i++)
		msw->pads[i].flags = MEDIA_PAD_FL_SINK;
	for (; i < npads; i++)
		msw->pads[i].flags = MEDIA_PAD_FL_SOURCE;

	msw->formats = devm_kcalloc(&pdev->dev, msw->nsinks,
				    sizeof(*msw->formats), GFP_KERNEL);
	if (!msw->formats) {
		ret = -ENOMEM;
		goto error_resources;
	}

	for (i = 0; i < msw->nsources; i++)
		msw->routing[i] = i < msw->nsinks ? (int)i : -1;

	subdev = &msw->mvip.subdev;
	v4l2_subdev_init(subdev, &msw_ops);
	/* Each output selects one of the inputs. */
	subdev->entity.function = MEDIA_ENT_F_VID_MUX;
	subdev->internal_ops = &msw_internal_ops;
	subdev->dev = &pdev->dev;
	strscpy(subdev->name, dev_name(&pdev->dev), sizeof(subdev->name));
	subdev->entity.ops = &msw_media_ops;
	subdev->flags |= V4L2_SUBDEV_FL_HAS_DEVNODE;
	v4l2_set_subdevdata(subdev, msw);

	msw_init_formats(subdev, NULL);

	ret = media_entity_pads_init(&subdev->entity, npads, msw->pads);
	if (ret < 0)
		goto error;

	platform_set_drvdata(pdev, msw);

	mvip_print_version(&msw->mvip);

	ret = v4l2_async_register_subdev(subdev);
	if (ret < 0) {
		dev_err(&pdev->dev, "failed to register subdev\n");
		goto error;
	}

	return 0;

error:
	media_entity_cleanup(&subdev->entity);
error_resources:
	mvip_cleanup_resources(&msw->mvip);
	return ret;
}

static int msw_remove(struct platform_device *pdev)
{
	struct msw_device *msw = platform_get_drvdata(pdev);
	struct v4l2_subdev *subdev = &msw->mvip.subdev;

	v4l2_async_unregister_subdev(subdev);
	media_entity_cleanup(&subdev->entity);
	mvip_cleanup_resources(&msw->mvip);

	return 0;
}

static const struct of_device_id msw_of_id_table[] = {
	{ .compatible = "mrlk,v-switch-1.0" },
	{ }
};
MODULE_DEVICE_TABLE(of, msw_of_id_table);

static struct platform_driver msw_driver = {
	.driver = {
		.name = "morlek-switch",
		.of_match_table = msw_of_id_table,
	},
	.probe = msw_probe,
	.remove = msw_remove,
};

module_platform_driver(msw_driver);

MODULE_DESCRIPTION("Morlek Video Switch Driver");
MODULE_LICENSE("GPL v2");
