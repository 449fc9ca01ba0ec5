/*
 * The driver model: buses, devices, drivers, binding, driver data and
 * device-managed resources. Binding follows the kernel: a driver's probe
 * runs when a device and a driver of one bus match; on a failed probe and
 * after remove, the device's managed resources are released in reverse
 * order of acquisition and its driver data is cleared.
 */
#ifndef _HK_LINUX_DEVICE_H
#define _HK_LINUX_DEVICE_H

#include <linux/bits.h>
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/gfp.h>
#include <linux/ioport.h>
#include <linux/mod_devicetable.h>
#include <linux/pm.h>
#include <linux/module.h>
#include <linux/device/class.h>

struct device;
struct device_driver;
struct device_node;
struct fwnode_handle;
struct device_private;
struct driver_private;

/* Reduced to the name, which dev_name() returns when a device has no init_name. */
struct kobject {
	const char *name;
};

/* The callbacks get the generic device and driver, so a bus with its own types has to find the
   enclosing structure first, as to_i2c_client() does for I2C. */
struct bus_type {
	const char *name;
	int (*match)(struct device *dev, struct device_driver *drv);
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	const struct dev_pm_ops *pm;
};

enum probe_type {
	/* Value 0, so a driver structure that leaves probe_type out gets this strategy. */
	PROBE_DEFAULT_STRATEGY,
	PROBE_PREFER_ASYNCHRONOUS,
	PROBE_FORCE_SYNCHRONOUS,
};

/* The bus-independent part of a driver. Bus drivers such as struct i2c_driver embed it by value;
   container_of() then leads from it back to the outer structure, which would not work through a
   pointer member. */
struct device_driver {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	enum probe_type probe_type;
	const struct of_device_id *of_match_table;
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	const struct dev_pm_ops *pm;
	struct driver_private *p;
};

struct device_dma_parameters {
	unsigned int max_segment_size;
	unsigned int min_align_mask;	/* 5.12 on; one layout for every build */
	unsigned long segment_boundary_mask;
};

/* Embedded by value in bus devices such as struct i2c_client, for the same container_of() reason
   as struct device_driver. */
struct device {
	struct kobject kobj;
	struct device *parent;
	struct device_private *p;
	const char *init_name;
	struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	/* A single slot behind dev_set_drvdata() and dev_get_drvdata(). i2c_set_clientdata() writes
	   the same slot, so the two replace each other's value. */
	void *driver_data;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	/* A pointer, unlike coherent_dma_mask below: the mask itself is stored elsewhere and must stay
	   valid as long as the device uses it. */
	u64 *dma_mask;
	u64 coherent_dma_mask;
	struct device_dma_parameters *dma_parms;
	struct dev_pm_info power;
	struct dev_pm_domain *pm_domain;
	/* As in the kernel, this runs when the last reference is dropped, so the memory around the
	   device must not be freed before then. */
	void (*release)(struct device *dev);
};

/* init_name wins as long as it is set, even if kobj.name is set too. With neither set the result
   is NULL. */
static inline const char *dev_name(const struct device *dev)
{
	if (dev->init_name)
		return dev->init_name;
	return dev->kobj.name;
}

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

/* Hands out the stored pointer without taking a reference on the node. The device itself must not
   be NULL. */
static inline struct device_node *dev_of_node(struct device *dev)
{
	return dev->of_node;
}

HK_EXTERN_C_BEGIN
int dev_set_name(struct device *dev, const char *name, ...) __printf(2, 3);
/* As in the kernel, device_register() is device_initialize() followed by device_add(). Once
   initialized, a device is given up with put_device() and not by freeing it directly, even when
   adding it failed. */
void device_initialize(struct device *dev);
int device_add(struct device *dev);
int device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
bool device_is_bound(struct device *dev);
int device_attach(struct device *dev);
void device_release_driver(struct device *dev);

int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);

/* Device-managed resources. */
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp) __attribute__((__malloc__));
void devm_kfree(struct device *dev, const void *p);
char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp);
void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp);
char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...) __printf(3, 4);
/* Queues action(data) among the managed resources, so it runs in reverse order with them: an
   action added after an allocation runs before that allocation is freed and may still use it. */
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
/* Device links (5.10's include/linux/device.h): stateless links only. */
#define DL_FLAG_STATELESS		BIT(0)
#define DL_FLAG_AUTOREMOVE_CONSUMER	BIT(1)
#define DL_FLAG_PM_RUNTIME		BIT(2)
#define DL_FLAG_RPM_ACTIVE		BIT(3)
#define DL_FLAG_AUTOREMOVE_SUPPLIER	BIT(4)
#define DL_FLAG_AUTOPROBE_CONSUMER	BIT(5)
struct device_link;
struct device_link *device_link_add(struct device *consumer, struct device *supplier, u32 flags);
void device_link_del(struct device_link *link);
void device_link_remove(void *consumer, struct device *supplier);

