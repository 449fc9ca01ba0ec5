/*
 * Wait queues (5.10's kernel/sched/wait.c and the wait_event family of
 * include/linux/wait.h). A waiter sleeps with schedule() or
 * schedule_timeout() (linux/sched.h), so time passes on the virtual clock
 * while nobody wakes it: a 125-jiffy wait that nobody wakes returns 0 once
 * its timer has fired, at once in real time.
 */
#ifndef _HK_LINUX_WAIT_H
#define _HK_LINUX_WAIT_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/sched.h>

#define WQ_FLAG_EXCLUSIVE	0x01
#define WQ_FLAG_WOKEN		0x02

struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry,
				 unsigned mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
#ifdef __cplusplus
	void *priv;	/* "private" is a C++ keyword; same member */
#else
	void *private;
#endif
	wait_queue_func_t func;
	struct list_head entry;
};
typedef struct wait_queue_entry wait_queue_entry_t;

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { \
	.lock = __SPIN_LOCK_UNLOCKED(name.lock), \
	.head = { &(name).head, &(name).head } }
#define DECLARE_WAIT_QUEUE_HEAD(name) \
	struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

HK_EXTERN_C_BEGIN
void hk_init_waitqueue_head(struct wait_queue_head *wq_head, const char *name);
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr,
	       void *key);
int waitqueue_active(struct wait_queue_head *wq_head);
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
long prepare_to_wait_event(struct wait_queue_head *wq_head,
			   struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head,
		 struct wait_queue_entry *wq_entry);
int autoremove_wake_function(struct wait_queue_entry *wq_entry,
			     unsigned mode, int sync, void *key);
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode,
			  int flags, void *key);
HK_EXTERN_C_END

#define init_waitqueue_head(wq_head) hk_init_waitqueue_head((wq_head), #wq_head)

#define wake_up(x)			__wake_up(x, TASK_NORMAL, 1, NULL)
#define wake_up_nr(x, nr)		__wake_up(x, TASK_NORMAL, nr, NULL)
#define wake_up_all(x)			__wake_up(x, TASK_NORMAL, 0, NULL)
#define wake_up_interruptible(x)	__wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
#define wake_up_interruptible_all(x)	__wake_up(x, TASK_INTERRUPTIBLE, 0, NULL)

/*
 * The waits. Each evaluates the condition, and while it is false queues
 * itself on the head, evaluates it again and sleeps (the command); a
 * pending signal in an interruptible or killable state ends it with
 * -ERESTARTSYS. The timeout forms give 0 when the time ran out with the
 * condition false, else the jiffies left, at least 1.
 */
#define __hk_wait_event(wq_head, condition, state, ret, cmd)		\
({									\
	struct wait_queue_entry __hk_entry;				\
	long __ret = ret;						\
									\
	init_wait_entry(&__hk_entry, 0);				\
	for (;;) {							\
		long __hk_intr = prepare_to_wait_event(&(wq_head),	\
						       &__hk_entry,	\
						       state);		\
		if (condition)						\
			break;						\
		if (__hk_intr) {					\
			__ret = __hk_intr;				\
			break;						\
		}							\
		cmd;							\
	}								\
	finish_wait(&(wq_head), &__hk_entry);				\
	__ret;								\
})

/* Condition of a timeout wait: true also when the time ran out; a true
 * condition at the last moment still counts as 1 jiffy left. */
#define __hk_wait_cond_timeout(condition)				\
({									\
	bool __hk_cond = (condition);					\
	if (__hk_cond && !__ret)					\
		__ret = 1;						\
	__hk_cond || !__ret;						\
})

#define wait_event(wq_head, condition)					\
do {									\
	might_sleep();							\
	if (condition)							\
		break;							\
	(void)__hk_wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE,	\
			      0, schedule());				\
} while (0)

#define wait_event_timeout(wq_head, condition, timeout)			\
({									\
	long __ret = timeout;						\
	might_sleep();							\
	if (!__hk_wait_cond_timeout(condition))				\
		__ret = __hk_wait_event(wq_head,			\
				__hk_wait_cond_timeout(condition),	\
				TASK_UNINTERRUPTIBLE, timeout,		\
				__ret = schedule_timeout(__ret));	\
	__ret;								\
})

#define wait_event_interruptible(wq_head, condition)			\
({									\
	int __ret = 0;							\
	might_sleep();							\
	if (!(condition))						\
		__ret = __hk_wait_event(wq_head, condition,		\
					TASK_INTERRUPTIBLE, 0,		\
					schedule());			\
	__ret;								\
})

#define wait_event_interruptible_timeout(wq_head, condition, timeout)	\
({									\
	long __ret = timeout;						\
	might_sleep();							\
	if (!__hk_wait_cond_timeout(condition))				\
		__ret = __hk_wait_event(wq_head,			\
				__hk_wait_cond_timeout(condition),	\
				TASK_INTERRUPTIBLE, timeout,		\
				__ret = schedule_timeout(__ret));	\
	__ret;								\
})

#define wait_event_killable(wq_head, condition)				\
({									\
	int __ret = 0;							\
	might_sleep();							\
	if (!(condition))						\
		__ret = __hk_wait_event(wq_head, condition,		\
					TASK_KILLABLE, 0, schedule());	\
	__ret;								\
})

#endif
