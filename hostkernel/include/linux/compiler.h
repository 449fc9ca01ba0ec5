/* Compiler annotations and helpers the drivers use. */
#ifndef _HK_LINUX_COMPILER_H
#define _HK_LINUX_COMPILER_H

/*
 * C linkage for everything the layer declares, so the C++ implementation and
 * tests see the same symbols as the drivers' C.
 */
#ifdef __cplusplus
#define HK_EXTERN_C_BEGIN extern "C" {
#define HK_EXTERN_C_END }
#else
#define HK_EXTERN_C_BEGIN
#define HK_EXTERN_C_END
#endif

/* Address-space annotations only matter to sparse. */
#define __iomem
#define __user
#define __kernel
#define __force
#define __rcu
#define __bitwise
#define __must_hold(x)
#define __acquires(x)
#define __releases(x)

#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif
#ifndef noinline
#define noinline __attribute__((__noinline__))
#endif
#define __must_check __attribute__((__warn_unused_result__))
#define __maybe_unused __attribute__((__unused__))
#define __always_unused __attribute__((__unused__))
#define __used __attribute__((__used__))
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#define __scanf(a, b) __attribute__((__format__(scanf, a, b)))
#ifndef __packed
#define __packed __attribute__((__packed__))
#endif
#define __aligned(x) __attribute__((__aligned__(x)))
#define __cold __attribute__((__cold__))
#define __weak __attribute__((__weak__))
#define __section(s) __attribute__((__section__(s)))
#define __noreturn __attribute__((__noreturn__))

#if defined(__cplusplus)
#define fallthrough [[fallthrough]]
#else
#define fallthrough __attribute__((__fallthrough__))
#endif

/* The double negation reduces any true value to 1, the value expected: likely(4) compares 1 with
   1, not 4 with 1. */
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
/* Emits no instruction; the memory clobber stops the compiler from keeping values cached in
   registers or moving memory accesses across it. It does not order accesses between CPUs. */
#define barrier() __asm__ __volatile__("" : : : "memory")

#define __same_type(a, b) __builtin_types_compatible_p(__typeof__(a), __typeof__(b))

/* The volatile cast makes the compiler perform the load where it is written, so a polling loop
   rereads memory. It adds no ordering between CPUs. x must be an lvalue, as its address is taken. */
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, val) \
	do { *(volatile __typeof__(x) *)&(x) = (val); } while (0)

#ifndef __cplusplus
#define BUILD_BUG_ON(cond) _Static_assert(!(cond), "BUILD_BUG_ON: " #cond)
#else
#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON: " #cond)
#endif
/* A true e gives a bit-field of width -1, which fails to compile; a false one gives width 0, and
   in GNU C the memberless struct has size 0. That lets the check sit inside a constant expression
   without changing its value. */
#define BUILD_BUG_ON_ZERO(e) ((int)(sizeof(struct { int:(-!!(e)); })))

#define __stringify_1(x...) #x
/* The extra level expands macro arguments first: with N defined as 4, __stringify(N) gives "4",
   while __stringify_1(N) gives "N". */
#define __stringify(x...) __stringify_1(x)

#define ___PASTE(a, b) a##b
#define __PASTE(a, b) ___PASTE(a, b)
/* __PASTE expands __COUNTER__ before joining, so each use in a translation unit yields a different
   identifier. */
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

#endif
