/*
 * Kernel integer and list types on top of the uapi <linux/types.h> (which
 * the C library also includes, so this extends it rather than replacing it).
 */
#ifndef _HK_LINUX_TYPES_H
#define _HK_LINUX_TYPES_H

#include_next <linux/types.h>
#include <stddef.h>
#include <linux/compiler.h>

typedef __u8 u8;
typedef __s8 s8;
typedef __u16 u16;
typedef __s16 s16;
typedef __u32 u32;
typedef __s32 s32;
typedef __u64 u64;
typedef __s64 s64;

#ifndef __cplusplus
typedef _Bool bool;
enum { false = 0, true = 1 };
#endif

typedef u64 phys_addr_t;
typedef phys_addr_t resource_size_t;
typedef u64 dma_addr_t;
typedef unsigned int gfp_t;
typedef unsigned long kernel_ulong_t;
typedef unsigned long uintptr_t;
typedef long intptr_t;
typedef long ssize_t;

typedef struct {
	int counter;
} atomic_t;

struct list_head {
	struct list_head *next, *prev;
};

#endif
