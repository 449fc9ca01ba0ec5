/*
 * Kernel time as a plain signed 64-bit count of nanoseconds, so conversions are divisions and
 * comparisons are ordinary integer operators.
 */
#ifndef _HK_LINUX_KTIME_H
#define _HK_LINUX_KTIME_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/jiffies.h>

typedef s64 ktime_t;

HK_EXTERN_C_BEGIN
ktime_t ktime_get(void);
HK_EXTERN_C_END

static inline s64 ktime_to_ns(const ktime_t kt)
{
	return kt;
}

static inline s64 ktime_to_us(const ktime_t kt)
{
	/* The fraction is dropped: 1999 ns gives 1 us. */
	return kt / NSEC_PER_USEC;
}

static inline s64 ktime_to_ms(const ktime_t kt)
{
	return kt / NSEC_PER_MSEC;
}

static inline ktime_t ktime_add_us(const ktime_t kt, const u64 usec)
{
	return kt + (ktime_t)(usec * NSEC_PER_USEC);
}

static inline ktime_t ktime_add_ms(const ktime_t kt, const u64 msec)
{
	return kt + (ktime_t)(msec * NSEC_PER_MSEC);
}

static inline s64 ktime_us_delta(const ktime_t later, const ktime_t earlier)
{
	/* Subtracts first so that rounding happens once: 2000 ns and 1999 ns differ by 0 us, while
	   converting each first would give 1. */
	return ktime_to_us(later - earlier);
}

static inline s64 ktime_ms_delta(const ktime_t later, const ktime_t earlier)
{
	return ktime_to_ms(later - earlier);
}

static inline ktime_t ns_to_ktime(u64 ns)
{
	return (ktime_t)ns;
}

#define ktime_compare(a, b) ((a) < (b) ? -1 : (a) > (b) ? 1 : 0)
#define ktime_after(a, b) ((a) > (b))
#define ktime_before(a, b) ((a) < (b))

static inline u64 ktime_get_ns(void)
{
	return (u64)ktime_get();
}

#endif
