/*
 * The kernel's everyday helpers. Also reached by the C library through
 * <sys/sysinfo.h>, hence the uapi header first.
 */
#ifndef _HK_LINUX_KERNEL_H
#define _HK_LINUX_KERNEL_H

#include_next <linux/kernel.h>
#include <stdarg.h>
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/stddef.h>
#include <linux/limits.h>
#include <linux/bits.h>
#include <linux/bitops.h>
#include <linux/bug.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/printk.h>

/* Works on real arrays only. A pointer, including an array parameter, gives the pointer's size
   divided by the element's. */
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))

/* Steps back from a member's address to the start of the struct around it. There is no null check,
   so a null ptr gives a bad address unless the member is at offset 0. */
#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

/* Rounds up for positive values: 10 by 4 is (10 + 3) / 4 = 3. The sum must fit the type. */
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define DIV_ROUND_CLOSEST(x, divisor) (((x) + ((divisor) / 2)) / (divisor))
/* y must be a power of two, because y - 1 serves as a bit mask: 13 to 8 is (12 | 7) + 1 = 16. */
#define round_up(x, y) ((((x) - 1) | ((__typeof__(x))((y) - 1))) + 1)
#define round_down(x, y) ((x) & ~((__typeof__(x))((y) - 1)))
/* Unlike round_up, takes any positive y: 13 to 6 is 18 / 6 * 6 = 18. */
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))
/* Two shifts by 16, since one shift by 32 is undefined when n is only 32 bits wide. */
#define upper_32_bits(n) ((u32)(((n) >> 16) >> 16))
#define lower_32_bits(n) ((u32)((n) & 0xffffffff))
/*
 * min/max/clamp/swap as function-like macros would break the C++ standard
 * library's std::min and friends, so C++ (the tests) does not get them.
 */
#ifndef __cplusplus
#define swap(a, b) \
	do { __typeof__(a) __tmp = (a); (a) = (b); (b) = __tmp; } while (0)
/* Each argument is evaluated once. The pointer comparison has no effect at run time; it makes the
   compiler complain when x and y differ in type. */
#define min(x, y) ({ \
	__typeof__(x) _min1 = (x); \
	__typeof__(y) _min2 = (y); \
	(void)(&_min1 == &_min2); \
	_min1 < _min2 ? _min1 : _min2; })
#define max(x, y) ({ \
	__typeof__(x) _max1 = (x); \
	__typeof__(y) _max2 = (y); \
	(void)(&_max1 == &_max2); \
	_max1 > _max2 ? _max1 : _max2; })
/* Both values are converted to type before they are compared, so -1 taken as u32 is the largest
   value, not the smallest. */
#define min_t(type, x, y) ({ \
	type __min1 = (x); \
	type __min2 = (y); \
	__min1 < __min2 ? __min1 : __min2; })
#define max_t(type, x, y) ({ \
	type __max1 = (x); \
	type __max2 = (y); \
	__max1 > __max2 ? __max1 : __max2; })
/* The upper bound is applied last and wins if the bounds cross: clamp(5, 10, 3) goes to 10, then
   to 3. */
#define clamp(val, lo, hi) min((__typeof__(val))max(val, lo), hi)
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)
#define clamp_val(val, lo, hi) clamp_t(__typeof__(val), val, lo, hi)
#endif

#define might_sleep() hk_might_sleep(__FILE__, __LINE__)

HK_EXTERN_C_BEGIN
void hk_might_sleep(const char *file, int line);

#ifndef __cplusplus
/* The C library's declarations serve C++; C gets the kernel's. */
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
/* The 0 tells the compiler to check the format string alone, as a va_list cannot be checked. */
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);
#endif
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);

/* The number goes out through res, which leaves the return value free for 0 or a negative errno. */
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtol(const char *s, unsigned int base, long *res);
int kstrtoul(const char *s, unsigned int base, unsigned long *res);
int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int kstrtou32(const char *s, unsigned int base, u32 *res);
int kstrtobool(const char *s, bool *res);
HK_EXTERN_C_END

#endif
