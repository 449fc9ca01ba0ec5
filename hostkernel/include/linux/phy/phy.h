/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: the generic PHY framework (5.10 drivers/phy/phy-core.c).
 *
 * Consumers get a PHY by name from their node's "phys"/"phy-names"
 * (phy_get, devm_phy_get, of_phy_get): -ENODEV when the tree names no such
 * PHY, -EPROBE_DEFER while no provider has registered for the phandle's
 * node. Providers create PHYs (phy_create) and register an of_xlate
 * (of_phy_provider_register). init/exit and power_on/power_off are counted
 * as the kernel counts them, every operation runs under the PHY's mutex,
 * and every call is recorded with its result, phy_configure's option
 * record byte for byte (hk/phy.h).
 *
 * Not modelled: runtime PM of the PHY device (no provider here enables it,
 * so phy-core's pm calls are the -ENOTSUPP no-ops), the "phy" supply,
 * the non-DT lookup table and the PHY class in sysfs.
 */
#ifndef _HK_LINUX_PHY_H
#define _HK_LINUX_PHY_H

#include <linux/compiler.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/phy/phy-dp.h>
#include <linux/phy/phy-mipi-dphy.h>

struct phy;
struct regulator;

enum phy_mode {
	PHY_MODE_INVALID,
	PHY_MODE_USB_HOST,
	PHY_MODE_USB_HOST_LS,
	PHY_MODE_USB_HOST_FS,
	PHY_MODE_USB_HOST_HS,
	PHY_MODE_USB_HOST_SS,
	PHY_MODE_USB_DEVICE,
	PHY_MODE_USB_DEVICE_LS,
	PHY_MODE_USB_DEVICE_FS,
	PHY_MODE_USB_DEVICE_HS,
	PHY_MODE_USB_DEVICE_SS,
	PHY_MODE_USB_OTG,
	PHY_MODE_UFS_HS_A,
	PHY_MODE_UFS_HS_B,
	PHY_MODE_PCIE,
	PHY_MODE_ETHERNET,
	PHY_MODE_MIPI_DPHY,
	PHY_MODE_SATA,
	PHY_MODE_LVDS,
	PHY_MODE_DP
};

union phy_configure_opts {
	struct phy_configure_opts_mipi_dphy mipi_dphy;
	struct phy_configure_opts_dp dp;
};

struct phy_ops {
	int (*init)(struct phy *phy);
	int (*exit)(struct phy *phy);
	int (*power_on)(struct phy *phy);
	int (*power_off)(struct phy *phy);
	int (*set_mode)(struct phy *phy, enum phy_mode mode, int submode);
	int (*configure)(struct phy *phy, union phy_configure_opts *opts);
	int (*validate)(struct phy *phy, enum phy_mode mode, int submode,
			union phy_configure_opts *opts);
	int (*reset)(struct phy *phy);
	int (*calibrate)(struct phy *phy);
	void (*release)(struct phy *phy);
	struct module *owner;
};

struct phy_attrs {
	u32 bus_width;
	u32 max_link_rate;
	enum phy_mode mode;
};

struct phy {
	struct device dev;
	int id;
	const struct phy_ops *ops;
	struct mutex mutex;
	int init_count;
	int power_count;
	struct phy_attrs attrs;
	struct regulator *pwr;
};

struct phy_provider {
	struct device *dev;
	struct device_node *children;
	struct module *owner;
	struct list_head list;
	struct phy *(*of_xlate)(struct device *dev,
				struct of_phandle_args *args);
};

#define to_phy(a) (container_of((a), struct phy, dev))

#define of_phy_provider_register(dev, xlate) \
	__of_phy_provider_register((dev), NULL, THIS_MODULE, (xlate))
#define devm_of_phy_provider_register(dev, xlate) \
	__devm_of_phy_provider_register((dev), NULL, THIS_MODULE, (xlate))
#define of_phy_provider_register_full(dev, children, xlate) \
	__of_phy_provider_register(dev, children, THIS_MODULE, xlate)
#define devm_of_phy_provider_register_full(dev, children, xlate) \
	__devm_of_phy_provider_register(dev, children, THIS_MODULE, xlate)

static inline void phy_set_drvdata(struct phy *phy, void *data)
{
	dev_set_drvdata(&phy->dev, data);
}

static inline void *phy_get_drvdata(struct phy *phy)
{
	return dev_get_drvdata(&phy->dev);
}

HK_EXTERN_C_BEGIN
int phy_init(struct phy *phy);
int phy_exit(struct phy *phy);
int phy_power_on(struct phy *phy);
int phy_power_off(struct phy *phy);
/* The PHY device's runtime PM, -ENOTSUPP when it has none. */
int phy_pm_runtime_get_sync(struct phy *phy);
int phy_pm_runtime_put(struct phy *phy);
int phy_pm_runtime_put_sync(struct phy *phy);
int phy_set_mode_ext(struct phy *phy, enum phy_mode mode, int submode);
int phy_configure(struct phy *phy, union phy_configure_opts *opts);
int phy_validate(struct phy *phy, enum phy_mode mode, int submode,
		 union phy_configure_opts *opts);
int phy_reset(struct phy *phy);
int phy_calibrate(struct phy *phy);

struct phy *phy_get(struct device *dev, const char *string);
struct phy *phy_optional_get(struct device *dev, const char *string);
struct phy *devm_phy_get(struct device *dev, const char *string);
struct phy *devm_phy_optional_get(struct device *dev, const char *string);
struct phy *devm_of_phy_get(struct device *dev, struct device_node *np,
			    const char *con_id);
struct phy *devm_of_phy_get_by_index(struct device *dev,
				     struct device_node *np, int index);
struct phy *of_phy_get(struct device_node *np, const char *con_id);
void of_phy_put(struct phy *phy);
void phy_put(struct device *dev, struct phy *phy);
void devm_phy_put(struct device *dev, struct phy *phy);
struct phy *of_phy_simple_xlate(struct device *dev,
				struct of_phandle_args *args);

struct phy *phy_create(struct device *dev, struct device_node *node,
		       const struct phy_ops *ops);
struct phy *devm_phy_create(struct device *dev, struct device_node *node,
			    const struct phy_ops *ops);
void phy_destroy(struct phy *phy);
struct phy_provider *__of_phy_provider_register(struct device *dev,
	struct device_node *children, struct module *owner,
	struct phy *(*of_xlate)(struct device *dev,
				struct of_phandle_args *args));
struct phy_provider *__devm_of_phy_provider_register(struct device *dev,
	struct device_node *children, struct module *owner,
	struct phy *(*of_xlate)(struct device *dev,
				struct of_phandle_args *args));
void of_phy_provider_unregister(struct phy_provider *phy_provider);
HK_EXTERN_C_END

#define phy_set_mode(phy, mode) phy_set_mode_ext(phy, mode, 0)

static inline enum phy_mode phy_get_mode(struct phy *phy)
{
	return phy->attrs.mode;
}

static inline int phy_get_bus_width(struct phy *phy)
{
	return phy->attrs.bus_width;
}

static inline void phy_set_bus_width(struct phy *phy, int bus_width)
{
	phy->attrs.bus_width = bus_width;
}

#endif
