/* SPDX-License-Identifier: GPL-2.0 */
/*
 * morlek-video: what the FPGA video-block drivers share.
 *
 * Every block driver but the broadcaster embeds a struct mvip_device first
 * in its own record. The helper maps the block's registers, describes the
 * video formats the blocks carry, and answers the format enumerations of
 * all five drivers.
 *
 * Device tree: a port node names the format its stream carries with the
 * string property "mrlk,video-format", one of the names of the table
 * below:
 *
 *	name       media-bus code                     bits per component
 *	"rbg888"   MEDIA_BUS_FMT_RBG888_1X24  0x100e  8
 *	"rgb888"   MEDIA_BUS_FMT_RGB888_1X24  0x100a  8
 *	"vuy888"   MEDIA_BUS_FMT_VUY8_1X24    0x2024  8   (YUV 4:4:4)
 *	"uyvy8"    MEDIA_BUS_FMT_UYVY8_1X16   0x200f  8   (YUV 4:2:2)
 *	"uyvy10"   MEDIA_BUS_FMT_UYVY10_1X20  0x201a  10
 *	"uyvy12"   MEDIA_BUS_FMT_UYVY12_1X24  0x2020  12
 *	"uyyvyy8"  MEDIA_BUS_FMT_UYYVYY8_0_5X24 0x2026 8  (YUV 4:2:0)
 *	"y8"       MEDIA_BUS_FMT_Y8_1X8       0x2001  8
 *	"y10"      MEDIA_BUS_FMT_Y10_1X10     0x200a  10
 *	"rggb8"    MEDIA_BUS_FMT_SRGGB8_1X8   0x3014  8   (Bayer)
 *	"grbg8"    MEDIA_BUS_FMT_SGRBG8_1X8   0x3002  8
 *	"gbrg8"    MEDIA_BUS_FMT_SGBRG8_1X8   0x3013  8
 *	"bggr8"    MEDIA_BUS_FMT_SBGGR8_1X8   0x3001  8
 *	"rggb10"   MEDIA_BUS_FMT_SRGGB10_1X10 0x300f  10
 *	"grbg10"   MEDIA_BUS_FMT_SGRBG10_1X10 0x300a  10
 *	"gbrg10"   MEDIA_BUS_FMT_SGBRG10_1X10 0x300e  10
 *	"bggr10"   MEDIA_BUS_FMT_SBGGR10_1X10 0x3007  10
 *
 *	port@0 {
 *		reg = <0>;
 *		mrlk,video-format = "uyvy8";
 *		endpoint { remote-endpoint = <&upstream>; };
 *	};
 */
#ifndef MORLEK_VIDEO_H
#define MORLEK_VIDEO_H

#include <linux/bits.h>
#include <linux/device.h>
#include <linux/io.h>
#include <linux/types.h>
#include <media/v4l2-subdev.h>

struct device;
struct device_node;
struct resource;

/* Frame sizes mvip_set_format_size allows, in pixels. */
#define MVIP_MIN_WIDTH 32
#define MVIP_MAX_WIDTH 7680
#define MVIP_MIN_HEIGHT 32
#define MVIP_MAX_HEIGHT 7680

/* Registers the switch, chroma resampler and colour-filter array share. */
#define MVIP_CTRL_CONTROL 0x0000
#define MVIP_CTRL_VERSION 0x0010
#define MVIP_ACTIVE_SIZE 0x0020

#define MVIP_CTRL_CONTROL_SW_ENABLE BIT(0)
#define MVIP_CTRL_CONTROL_REG_UPDATE BIT(1)
#define MVIP_CTRL_CONTROL_SW_RESET BIT(31)

#define MVIP_ACTIVE_HSIZE_MASK 0x7ff
#define MVIP_ACTIVE_VSIZE_SHIFT 16
#define MVIP_ACTIVE_VSIZE_MASK (0x7ff << MVIP_ACTIVE_VSIZE_SHIFT)

/**
 * struct mvip_device - the part of a video block's record the helper knows
 * @subdev: the V4L2 sub-device (entity first: one address for all three)
 * @dev: the platform device's device, set before any mvip_ call
 * @iomem: the register window, mapped by mvip_init_resources
 * @region: the claimed register range; the helper's, drivers leave it alone
 * @saved_ctrl: the control register kept across suspend
 */
struct mvip_device {
	struct v4l2_subdev subdev;
	struct device *dev;
	void __iomem *iomem;
	struct resource *region;
	u32 saved_ctrl;
};

/**
 * struct mvip_video_format - a video format the blocks carry
 * @name: its name in the device tree ("mrlk,video-format")
 * @code: media-bus code
 * @bpc: bits per colour component
 * @bpp: bits per pixel on the stream
 */
struct mvip_video_format {
	const char *name;
	u32 code;
	unsigned int bpc;
	unsigned int bpp;
};

/*
 * Maps the block's registers: the device's first memory resource is claimed
 * and mapped into @iomem. 0 or a negative errno; nothing is held on error.
 * Undone by mvip_cleanup_resources.
 */
int mvip_init_resources(struct mvip_device *mvip);
void mvip_cleanup_resources(struct mvip_device *mvip);

