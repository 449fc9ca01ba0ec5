/* The platform bus: devices made from the device tree, matched by
 * compatible string (then by name). */
#ifndef _HK_LINUX_PLATFORM_DEVICE_H
#define _HK_LINUX_PLATFORM_DEVICE_H

#include <linux/device.h>
#include <linux/mod_devicetable.h>

struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u64 platform_dma_mask;
	struct device_dma_parameters dma_parms;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
	char *driver_override;
};

/* Steps back from the embedded dev to the structure around it, so x must point at the dev member
   of a platform_device; a struct device embedded in anything else would give a wild pointer. */
#define to_platform_device(x) container_of((x), struct platform_device, dev)

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, pm_message_t state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
};

#define to_platform_driver(drv) container_of((drv), struct platform_driver, driver)

HK_EXTERN_C_BEGIN
extern struct bus_type platform_bus_type;

/* The owner comes from the platform_driver_register macro, which expands THIS_MODULE in the caller
   and so names the calling module. */
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);

/* num counts only the resources of the given type, from 0: with memory, interrupt, memory in the
   array, memory number 1 is the third entry. */
struct resource *platform_get_resource(struct platform_device *dev,
				       unsigned int type, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev,
					      unsigned int type, const char *name);
void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev,
					     unsigned int index);
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_get_irq_optional(struct platform_device *dev, unsigned int num);
int platform_irq_count(struct platform_device *dev);

/* A device built by hand goes through alloc, add_resources, then add. If add fails, release it
   with platform_device_put, not kfree, since the embedded dev is reference counted. */
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev,
				  const struct resource *res, unsigned int num);
int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
HK_EXTERN_C_END

#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)

static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}

/* The pointer is kept in the embedded dev, so code holding only the struct device reads the same
   one with dev_get_drvdata. */
static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

/* Generates the module's init and exit functions, so a module can use it only once. */
#define module_platform_driver(__platform_driver) \
	module_driver(__platform_driver, platform_driver_register, \
		      platform_driver_unregister)

#endif
