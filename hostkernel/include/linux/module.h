/*
 * Modules on the host. Each host module (morlek_host_module in CMake) is
 * compiled with HK_MODNAME_ID set to its name, which gives it its own
 * struct module; module_init/module_exit and the MODULE_* metadata register
 * themselves with it at program start, and a test loads and unloads the
 * module through hk::Module. Several modules live in one test program.
 */
#ifndef _HK_LINUX_MODULE_H
#define _HK_LINUX_MODULE_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/init.h>
#include <linux/export.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/version.h>

struct hk_module_state;

struct module {
	const char *name;
	struct hk_module_state *hk;
};

HK_EXTERN_C_BEGIN
void hk_module_set_init(struct module *mod, initcall_t fn);
void hk_module_set_exit(struct module *mod, exitcall_t fn);
void hk_module_add_info(struct module *mod, const char *tag, const char *value);
bool try_module_get(struct module *mod);
void module_put(struct module *mod);
HK_EXTERN_C_END

#define __module_get(mod) ((void)try_module_get(mod))

#ifdef HK_MODNAME_ID
#define HK_THIS_MODULE_SYM __PASTE(__hk_module_, HK_MODNAME_ID)
/* One record per module, shared by all of its files. */
struct module __weak HK_THIS_MODULE_SYM = { .name = KBUILD_MODNAME };
#define THIS_MODULE (&HK_THIS_MODULE_SYM)

#define module_init(initfn) \
	static inline initcall_t __maybe_unused __inittest(void) \
	{ return initfn; } \
	static void __attribute__((constructor)) __hk_module_init_reg(void) \
	{ hk_module_set_init(THIS_MODULE, initfn); }

#define module_exit(exitfn) \
	static inline exitcall_t __maybe_unused __exittest(void) \
	{ return exitfn; } \
	static void __attribute__((constructor)) __hk_module_exit_reg(void) \
	{ hk_module_set_exit(THIS_MODULE, exitfn); }

#define HK_MODULE_INFO(tag, info) \
	static void __attribute__((constructor)) \
	__PASTE(__hk_modinfo_, __COUNTER__)(void) \
	{ hk_module_add_info(THIS_MODULE, tag, info); }
#else
#define THIS_MODULE ((struct module *)0)
#define module_init(initfn)
#define module_exit(exitfn)
#define HK_MODULE_INFO(tag, info)
#endif

#define MODULE_LICENSE(l) HK_MODULE_INFO("license", l)
#define MODULE_AUTHOR(a) HK_MODULE_INFO("author", a)
#define MODULE_DESCRIPTION(d) HK_MODULE_INFO("description", d)
#define MODULE_VERSION(v) HK_MODULE_INFO("version", v)
#define MODULE_ALIAS(a) HK_MODULE_INFO("alias", a)
#define MODULE_SOFTDEP(s) HK_MODULE_INFO("softdep", s)
#define MODULE_IMPORT_NS(ns) HK_MODULE_INFO("import_ns", __stringify(ns))
#define MODULE_DEVICE_TABLE(type, name) \
	static const void *const __maybe_unused \
	__PASTE(__hk_devtable_, __COUNTER__) = &(name)

#endif
