/* SPDX-License-Identifier: GPL-2.0 */
#ifndef HK_SELFTEST_H
#define HK_SELFTEST_H

#include <linux/types.h>
#include <linux/compiler.h>

struct device;

struct hk_selftest {
	struct device *dev;
	void __iomem *regs;
	u32 count;
	u8 byte;
	u16 half;
	u32 version;
	/* Actions run so far; each logs the value before its own increment, so the first one logs 0
	   and not 1. */
	unsigned int released;
};

#ifdef __cplusplus
extern "C" {
#endif
void hk_selftest_complain(struct hk_selftest *st);
void hk_selftest_set_ready(bool ready);
#ifdef __cplusplus
}
#endif

#endif
