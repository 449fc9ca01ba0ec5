/*
 * Declares the lookup from a tree node to its platform device.
 */
#ifndef _HK_LINUX_OF_PLATFORM_H
#define _HK_LINUX_OF_PLATFORM_H

#include <linux/of_device.h>

HK_EXTERN_C_BEGIN
struct platform_device *of_find_device_by_node(struct device_node *np);
HK_EXTERN_C_END

#endif
