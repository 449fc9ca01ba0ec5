/* The file handle of a V4L2 device node. */
#ifndef _HK_MEDIA_V4L2_FH_H
#define _HK_MEDIA_V4L2_FH_H

#include <linux/compiler.h>
#include <linux/list.h>
#include <linux/videodev2.h>

struct video_device;
struct v4l2_ctrl_handler;

struct v4l2_fh {
	struct list_head list;
	struct video_device *vdev;
	struct v4l2_ctrl_handler *ctrl_handler;
	enum v4l2_priority prio;
	struct list_head subscribed;
	struct list_head available;
	unsigned int navailable;
	u32 sequence;
};

#endif
