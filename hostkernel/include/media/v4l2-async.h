/*
 * Asynchronous sub-device registration: a driver offers its sub-device and
 * the pipeline driver binds it into its media graph (in tests: hk::Media).
 * Registration may be made to fail ("async_register").
 */
#ifndef _HK_MEDIA_V4L2_ASYNC_H
#define _HK_MEDIA_V4L2_ASYNC_H

#include <linux/compiler.h>

struct v4l2_subdev;

HK_EXTERN_C_BEGIN
int v4l2_async_register_subdev(struct v4l2_subdev *sd);
int __must_check v4l2_async_register_subdev_sensor_common(struct v4l2_subdev *sd);
void v4l2_async_unregister_subdev(struct v4l2_subdev *sd);
HK_EXTERN_C_END

#endif
