/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: V4L2 helpers shared by drivers: sub-devices of I2C
 * clients and the nearest frame size of a table.
 */
#ifndef _HK_MEDIA_V4L2_COMMON_H
#define _HK_MEDIA_V4L2_COMMON_H

#include <linux/compiler.h>
#include <linux/kernel.h>
#include <linux/stddef.h>
#include <linux/types.h>

struct i2c_client;
struct v4l2_subdev;
struct v4l2_subdev_ops;

HK_EXTERN_C_BEGIN
/*
 * Makes @sd the sub-device of @client: its device, owner and name
 * ("<driver> <bus>-<address>"), the client as its private data and the
 * sub-device as the client's driver data.
 */
void v4l2_i2c_subdev_init(struct v4l2_subdev *sd, struct i2c_client *client,
			  const struct v4l2_subdev_ops *ops);

/*
 * The entry of @array (@array_size entries of @entry_size bytes) whose u32
 * width and height at the given offsets are nearest to @width x @height:
 * smallest sum of the absolute differences, the first of equals. NULL for
 * an empty array.
 */
const void *__v4l2_find_nearest_size(const void *array, size_t array_size,
				     size_t entry_size, size_t width_offset,
				     size_t height_offset, s32 width,
				     s32 height);
HK_EXTERN_C_END

#define v4l2_find_nearest_size(array, array_size, width_field, height_field, \
			       width, height) \
	((__typeof__(&(array)[0]))__v4l2_find_nearest_size( \
		(array), array_size, sizeof(*(array)), \
		offsetof(__typeof__(*(array)), width_field), \
		offsetof(__typeof__(*(array)), height_field), \
		width, height))

#endif /* _HK_MEDIA_V4L2_COMMON_H */
