/*
 * Sets up a ratelimit state at run time, with its counters and window start cleared.
 */
#ifndef _HK_LINUX_RATELIMIT_H
#define _HK_LINUX_RATELIMIT_H

#include <linux/ratelimit_types.h>

static inline void ratelimit_state_init(struct ratelimit_state *rs,
					int interval, int burst)
{
	rs->interval = interval;
	rs->burst = burst;
	rs->printed = 0;
	rs->missed = 0;
	rs->begin = 0;
	rs->flags = 0;
}

#endif
