/*
 * Completions (5.10's kernel/sched/completion.c): a count of done events
 * and the waiters that wait for one; complete_all() makes every present
 * and future wait succeed until reinit_completion().
 */
#ifndef _HK_LINUX_COMPLETION_H
#define _HK_LINUX_COMPLETION_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/wait.h>

struct completion {
	/* Zero means no event is waiting to be consumed, which is the state both initialisers set. */
	unsigned int done;
	wait_queue_head_t wait;
};

/* Takes the completion object itself, not a pointer, since the wait queue's initialiser is given
   its wait member by name. */
#define COMPLETION_INITIALIZER(work) \
	{ 0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) \
	struct completion work = COMPLETION_INITIALIZER(work)
/* The object lives in the caller's stack frame, so the function must not return while another
   thread may still call complete() on it. */
#define DECLARE_COMPLETION_ONSTACK(work) DECLARE_COMPLETION(work)

HK_EXTERN_C_BEGIN
void wait_for_completion(struct completion *x);
int wait_for_completion_interruptible(struct completion *x);
int wait_for_completion_killable(struct completion *x);
unsigned long wait_for_completion_timeout(struct completion *x,
						       unsigned long timeout);
long wait_for_completion_interruptible_timeout(
	struct completion *x, unsigned long timeout);
long wait_for_completion_killable_timeout(
	struct completion *x, unsigned long timeout);
bool try_wait_for_completion(struct completion *x);
bool completion_done(struct completion *x);
void complete(struct completion *x);
void complete_all(struct completion *x);
HK_EXTERN_C_END

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

static inline void reinit_completion(struct completion *x)
{
	/* Only the count is reset and the wait queue is left as it is, so x must already have been
	   initialised. Use init_completion() for fresh memory, but not while waiters are queued, as it
	   would reset the queue under them. */
	x->done = 0;
}

#endif
