/*
 * Gives a member's size without an object; sizeof evaluates nothing here.
 */
#ifndef _HK_LINUX_STDDEF_H
#define _HK_LINUX_STDDEF_H
#include_next <linux/stddef.h>
#include <stddef.h>
#include <linux/types.h>

#define sizeof_field(TYPE, MEMBER) sizeof((((TYPE *)0)->MEMBER))
#endif
