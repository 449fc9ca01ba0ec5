/* The V4L2 device that sub-devices register with. */
#ifndef _HK_MEDIA_V4L2_DEVICE_H
#define _HK_MEDIA_V4L2_DEVICE_H

#include <linux/compiler.h>
#include <linux/ioctl.h>
#include <linux/list.h>
#include <media/media-device.h>

struct device;
struct v4l2_subdev;
struct v4l2_ctrl_handler;

#define V4L2_DEVICE_NAME_SIZE (20 + 16)

struct v4l2_device {
	struct device *dev;
	struct media_device *mdev;
	struct list_head subdevs;
	char name[V4L2_DEVICE_NAME_SIZE];
	void (*notify)(struct v4l2_subdev *sd, unsigned int notification,
		       void *arg);
	struct v4l2_ctrl_handler *ctrl_handler;
};

/* What a sub-device tells its V4L2 device's notify hook. */
#define V4L2_DEVICE_NOTIFY_EVENT _IO('v', 2)

HK_EXTERN_C_BEGIN
int __must_check v4l2_device_register(struct device *dev,
				      struct v4l2_device *v4l2_dev);
void v4l2_device_unregister(struct v4l2_device *v4l2_dev);
int __must_check v4l2_device_register_subdev(struct v4l2_device *v4l2_dev,
					     struct v4l2_subdev *sd);
void v4l2_device_unregister_subdev(struct v4l2_subdev *sd);
HK_EXTERN_C_END

/* 5.10's v4l2_subdev_notify(): the V4L2 device's notify hook, if any. */
#define v4l2_subdev_notify(sd, notification, arg)				\
	do {									\
		struct v4l2_subdev *__hk_sd = (sd);				\
		if (__hk_sd && __hk_sd->v4l2_dev && __hk_sd->v4l2_dev->notify)	\
			__hk_sd->v4l2_dev->notify(__hk_sd, notification, arg);	\
	} while (0)

#endif
