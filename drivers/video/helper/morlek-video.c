// SPDX-License-Identifier: GPL-2.0
/*
 * morlek-video: register mapping, video formats, format enumeration and
 * system sleep shared by the FPGA video-block drivers.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/string.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"

// Gives the video-block drivers a common base: looking up formats by code or device-tree name,
// claiming and mapping registers, saving the control register over system sleep, and enumerating
// pad formats. A driver embeds a struct mvip_device, sets its dev and calls mvip_init_resources()
// before anything that touches a register; mvip_cleanup_resources() undoes that call. The
// enumeration functions keep no state of their own but ask the driver's get_fmt operation, so they
// report what the driver itself would.
static const struct mvip_video_format mvip_video_formats[] = {
	{ "rbg888", MEDIA_BUS_FMT_RBG888_1X24, 8, 24 },
	{ "rgb888", MEDIA_BUS_FMT_RGB888_1X24, 8, 24 },
	{ "vuy888", MEDIA_BUS_FMT_VUY8_1X24, 8, 24 },
	{ "uyvy8", MEDIA_BUS_FMT_UYVY8_1X16, 8, 16 },
	{ "uyvy10", MEDIA_BUS_FMT_UYVY10_1X20, 10, 20 },
	{ "uyvy12", MEDIA_BUS_FMT_UYVY12_1X24, 12, 24 },
	{ "uyyvyy8", MEDIA_BUS_FMT_UYYVYY8_0_5X24, 8, 12 },
	{ "y8", MEDIA_BUS_FMT_Y8_1X8, 8, 8 },
	{ "y10", MEDIA_BUS_FMT_Y10_1X10, 10, 10 },
	{ "rggb8", MEDIA_BUS_FMT_SRGGB8_1X8, 8, 8 },
	{ "grbg8", MEDIA_BUS_FMT_SGRBG8_1X8, 8, 8 },
	{ "gbrg8", MEDIA_BUS_FMT_SGBRG8_1X8, 8, 8 },
	{ "bggr8", MEDIA_BUS_FMT_SBGGR8_1X8, 8, 8 },
	{ "rggb10", MEDIA_BUS_FMT_SRGGB10_1X10, 10, 10 },
	{ "grbg10", MEDIA_BUS_FMT_SGRBG10_1X10, 10, 10 },
	{ "gbrg10", MEDIA_BUS_FMT_SGBRG10_1X10, 10, 10 },
	{ "bggr10", MEDIA_BUS_FMT_SBGGR10_1X10, 10, 10 },
};

// Returns an error pointer, not NULL, for an unknown code, so callers have to test with IS_ERR().
// The table holds 8 and 10 bit Bayer codes only; SRGGB12, for example, gives -EINVAL.
const struct mvip_video_format *mvip_get_format_by_code(unsigned int code)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(mvip_video_formats); i++)
		if (mvip_video_formats[i].code == code)
			return &mvip_video_formats[i];

	return ERR_PTR(-EINVAL);
}
EXPORT_SYMBOL_GPL(mvip_get_format_by_code);

const struct mvip_video_format *mvip_of_get_format(struct device_node *node)
{
	const char *name;
	unsigned int i;
	int ret;

	// A missing property and an unknown name both end as -EINVAL, so callers cannot tell them
	// apart. The name must match exactly, including case.
	ret = of_property_read_string(node, "mrlk,video-format", &name);
	if (ret < 0)
		return ERR_PTR(-EINVAL);

	for (i = 0; i < ARRAY_SIZE(mvip_video_formats); i++)
		if (!strcmp(mvip_video_formats[i].name, name))
			return &mvip_video_formats[i];

	return ERR_PTR(-EINVAL);
}
EXPORT_SYMBOL_GPL(mvip_of_get_format);

// Fills formats[] by port number, not by the order of the nodes. The caller must pass at least
// num_ports entries, all NULL, because an entry still NULL at the end is how a missing port is
// found. If two nodes carry the same number, the later one wins.
int mvip_of_get_port_formats(struct device *dev,
			     const struct mvip_video_format **formats,
			     unsigned int num_ports)
{
	struct device_node *node = dev->of_node;
	struct device_node *ports;
	struct device_node *port;
	unsigned int i;
	u32 port_id;
	int ret;

	ports = of_get_child_by_name(node, "ports");
	// The extra reference makes the device node stand in for a missing "ports" node, so the same
	// of_node_put() fits both cases.
	if (!ports)
		ports = of_node_get(node);

	for_each_child_of_node(ports, port) {
		const struct mvip_video_format *vip_format;

		if (!port->name || of_node_cmp(port->name, "port"))
			continue;

		vip_format = mvip_of_get_format(port);
		if (IS_ERR(vip_format)) {
			dev_err(dev, "invalid format in DT");
			ret = PTR_ERR(vip_format);
			goto err_put;
		}

		ret = of_property_read_u32(port, "reg", &port_id);
		if (ret < 0) {
			dev_err(dev, "no reg in DT");
			goto err_put;
		}

		// Checked before the array is written: with two ports, numbers 0 and 1 are valid and 2
		// would land past the end.
		if (port_id >= num_ports) {
			dev_err(dev, "invalid reg in DT");
			ret = -EINVAL;
			goto err_put;
		}

		formats[port_id] = vip_format;
	}

	of_node_put(ports);

	/* Every pad takes its code from the tree: each port must be there. */
	for (i = 0; i < num_ports; i++) {
		if (!formats[i]) {
			dev_err(dev, "missing port %u in DT", i);
			return -EINVAL;
		}
	}

	return 0;

