/*
 * Atomic context. Spin locks, disabled interrupts and hard interrupt
 * handlers enter it; sleeping calls made there fail the test.
 */
#ifndef _HK_LINUX_PREEMPT_H
#define _HK_LINUX_PREEMPT_H

#include <linux/compiler.h>
#include <linux/types.h>

HK_EXTERN_C_BEGIN
void hk_atomic_enter(void);
void hk_atomic_exit(void);
bool hk_in_atomic(void);
bool hk_in_hardirq(void);
/* Around a hard interrupt handler (atomic context too). */
void hk_hardirq_enter(void);
void hk_hardirq_exit(void);
/* Around a timer callback (softirq context, atomic too). */
void hk_softirq_enter(void);
void hk_softirq_exit(void);
bool hk_in_softirq(void);
/* local_bh_disable() (spin_lock_bh) is in force on this thread. */
bool hk_bh_disabled(void);
/* Atomic through the preempt count, not through disabled interrupts alone. */
bool hk_in_preempt_count(void);
HK_EXTERN_C_END

#define preempt_disable() hk_atomic_enter()
#define preempt_enable() hk_atomic_exit()
/*
 * As 5.10's include/linux/preempt.h reads the preempt count: in_irq() is
 * the hard interrupt count; in_softirq() the softirq count, which both
 * serving a softirq and local_bh_disable() raise; in_serving_softirq()
 * the serving part alone; in_interrupt() either count; in_atomic() any
 * of the count (disabled interrupts are not in it, though they make a
 * sleeping call as wrong).
 */
#define in_atomic() hk_in_preempt_count()
#define in_irq() hk_in_hardirq()
#define in_softirq() (hk_in_softirq() || hk_bh_disabled())
#define in_serving_softirq() hk_in_softirq()
#define in_interrupt() (hk_in_hardirq() || in_softirq())

#endif
