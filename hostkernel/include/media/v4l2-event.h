/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: V4L2 event subscriptions of a file handle. Events
 * themselves are not queued yet; subscriptions are kept so that a test can
 * see them (hk::event_subscribed).
 */
#ifndef _HK_MEDIA_V4L2_EVENT_H
#define _HK_MEDIA_V4L2_EVENT_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/videodev2.h>

struct v4l2_fh;
struct v4l2_subdev;
struct v4l2_subscribed_event_ops;

HK_EXTERN_C_BEGIN
int v4l2_event_subscribe(struct v4l2_fh *fh,
			 const struct v4l2_event_subscription *sub,
			 unsigned int elems,
			 const struct v4l2_subscribed_event_ops *ops);
int v4l2_event_unsubscribe(struct v4l2_fh *fh,
			   const struct v4l2_event_subscription *sub);
int v4l2_event_subdev_unsubscribe(struct v4l2_subdev *sd, struct v4l2_fh *fh,
				  struct v4l2_event_subscription *sub);
HK_EXTERN_C_END

#endif /* _HK_MEDIA_V4L2_EVENT_H */