// The loop was left early and still holds a reference on the current port, which is dropped
// together with the one on "ports".
err_put:
	of_node_put(port);
	of_node_put(ports);
	return ret;
}
EXPORT_SYMBOL_GPL(mvip_of_get_port_formats);

void mvip_init_formats(struct mvip_device *mvip,
		       const struct mvip_video_format **vip_formats,
		       struct v4l2_mbus_framefmt *defaults,
		       struct v4l2_mbus_framefmt *formats,
		       unsigned int num_pads)
{
	struct v4l2_mbus_framefmt *format;
	unsigned int i;
	u32 size;

	// The default size is whatever the block reports at this moment, so the registers must already
	// be mapped. One register carries both dimensions and is read once for all pads.
	size = mvip_read(mvip, MVIP_ACTIVE_SIZE);

	for (i = 0; i < num_pads; i++) {
		format = &defaults[i];
		memset(format, 0, sizeof(*format));
		format->code = vip_formats[i]->code;
		format->field = V4L2_FIELD_NONE;
		format->colorspace = V4L2_COLORSPACE_SRGB;
		format->width = size & MVIP_ACTIVE_HSIZE_MASK;
		format->height = (size & MVIP_ACTIVE_VSIZE_MASK) >>
				 MVIP_ACTIVE_VSIZE_SHIFT;

		// The active formats start as copies of the defaults and can then change without affecting
		// them.
		formats[i] = *format;
	}
}
EXPORT_SYMBOL_GPL(mvip_init_formats);

void mvip_set_format_size(struct v4l2_mbus_framefmt *format,
			  const struct v4l2_subdev_format *fmt)
{
	// Only the size is written; the code and the other fields of the stored format stay as they
	// were. Clamping is unsigned, so very large requests end at the maximum.
	format->width = clamp_t(unsigned int, fmt->format.width,
				MVIP_MIN_WIDTH, MVIP_MAX_WIDTH);
	format->height = clamp_t(unsigned int, fmt->format.height,
				 MVIP_MIN_HEIGHT, MVIP_MAX_HEIGHT);
}
EXPORT_SYMBOL_GPL(mvip_set_format_size);

void mvip_clr_or_set(struct mvip_device *mvip, u32 addr, u32 mask, bool set)
{
	if (set)
		mvip_set(mvip, addr, mask);
	else
		mvip_clr(mvip, addr, mask);
}
EXPORT_SYMBOL_GPL(mvip_clr_or_set);

int mvip_pm_suspend(struct mvip_device *mvip)
{
	// The value is saved before the enable bit is cleared, since mvip_pm_resume() builds its write
	// from it.
	mvip->saved_ctrl = mvip_read(mvip, MVIP_CTRL_CONTROL);
	mvip_write(mvip, MVIP_CTRL_CONTROL,
		   mvip->saved_ctrl & ~MVIP_CTRL_CONTROL_SW_ENABLE);
	return 0;
}
EXPORT_SYMBOL_GPL(mvip_pm_suspend);

int mvip_pm_resume(struct mvip_device *mvip)
{
	mvip_write(mvip, MVIP_CTRL_CONTROL,
		   mvip->saved_ctrl | MVIP_CTRL_CONTROL_SW_ENABLE);
	return 0;
}
EXPORT_SYMBOL_GPL(mvip_pm_resume);

int mvip_init_resources(struct mvip_device *mvip)
{
	struct platform_device *pdev = to_platform_device(mvip->dev);
	struct resource *res;

	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(mvip->dev, "no register window\n");
		return -ENODEV;
	}

	// Claiming the region before mapping it keeps two drivers from using the same registers; the
	// second one gets -EBUSY.
	if (!request_mem_region(res->start, resource_size(res),
				dev_name(mvip->dev))) {
		dev_err(mvip->dev, "registers %pR are in use\n", res);
		return -EBUSY;
	}

	mvip->iomem = ioremap(res->start, resource_size(res));
	if (!mvip->iomem) {
		dev_err(mvip->dev, "failed to map registers %pR\n", res);
		// The region was already claimed, so it is released here; after a failure the caller has
		// nothing to clean up.
		release_mem_region(res->start, resource_size(res));
		return -ENOMEM;
	}

	// Set last, because mvip_cleanup_resources() takes a non-NULL region as the sign that both the
	// claim and the mapping exist.
	mvip->region = res;
	return 0;
}
EXPORT_SYMBOL_GPL(mvip_init_resources);

