/*
 * Video device nodes, as far as file handles and events need them: the
 * handles open on the node and the lock that guards their event lists.
 * The layer makes a node for a sub-device while a test has it open
 * (hk::SubdevFh).
 */
#ifndef _HK_MEDIA_V4L2_DEV_H
#define _HK_MEDIA_V4L2_DEV_H

#include <linux/compiler.h>
#include <linux/list.h>
#include <linux/spinlock.h>

struct v4l2_device;
struct v4l2_ctrl_handler;

#define V4L2_FL_REGISTERED	(0)
#define V4L2_FL_USES_V4L2_FH	(1)

struct video_device {
	char name[32];
	struct v4l2_device *v4l2_dev;
	struct v4l2_ctrl_handler *ctrl_handler;
	spinlock_t fh_lock;
	struct list_head fh_list;
	unsigned long flags;
};

#endif
