/*
 * Declares the lookup from a node's address, chosen by index, to a resource.
 */
#ifndef _HK_LINUX_OF_ADDRESS_H
#define _HK_LINUX_OF_ADDRESS_H

#include <linux/of.h>
#include <linux/ioport.h>

HK_EXTERN_C_BEGIN
int of_address_to_resource(struct device_node *dev, int index,
			   struct resource *r);
HK_EXTERN_C_END

#endif
