/*
 * Work queues (5.10's kernel/workqueue.c). Work items run in process
 * context on worker threads when the scheduler lets them; an ordered queue
 * (alloc_ordered_workqueue, create_singlethread_workqueue) runs one item
 * at a time in queueing order; a work item never runs twice at once.
 */
#ifndef _HK_LINUX_WORKQUEUE_H
#define _HK_LINUX_WORKQUEUE_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/bitops.h>
#include <linux/timer.h>

/* Declares work items and the queues that run them. A caller prepares an item with INIT_WORK or
   DECLARE_WORK and queues it; the queue later calls the item's func with the work_struct itself as
   the only argument, so the function finds its surrounding object with container_of. Delayed items
   carry a timer as well and have their own calls. The inline helpers at the end reduce to the _on
   calls with WORK_CPU_UNBOUND, and the schedule_ ones also fix the queue to system_wq. */
struct work_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);

#define WORK_STRUCT_PENDING_BIT	0

struct work_struct {
	unsigned long data;	/* bit 0: pending */
	struct list_head entry;
	work_func_t func;
};

struct delayed_work {
	/* Embedded by value: a work function receives a pointer to this member, and to_delayed_work()
	   steps from it back to the delayed item. */
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;
	int cpu;
};

enum {
	WQ_UNBOUND		= 1 << 1,
	WQ_FREEZABLE		= 1 << 2,
	WQ_MEM_RECLAIM		= 1 << 3,
	WQ_HIGHPRI		= 1 << 4,
	WQ_CPU_INTENSIVE	= 1 << 5,
	WQ_SYSFS		= 1 << 6,
	WQ_POWER_EFFICIENT	= 1 << 7,
	__WQ_DRAINING		= 1 << 16,
	__WQ_ORDERED		= 1 << 17,
	__WQ_LEGACY		= 1 << 18,
	__WQ_ORDERED_EXPLICIT	= 1 << 19,
	/* A count and not a flag, although it shares the enum: it is the ceiling for max_active and
	   must not be ORed into flags. */
	WQ_MAX_ACTIVE		= 512,
};

#define WORK_CPU_UNBOUND 64

/* The entry points at itself, which is what an empty list_head looks like; zeroed links would
   break the list helpers. With data 0 the item starts out not pending. */
#define __WORK_INITIALIZER(n, f) \
	{ .data = 0, .entry = { &(n).entry, &(n).entry }, .func = (f) }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

HK_EXTERN_C_BEGIN
extern struct workqueue_struct *system_wq;

void hk_init_work(struct work_struct *work, work_func_t func);
void hk_init_delayed_work(struct delayed_work *dwork, work_func_t func);

/* The format is argument 1 and its values start at argument 4, because flags and max_active stand
   between them. */
__printf(1, 4) struct workqueue_struct *
alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void destroy_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);
void flush_workqueue(struct workqueue_struct *wq);

bool queue_work_on(int cpu, struct workqueue_struct *wq,
		   struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq,
			   struct delayed_work *work, unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq,
			 struct delayed_work *dwork, unsigned long delay);

bool flush_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
HK_EXTERN_C_END

#define INIT_WORK(_work, _func) hk_init_work((_work), (_func))
#define INIT_DELAYED_WORK(_work, _func) hk_init_delayed_work((_work), (_func))

#define work_pending(work) \
	test_bit(WORK_STRUCT_PENDING_BIT, &(work)->data)
#define delayed_work_pending(w) work_pending(&(w)->work)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	/* Valid only for a work_struct that is the work member of a delayed_work; on a plain one the
	   result points at unrelated memory. */
	return container_of(work, struct delayed_work, work);
}

/* The fixed max_active of 1 keeps items from overlapping. Caller flags are added to the ordered
   ones: create_singlethread_workqueue() passes bits 18 and 3, which join bits 1, 17 and 19 to give
   0xe000a. */
#define alloc_ordered_workqueue(fmt, flags, args...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | \
			__WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
/* The name goes through "%s", so a percent sign in it is not taken as a conversion. */
#define create_workqueue(name) \
	alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) \
	alloc_ordered_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, name)

static inline bool queue_work(struct workqueue_struct *wq,
			      struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

static inline bool queue_delayed_work(struct workqueue_struct *wq,
				      struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool mod_delayed_work(struct workqueue_struct *wq,
				    struct delayed_work *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}

static inline bool schedule_delayed_work(struct delayed_work *dwork,
					 unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

static inline void flush_scheduled_work(void)
{
	flush_workqueue(system_wq);
}

#endif
