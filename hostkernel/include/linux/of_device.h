/*
 * Declares the lookups that start from a device, giving its matching table entry or that entry's
 * data.
 */
#ifndef _HK_LINUX_OF_DEVICE_H
#define _HK_LINUX_OF_DEVICE_H

#include <linux/of.h>
#include <linux/device.h>
#include <linux/platform_device.h>

HK_EXTERN_C_BEGIN
const struct of_device_id *of_match_device(const struct of_device_id *matches,
					   const struct device *dev);
const void *of_device_get_match_data(const struct device *dev);
HK_EXTERN_C_END

#endif