void mvip_cleanup_resources(struct mvip_device *mvip)
{
	// Makes the call harmless when nothing was set up in a zeroed structure, and also when it is
	// repeated, as both pointers are cleared below.
	if (!mvip->region)
		return;

	iounmap(mvip->iomem);
	release_mem_region(mvip->region->start, resource_size(mvip->region));
	mvip->iomem = NULL;
	mvip->region = NULL;
}
EXPORT_SYMBOL_GPL(mvip_cleanup_resources);

/* The current format of a pad, as the driver itself reports it. */
static int mvip_pad_format(struct v4l2_subdev *subdev,
			   struct v4l2_subdev_pad_config *cfg,
			   unsigned int pad, u32 which,
			   struct v4l2_mbus_framefmt *format)
{
	struct v4l2_subdev_format fmt = {
		.which = which,
		.pad = pad,
	};
	int ret;

	// Going through the driver's own get_fmt covers try and active formats alike, and its
	// refusals, such as -EINVAL for an unknown selector, are passed on.
	ret = v4l2_subdev_call(subdev, pad, get_fmt, cfg, &fmt);
	if (ret < 0)
		return ret;

	*format = fmt.format;
	return 0;
}

int mvip_enum_mbus_code(struct v4l2_subdev *subdev,
			struct v4l2_subdev_pad_config *cfg,
			struct v4l2_subdev_mbus_code_enum *code)
{
	struct v4l2_mbus_framefmt format;
	int ret;

	// A pad lists a single code, the one it currently has, so any index above 0 ends the
	// enumeration.
	if (code->index)
		return -EINVAL;

	ret = mvip_pad_format(subdev, cfg, code->pad, code->which, &format);
	if (ret < 0)
		return ret;

	code->code = format.code;
	return 0;
}
EXPORT_SYMBOL_GPL(mvip_enum_mbus_code);

/*
 * A pad enumerates one size range, for its current code only: the pad's
 * format for a first entry with that code, an error otherwise.
 */
static int mvip_frame_size_format(struct v4l2_subdev *subdev,
				  struct v4l2_subdev_pad_config *cfg,
				  struct v4l2_subdev_frame_size_enum *fse,
				  struct v4l2_mbus_framefmt *format)
{
	int ret;

	if (fse->index)
		return -EINVAL;

	ret = mvip_pad_format(subdev, cfg, fse->pad, fse->which, format);
	if (ret < 0)
		return ret;

	// A size range is given for the current code only. If the pad holds SRGGB8, asking for SGRBG8
	// fails even though the driver might accept that code in a set call.
	if (fse->code != format->code)
		return -EINVAL;

	return 0;
}

int mvip_enum_frame_size(struct v4l2_subdev *subdev,
			 struct v4l2_subdev_pad_config *cfg,
			 struct v4l2_subdev_frame_size_enum *fse)
{
	struct v4l2_mbus_framefmt format;
	int ret;

	ret = mvip_frame_size_format(subdev, cfg, fse, &format);
	if (ret < 0)
		return ret;

	// A sink pad offers the helper's full range. Any other pad offers exactly its current size as
	// both minimum and maximum, for example 1280 to 1280 by 720 to 720.
	if (subdev->entity.pads &&
	    (subdev->entity.pads[fse->pad].flags & MEDIA_PAD_FL_SINK)) {
		fse->min_width = MVIP_MIN_WIDTH;
		fse->max_width = MVIP_MAX_WIDTH;
		fse->min_height = MVIP_MIN_HEIGHT;
		fse->max_height = MVIP_MAX_HEIGHT;
	} else {
		fse->min_width = format.width;
		fse->max_width = format.width;
		fse->min_height = format.height;
		fse->max_height = format.height;
	}

	return 0;
}
EXPORT_SYMBOL_GPL(mvip_enum_frame_size);

// Variant for drivers with bounds of their own. The same range applies to sink and source pads,
// and the limits are copied, so the caller's structure need not outlive the call.
int mvip_enum_frame_size_limits(struct v4l2_subdev *subdev,
				struct v4l2_subdev_pad_config *cfg,
				struct v4l2_subdev_frame_size_enum *fse,
				const struct mvip_frame_limits *limits)
{
	struct v4l2_mbus_framefmt format;
	int ret;

	ret = mvip_frame_size_format(subdev, cfg, fse, &format);
	if (ret < 0)
		return ret;

	fse->min_width = limits->min_width;
	fse->max_width = limits->max_width;
	fse->min_height = limits->min_height;
	fse->max_height = limits->max_height;
	return 0;
}
EXPORT_SYMBOL_GPL(mvip_enum_frame_size_limits);

MODULE_DESCRIPTION("Morlek Video IP Helper");
MODULE_LICENSE("GPL v2");
