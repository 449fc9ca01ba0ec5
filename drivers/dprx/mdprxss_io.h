/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek DisplayPort receiver subsystem: 32-bit accesses to the receiver
 * core's registers.
 */
#ifndef _MDPRXSS_IO_H
#define _MDPRXSS_IO_H

#include <linux/io.h>

#include "mdprxss.h"

/* Reads can have side effects: reading the interrupt status takes the reported events, and
   repeated audio-info reads deliver successive words. */
static inline u32 mdprxss_read(struct mdprxss_state *state, u32 reg)
{
	return readl(state->dp_base + reg);
}

static inline void mdprxss_write(struct mdprxss_state *state, u32 reg,
				 u32 val)
{
	writel(val, state->dp_base + reg);
}

/* Two separate accesses, not atomic: once the interrupt is requested, changes to the interrupt
   mask need the state's lock. */
static inline void mdprxss_clr(struct mdprxss_state *state, u32 reg,
			       u32 clr)
{
	mdprxss_write(state, reg, mdprxss_read(state, reg) & ~clr);
}

static inline void mdprxss_set(struct mdprxss_state *state, u32 reg,
			       u32 set)
{
	mdprxss_write(state, reg, mdprxss_read(state, reg) | set);
}

#endif
