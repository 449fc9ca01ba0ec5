/*
 * The file handle of a V4L2 device node (5.10's
 * drivers/media/v4l2-core/v4l2-fh.c): its subscriptions, the events
 * waiting to be dequeued and the wait queue a blocking dequeue sleeps on.
 */
#ifndef _HK_MEDIA_V4L2_FH_H
#define _HK_MEDIA_V4L2_FH_H

#include <linux/compiler.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/wait.h>
#include <linux/videodev2.h>

struct video_device;
struct v4l2_ctrl_handler;

struct v4l2_fh {
	struct list_head list;
	struct video_device *vdev;
	struct v4l2_ctrl_handler *ctrl_handler;
	enum v4l2_priority prio;
	wait_queue_head_t wait;
	struct mutex subscribe_lock;
	struct list_head subscribed;
	struct list_head available;
	unsigned int navailable;
	u32 sequence;
};

HK_EXTERN_C_BEGIN
void v4l2_fh_init(struct v4l2_fh *fh, struct video_device *vdev);
void v4l2_fh_add(struct v4l2_fh *fh);
void v4l2_fh_del(struct v4l2_fh *fh);
void v4l2_fh_exit(struct v4l2_fh *fh);
HK_EXTERN_C_END

#endif