/* An action is found by its function and data together, so both must equal what was added. As in
   the kernel, removing drops the action without running it, while devm_release_action() runs it at
   once. */
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);
void devm_release_action(struct device *dev, void (*action)(void *), void *data);

/* Messages with the device's name. */
void _dev_emerg(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_alert(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_crit(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_err(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_warn(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_notice(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_info(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void hk_dev_dbg(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_printk(const char *level, const struct device *dev, const char *fmt, ...) __printf(3, 4);
/* Returns err, so a probe can log and fail in a single return statement. As in the kernel,
   -EPROBE_DEFER is not logged as an error. */
int dev_err_probe(const struct device *dev, int err, const char *fmt, ...) __printf(3, 4);
HK_EXTERN_C_END

static inline int devm_add_action_or_reset(struct device *dev,
					   void (*action)(void *), void *data)
{
	int ret = devm_add_action(dev, action, data);

	/* With the action not recorded, nothing would undo the caller's step later, so it is undone
	   here. On an error the caller just returns; undoing the step itself as well would do it
	   twice. */
	if (ret)
		action(data);
	return ret;
}

static inline void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	/* Zeroing is only a flag to the common allocator: GFP_KERNEL (0xcc0) becomes 0xdc0. */
	return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}

static inline void *devm_kmalloc_array(struct device *dev, size_t n,
				       size_t size, gfp_t flags)
{
	size_t bytes;

	/* Without this check a wrapped product would give a buffer far too small. With a 64-bit
	   size_t, n = 2^61 and size = 16 multiply to 2^65, which wraps to 0. */
	if (__builtin_mul_overflow(n, size, &bytes))
		return NULL;
	return devm_kmalloc(dev, bytes, flags);
}

/* Goes through devm_kmalloc_array() and so keeps its overflow check, adding only the zeroing. */
static inline void *devm_kcalloc(struct device *dev, size_t n, size_t size,
				 gfp_t flags)
{
	return devm_kmalloc_array(dev, n, size, flags | __GFP_ZERO);
}

#ifndef dev_fmt
/* A source file can define its own dev_fmt before including this header to put a prefix on its
   messages. The prefix is joined to fmt as adjacent string literals, so fmt has to be a literal
   there. */
#define dev_fmt(fmt) fmt
#endif

/* The ## before __VA_ARGS__ drops the comma when a message has no arguments. */
#define dev_emerg(dev, fmt, ...) _dev_emerg(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_alert(dev, fmt, ...) _dev_alert(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) _dev_crit(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) _dev_err(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, dev_fmt(fmt), ##__VA_ARGS__)
/* Off by default, as with dynamic debug; hk::log() can keep them. */
#define dev_dbg(dev, fmt, ...) hk_dev_dbg(dev, dev_fmt(fmt), ##__VA_ARGS__)

/* The static state belongs to the place of the call, so all devices logging from that line share
   one budget, while another line has its own. The message arguments are not evaluated when the
   message is suppressed. The do/while makes the macro a single statement, usable in an unbraced
   if/else. */
#define dev_level_ratelimited(dev_level, dev, fmt, ...) \
do { \
	static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL, \
				      DEFAULT_RATELIMIT_BURST); \
	if (__ratelimit(&_rs)) \
		dev_level(dev, fmt, ##__VA_ARGS__); \
} while (0)

#define dev_emerg_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_emerg, dev, fmt, ##__VA_ARGS__)
#define dev_alert_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_alert, dev, fmt, ##__VA_ARGS__)
#define dev_crit_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_crit, dev, fmt, ##__VA_ARGS__)
#define dev_err_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_err, dev, fmt, ##__VA_ARGS__)
#define dev_warn_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_warn, dev, fmt, ##__VA_ARGS__)
#define dev_notice_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_notice, dev, fmt, ##__VA_ARGS__)
#define dev_info_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_info, dev, fmt, ##__VA_ARGS__)
/* The budget is charged before hk_dev_dbg() is reached, whether or not the debug message is kept. */
#define dev_dbg_ratelimited(dev, fmt, ...) \
	dev_level_ratelimited(dev_dbg, dev, fmt, ##__VA_ARGS__)

/* A module whose init and exit only register and unregister one driver. */
#define module_driver(__driver, __register, __unregister, ...) \
static int __init __driver##_init(void) \
{ \
	return __register(&(__driver), ##__VA_ARGS__); \
} \
module_init(__driver##_init); \
static void __exit __driver##_exit(void) \
{ \
	__unregister(&(__driver), ##__VA_ARGS__); \
} \
module_exit(__driver##_exit);

#endif
