/*
 * Module parameters: registered with the module at program start; a test
 * gives values when it loads the module (hk::Module), and every load starts
 * from the defaults the source gives.
 */
#ifndef _HK_LINUX_MODULEPARAM_H
#define _HK_LINUX_MODULEPARAM_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/init.h>

struct module;

enum hk_param_type {
	HK_PARAM_INT,
	HK_PARAM_UINT,
	HK_PARAM_LONG,
	HK_PARAM_ULONG,
	HK_PARAM_BOOL,
	HK_PARAM_CHARP,
	HK_PARAM_SHORT,
	HK_PARAM_USHORT,
	HK_PARAM_BYTE,
};

HK_EXTERN_C_BEGIN
void hk_module_add_param(struct module *mod, const char *name,
			 enum hk_param_type type, void *arg, size_t size,
			 unsigned int perm);
HK_EXTERN_C_END

#define HK_PARAM_TYPE_int HK_PARAM_INT
#define HK_PARAM_TYPE_uint HK_PARAM_UINT
#define HK_PARAM_TYPE_long HK_PARAM_LONG
#define HK_PARAM_TYPE_ulong HK_PARAM_ULONG
#define HK_PARAM_TYPE_bool HK_PARAM_BOOL
#define HK_PARAM_TYPE_charp HK_PARAM_CHARP
#define HK_PARAM_TYPE_short HK_PARAM_SHORT
#define HK_PARAM_TYPE_ushort HK_PARAM_USHORT
#define HK_PARAM_TYPE_byte HK_PARAM_BYTE

#ifdef HK_MODNAME_ID
#define module_param_named(name, value, type, perm) \
	static void __attribute__((constructor)) \
	__PASTE(__hk_param_reg_, name)(void) \
	{ \
		hk_module_add_param(THIS_MODULE, #name, HK_PARAM_TYPE_##type, \
				    &(value), sizeof(value), (perm)); \
	}
#else
#define module_param_named(name, value, type, perm)
#endif
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define MODULE_PARM_DESC(parm, desc) HK_MODULE_INFO("parm", #parm ":" desc)

#endif
#include <linux/module.h>
