/* Error values carried in pointers. */
#ifndef _HK_LINUX_ERR_H
#define _HK_LINUX_ERR_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/errno.h>

#define MAX_ERRNO 4095
/* The top 4095 unsigned values count as errors: -1 to -4095 match, while 0 and -4096 do not. */
#define IS_ERR_VALUE(x) unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)

static inline void *__must_check ERR_PTR(long error)
{
	return (void *)error;
}

static inline long __must_check PTR_ERR(const void *ptr)
{
	return (long)ptr;
}

static inline bool __must_check IS_ERR(const void *ptr)
{
	return IS_ERR_VALUE((unsigned long)ptr);
}

static inline bool __must_check IS_ERR_OR_NULL(const void *ptr)
{
	/* NULL needs its own test, since 0 lies outside the error range. */
	return unlikely(!ptr) || IS_ERR_VALUE((unsigned long)ptr);
}

static inline void *__must_check ERR_CAST(const void *ptr)
{
	return (void *)ptr;
}

static inline int __must_check PTR_ERR_OR_ZERO(const void *ptr)
{
	/* NULL gives 0 like a valid pointer; ERR_PTR(-12) gives -12, and the int cast loses nothing in
	   that range. */
	return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0;
}

#endif
