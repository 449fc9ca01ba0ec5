/*
 * Tasks as the scheduler sees them: the running task's state, sleeping
 * with a timeout on the virtual clock, and pending signals (sent by tests
 * through hk::Task). As 5.10's kernel/time/timer.c schedule_timeout() and
 * kernel/sched/core.c try_to_wake_up(): a task sleeps until it is woken,
 * its timeout passes, or (in an interruptible state) a signal is pending.
 */
#ifndef _HK_LINUX_SCHED_H
#define _HK_LINUX_SCHED_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>

#define TASK_RUNNING		0x0000
#define TASK_INTERRUPTIBLE	0x0001
#define TASK_UNINTERRUPTIBLE	0x0002
#define TASK_WAKEKILL		0x0100
#define TASK_KILLABLE		(TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_NORMAL		(TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define MAX_SCHEDULE_TIMEOUT	LONG_MAX

struct task_struct;

HK_EXTERN_C_BEGIN
struct task_struct *hk_current(void);
void hk_set_current_state(long state);
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
void schedule(void);
int wake_up_process(struct task_struct *p);
int signal_pending(struct task_struct *p);
int fatal_signal_pending(struct task_struct *p);
int signal_pending_state(long state, struct task_struct *p);
HK_EXTERN_C_END

/* C only: the name is too common to take from C++ code. */
#ifndef __cplusplus
#define current hk_current()
#endif
#define set_current_state(state) hk_set_current_state(state)
#define __set_current_state(state) hk_set_current_state(state)

#endif
