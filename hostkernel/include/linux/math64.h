/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: 64-bit division helpers of 5.10 include/linux/math64.h
 * (on 64-bit kernels they are plain C division).
 */
#ifndef _HK_LINUX_MATH64_H
#define _HK_LINUX_MATH64_H

#include <linux/types.h>

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	return dividend / divisor;
}

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	return dividend / divisor;
}

static inline u64 div64_u64(u64 dividend, u64 divisor)
{
	return dividend / divisor;
}

#endif