/* The format a "port" node names, or ERR_PTR(-EINVAL). */
const struct mvip_video_format *mvip_of_get_format(struct device_node *node);
/*
 * The formats of a block's ports: each "port" child of the device's "ports"
 * node (or of the device node itself when it has none) fills
 * @formats[reg] with the format it names; reg must be below @num_ports and
 * every one of the @num_ports ports must be there. Entries the tree does
 * not name are left as they were, so @formats starts out zeroed. 0 or a
 * negative errno, the reason logged on @dev: "invalid format in DT", "no
 * reg in DT", "invalid reg in DT" or "missing port %u in DT".
 */
int mvip_of_get_port_formats(struct device *dev,
			     const struct mvip_video_format **formats,
			     unsigned int num_ports);
/*
 * The formats of @num_pads pads at probe: each has the code of its
 * @vip_formats entry and the frame size of the block's active-size
 * register (one read), progressive, sRGB, everything else zero. Written to
 * @defaults and @formats alike.
 */
void mvip_init_formats(struct mvip_device *mvip,
		       const struct mvip_video_format **vip_formats,
		       struct v4l2_mbus_framefmt *defaults,
		       struct v4l2_mbus_framefmt *formats,
		       unsigned int num_pads);
/* The table entry of a media-bus code, or ERR_PTR(-EINVAL). */
const struct mvip_video_format *mvip_get_format_by_code(unsigned int code);

/*
 * The stored pad format takes the request's width and height, each limited
 * to MVIP_MIN_..MVIP_MAX_; nothing else changes.
 */
void mvip_set_format_size(struct v4l2_mbus_framefmt *format,
			  const struct v4l2_subdev_format *fmt);

/* Sets (@set true) or clears the @mask bits of register @addr. */
void mvip_clr_or_set(struct mvip_device *mvip, u32 addr, u32 mask, bool set);

/*
 * System sleep of a block that bit 0 of its control register runs (the
 * chroma resampler and the colour-filter array). Suspend keeps the control
 * register in @saved_ctrl and writes it back with bit 0 cleared; resume
 * writes the kept word with bit 0 set, so the block runs again after the
 * sleep. Both return 0; one pair serves suspend/resume, freeze/thaw and
 * poweroff/restore.
 */
int mvip_pm_suspend(struct mvip_device *mvip);
int mvip_pm_resume(struct mvip_device *mvip);

/*
 * Pad operations for every block. A pad has one media-bus code, the one of
 * its current format: the try format of the file handle's pad
 * configuration (TRY) or the driver's active format (ACTIVE), both asked
 * through the driver's own get_fmt, so a source that follows its sink (or,
 * in the switch, its routed input) answers with that format. Frame sizes:
 * a sink pad takes MVIP_MIN_..MVIP_MAX_; a source pad has the one size of
 * its current format. Index 0 only; another code than the pad's: -EINVAL.
 */
int mvip_enum_mbus_code(struct v4l2_subdev *subdev,
			struct v4l2_subdev_pad_config *cfg,
			struct v4l2_subdev_mbus_code_enum *code);
int mvip_enum_frame_size(struct v4l2_subdev *subdev,
			 struct v4l2_subdev_pad_config *cfg,
			 struct v4l2_subdev_frame_size_enum *fse);

/**
 * struct mvip_frame_limits - the frame sizes a pad's set-format keeps
 * @min_width: smallest width
 * @max_width: largest width
 * @min_height: smallest height
 * @max_height: largest height
 */
struct mvip_frame_limits {
	u32 min_width;
	u32 max_width;
	u32 min_height;
	u32 max_height;
};

/*
 * The frame-size enumeration of a block whose every pad can be set on its
 * own, with the block's own limits: as mvip_enum_frame_size (index 0, the
 * pad's code), but every pad offers @limits, so that the enumeration
 * offers exactly what the block's set-format keeps. A block calls it from
 * its enum_frame_size operation.
 */
int mvip_enum_frame_size_limits(struct v4l2_subdev *subdev,
				struct v4l2_subdev_pad_config *cfg,
				struct v4l2_subdev_frame_size_enum *fse,
				const struct mvip_frame_limits *limits);

static inline u32 mvip_read(struct mvip_device *mvip, u32 addr)
{
	return ioread32((u8 __iomem *)mvip->iomem + addr);
}

static inline void mvip_write(struct mvip_device *mvip, u32 addr, u32 value)
{
	iowrite32(value, (u8 __iomem *)mvip->iomem + addr);
}

static inline void mvip_clr(struct mvip_device *mvip, u32 addr, u32 clr)
{
	mvip_write(mvip, addr, mvip_read(mvip, addr) & ~clr);
}

static inline void mvip_set(struct mvip_device *mvip, u32 addr, u32 set)
{
	mvip_write(mvip, addr, mvip_read(mvip, addr) | set);
}

/* Logs the block's version register: "device found, version 1.020". */
static inline void mvip_print_version(struct mvip_device *mvip)
{
	u32 version = mvip_read(mvip, MVIP_CTRL_VERSION);

	dev_info(mvip->dev, "device found, version %u.%02x%x\n",
		 (version >> 24) & 0xff, (version >> 16) & 0xff,
		 (version >> 12) & 0xf);
}

#endif
