/*
 * Interrupt lines and their handlers (5.10's kernel/irq/manage.c). A test
 * raises a line (hk::irq(n).raise()); the hard handlers run in hard
 * interrupt context when the scheduler lets them, and a handler's
 * IRQ_WAKE_THREAD wakes its thread, which runs as its own context.
 */
#ifndef _HK_LINUX_INTERRUPT_H
#define _HK_LINUX_INTERRUPT_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/irqreturn.h>
#include <linux/preempt.h>
#include <linux/spinlock.h>
#include <linux/bitops.h>

/* linux/ioport.h defines the trigger values too. C accepts the repetition only while both
   definitions are identical, so change them together. */
#define IRQF_TRIGGER_NONE	0x00000000
#define IRQF_TRIGGER_RISING	0x00000001
#define IRQF_TRIGGER_FALLING	0x00000002
#define IRQF_TRIGGER_HIGH	0x00000004
#define IRQF_TRIGGER_LOW	0x00000008
#define IRQF_TRIGGER_MASK	(IRQF_TRIGGER_HIGH | IRQF_TRIGGER_LOW | \
				 IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING)
#define IRQF_TRIGGER_PROBE	0x00000010
/* As in the kernel, every handler on a shared line must pass this flag and a distinct non-NULL
   dev_id, and return IRQ_NONE when its device did not interrupt. */
#define IRQF_SHARED		0x00000080
#define IRQF_PROBE_SHARED	0x00000100
#define __IRQF_TIMER		0x00000200
#define IRQF_PERCPU		0x00000400
#define IRQF_NOBALANCING	0x00000800
#define IRQF_IRQPOLL		0x00001000
/* Keeps the line masked until the threaded handler is done. A level-triggered line would otherwise
   fire again before the thread could quiet the device. */
#define IRQF_ONESHOT		0x00002000
#define IRQF_NO_SUSPEND		0x00004000
#define IRQF_FORCE_RESUME	0x00008000
#define IRQF_NO_THREAD		0x00010000
#define IRQF_EARLY_RESUME	0x00020000
#define IRQF_COND_SUSPEND	0x00040000

/* Used for hard and threaded handlers alike; the arguments are the line number and the dev_id
   given at request time. */
typedef irqreturn_t (*irq_handler_t)(int, void *);

struct device;

HK_EXTERN_C_BEGIN
int __must_check request_threaded_irq(unsigned int irq, irq_handler_t handler,
				      irq_handler_t thread_fn,
				      unsigned long flags, const char *name,
				      void *dev);
int __must_check devm_request_threaded_irq(struct device *dev,
					   unsigned int irq,
					   irq_handler_t handler,
					   irq_handler_t thread_fn,
					   unsigned long irqflags,
					   const char *devname, void *dev_id);
void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);
/* dev_id picks the handler to remove, so it must be the pointer used in the request. */
const void *free_irq(unsigned int irq, void *dev_id);
void disable_irq(unsigned int irq);
/* Does not wait for running handlers, so a handler may call it for its own line, where
   disable_irq() would wait for itself. */
void disable_irq_nosync(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void synchronize_irq(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void irq_wake_thread(unsigned int irq, void *dev_id);
HK_EXTERN_C_END

static inline int __must_check request_irq(unsigned int irq,
					   irq_handler_t handler,
					   unsigned long flags,
					   const char *name, void *dev)
{
	/* Without a thread function all work is done in the hard handler, which therefore must not
	   sleep or return IRQ_WAKE_THREAD. */
	return request_threaded_irq(irq, handler, NULL, flags, name, dev);
}

static inline int __must_check devm_request_irq(struct device *dev,
						unsigned int irq,
						irq_handler_t handler,
						unsigned long irqflags,
						const char *devname,
						void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, NULL, irqflags,
					 devname, dev_id);
}

#endif
