#ifndef _HK_LINUX_BITOPS_H
#define _HK_LINUX_BITOPS_H

#include <linux/bits.h>
#include <linux/types.h>

/* Index of the lowest set bit; undefined for 0, as in the kernel. */
static inline unsigned long __ffs(unsigned long word)
{
	return (unsigned long)__builtin_ctzl(word);
}

/* ffs() is the C library's, with the kernel's meaning. */
#include <strings.h>

/* One-based index of the highest set bit, 0 for none. */
static inline int fls(unsigned int x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

static inline unsigned int hweight32(unsigned int w)
{
	return (unsigned int)__builtin_popcount(w);
}

static inline unsigned long hweight_long(unsigned long w)
{
	return (unsigned long)__builtin_popcountl(w);
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = 0; (bit) < (size); (bit)++) \
		if (!(*(addr) & (1UL << (bit)))) {} else

/*
 * Atomic bit operations on arrays of unsigned long (5.10
 * include/asm-generic/bitops/atomic.h: set_bit, clear_bit, change_bit and
 * the test_and_ forms, each a relaxed atomic read-modify-write of the word
 * holding the bit; the test_and_ forms fully ordered) and test_bit
 * (asm-generic/bitops/non-atomic.h: a plain read). assign_bit is
 * include/linux/bitops.h's choice between set_bit and clear_bit.
 */
#define HK_BITS_PER_LONG (8 * sizeof(unsigned long))
#define HK_BIT_WORD(nr) ((nr) / HK_BITS_PER_LONG)
#define HK_BIT_MASK(nr) (1UL << ((nr) % HK_BITS_PER_LONG))

static inline void set_bit(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_or(p + HK_BIT_WORD(nr), HK_BIT_MASK(nr), __ATOMIC_RELAXED);
}

static inline void clear_bit(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_and(p + HK_BIT_WORD(nr), ~HK_BIT_MASK(nr), __ATOMIC_RELAXED);
}

static inline void change_bit(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_xor(p + HK_BIT_WORD(nr), HK_BIT_MASK(nr), __ATOMIC_RELAXED);
}

static inline int test_and_set_bit(unsigned int nr, volatile unsigned long *p)
{
	return (__atomic_fetch_or(p + HK_BIT_WORD(nr), HK_BIT_MASK(nr),
				  __ATOMIC_SEQ_CST) & HK_BIT_MASK(nr)) != 0;
}

static inline int test_and_clear_bit(unsigned int nr, volatile unsigned long *p)
{
	return (__atomic_fetch_and(p + HK_BIT_WORD(nr), ~HK_BIT_MASK(nr),
				   __ATOMIC_SEQ_CST) & HK_BIT_MASK(nr)) != 0;
}

static inline int test_bit(unsigned int nr, const volatile unsigned long *p)
{
	return 1UL & (p[HK_BIT_WORD(nr)] >> (nr % HK_BITS_PER_LONG));
}

static inline void assign_bit(unsigned int nr, volatile unsigned long *p, bool value)
{
	if (value)
		set_bit(nr, p);
	else
		clear_bit(nr, p);
}

#endif
