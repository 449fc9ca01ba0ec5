/*
 * Builds single-bit and bit-range masks, with word sizes fixed for a 64-bit long.
 */
#ifndef _HK_LINUX_BITS_H
#define _HK_LINUX_BITS_H

#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
#define BITS_PER_LONG 64
#define BITS_PER_LONG_LONG 64
#define BITS_PER_BYTE 8
/* Both ends are inclusive: GENMASK(7, 4) drops bits 0 to 3, then keeps bits up to 7, giving 0xf0. */
#define GENMASK(h, l) \
	(((~0UL) - (1UL << (l)) + 1) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) \
	(((~0ULL) - (1ULL << (l)) + 1) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

#endif
