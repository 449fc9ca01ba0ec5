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
HK_EXTERN_C_END

#define preempt_disable() hk_atomic_enter()
#define preempt_enable() hk_atomic_exit()
#define in_atomic() hk_in_atomic()
#define in_irq() hk_in_hardirq()
#define in_softirq() hk_in_softirq()
#define in_serving_softirq() hk_in_softirq()
#define in_interrupt() (hk_in_hardirq() || hk_in_softirq())

#endif
