/*
 * Defines the limit and running counts of a rate-limited message, with static initializers;
 * __ratelimit passes the state on with the calling function's name.
 */
#ifndef _HK_LINUX_RATELIMIT_TYPES_H
#define _HK_LINUX_RATELIMIT_TYPES_H

#include <linux/compiler.h>

#define HK_HZ 250
/* In jiffies: 5 * 250 = 1250. */
#define DEFAULT_RATELIMIT_INTERVAL (5 * HK_HZ)
#define DEFAULT_RATELIMIT_BURST 10

#define RATELIMIT_MSG_ON_RELEASE 1

struct ratelimit_state {
	int interval;
	int burst;
	int printed;
	int missed;
	unsigned long begin;
	unsigned long flags;
};

/* Fields not named here start at zero. */
#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) { \
	.interval = (interval_init), \
	.burst = (burst_init), \
}

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = \
		RATELIMIT_STATE_INIT(name, interval_init, burst_init)

HK_EXTERN_C_BEGIN
int ___ratelimit(struct ratelimit_state *rs, const char *func);
HK_EXTERN_C_END

#define __ratelimit(state) ___ratelimit(state, __func__)

#endif
