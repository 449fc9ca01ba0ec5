/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: regulator consumers. A supply "NAME" of a device is
 * the device-tree property "NAME-supply"; without it the consumer gets a
 * dummy regulator, as the kernel does. Enables and disables are recorded
 * in order (hk/power.h).
 */
#ifndef _HK_LINUX_REGULATOR_CONSUMER_H
#define _HK_LINUX_REGULATOR_CONSUMER_H

#include <linux/compiler.h>
#include <linux/types.h>

struct device;
struct regulator;

struct regulator_bulk_data {
	const char *supply;
	struct regulator *consumer;
	int ret;
};

HK_EXTERN_C_BEGIN
struct regulator *regulator_get(struct device *dev, const char *id);
struct regulator *devm_regulator_get(struct device *dev, const char *id);
struct regulator *devm_regulator_get_optional(struct device *dev,
					      const char *id);
void regulator_put(struct regulator *regulator);
int regulator_enable(struct regulator *regulator);
int regulator_disable(struct regulator *regulator);
int regulator_is_enabled(struct regulator *regulator);
int devm_regulator_bulk_get(struct device *dev, int num_consumers,
			    struct regulator_bulk_data *consumers);
int regulator_bulk_enable(int num_consumers,
			  struct regulator_bulk_data *consumers);
int regulator_bulk_disable(int num_consumers,
			   struct regulator_bulk_data *consumers);
HK_EXTERN_C_END

#endif /* _HK_LINUX_REGULATOR_CONSUMER_H */
