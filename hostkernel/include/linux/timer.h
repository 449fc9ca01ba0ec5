/*
 * Kernel timers on the virtual clock (5.10's kernel/time/timer.c). A timer
 * fires at the jiffy of its wheel bucket: 5.10 rounds every expiry up to
 * the granularity of the wheel level it lands in (one jiffy more on the
 * first level, 8 on the second, ...), so a timer never fires early and may
 * fire late. Callbacks run in softirq context, one at a time, when the
 * scheduler lets them (hk::run_pending()).
 */
#ifndef _HK_LINUX_TIMER_H
#define _HK_LINUX_TIMER_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/jiffies.h>

struct timer_list {
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
	/* Host bookkeeping. */
	unsigned long hk_bucket;	/* the jiffy it fires at */
	u64 hk_armed;			/* arming number while pending, else 0 */
};

#define TIMER_DEFERRABLE	0x00080000
#define TIMER_PINNED		0x00100000
#define TIMER_IRQSAFE		0x00200000

HK_EXTERN_C_BEGIN
void hk_timer_setup(struct timer_list *timer,
		    void (*func)(struct timer_list *), unsigned int flags);
void add_timer(struct timer_list *timer);
int mod_timer(struct timer_list *timer, unsigned long expires);
int timer_reduce(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
int try_to_del_timer_sync(struct timer_list *timer);
int del_timer_sync(struct timer_list *timer);
int timer_pending(const struct timer_list *timer);
HK_EXTERN_C_END

#define timer_setup(timer, callback, flags) \
	hk_timer_setup((timer), (callback), (flags))
#define timer_setup_on_stack(timer, callback, flags) \
	hk_timer_setup((timer), (callback), (flags))
#define destroy_timer_on_stack(timer) do { } while (0)
#define from_timer(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, __typeof__(*var), timer_fieldname)

#endif
