/*
 * Delays and sleeps. Nothing really waits: each call is recorded with its
 * bounds (hk::clock().sleeps()). The delays move the virtual clock by their
 * length; msleep sleeps on the timer wheel as 5.10's (msecs_to_jiffies(m)
 * + 1 jiffies, its timer a jiffy late), usleep_range as an hrtimer ending
 * within its range. Sleeping calls fail the test in atomic context.
 */
#ifndef _HK_LINUX_DELAY_H
#define _HK_LINUX_DELAY_H

#include <linux/compiler.h>
#include <linux/types.h>

HK_EXTERN_C_BEGIN
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);
void mdelay(unsigned long msecs);
HK_EXTERN_C_END

static inline void ssleep(unsigned int seconds)
{
	msleep(seconds * 1000);
}

static inline void fsleep(unsigned long usecs)
{
	if (usecs <= 10)
		udelay(usecs);
	else if (usecs <= 20000)
		usleep_range(usecs, 2 * usecs);
	else
		msleep((unsigned int)((usecs + 999) / 1000));
}

#endif
