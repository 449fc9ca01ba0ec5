/*
 * Device classes and the device nodes created in them. class_create takes
 * the owning module up to 6.3 and only the name from 6.4 on, selected by
 * LINUX_VERSION_CODE.
 */
#ifndef _HK_LINUX_DEVICE_CLASS_H
#define _HK_LINUX_DEVICE_CLASS_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/version.h>
#include <sys/types.h>

struct device;
struct module;

/* C++ (the layer and its tests) cannot name the tag "class". */
#ifdef __cplusplus
#define HK_STRUCT_CLASS struct hk_class
#else
#define HK_STRUCT_CLASS struct class
#endif

HK_STRUCT_CLASS {
	const char *name;
	struct module *owner;
};

HK_EXTERN_C_BEGIN
/* Fault injection: "class_create". */
HK_STRUCT_CLASS *hk_class_create(struct module *owner, const char *name);
void class_destroy(HK_STRUCT_CLASS *cls);
/* Fault injection: "device_create". */
struct device *device_create(HK_STRUCT_CLASS *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
	__printf(5, 6);
void device_destroy(HK_STRUCT_CLASS *cls, dev_t devt);
HK_EXTERN_C_END

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
static inline HK_STRUCT_CLASS *class_create(const char *name)
{
	return hk_class_create(NULL, name);
}
#else
#define class_create(owner, name) hk_class_create((owner), (name))
#endif

#endif
