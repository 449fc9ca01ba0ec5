/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: compile-time checks of 5.10 include/linux/build_bug.h.
 * static_assert is C11's _Static_assert with an optional message (C++ has
 * its own keyword).
 */
#ifndef _HK_LINUX_BUILD_BUG_H
#define _HK_LINUX_BUILD_BUG_H

#include <linux/compiler.h>	/* BUILD_BUG_ON */

#ifndef __cplusplus
#define static_assert(expr, ...) __static_assert(expr, ##__VA_ARGS__, #expr)
#define __static_assert(expr, msg, ...) _Static_assert(expr, msg)
#endif

#endif
