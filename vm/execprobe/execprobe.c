// SPDX-License-Identifier: GPL-2.0
/*
 * execprobe: scripted scenarios of the kernel's execution model, for the
 * real-kernel checks; never shipped.
 *
 * At load it runs each scenario (work order on an ordered queue, cancel
 * against pending and running work, delayed work re-armed by
 * mod_delayed_work, waits that time out or are woken, timers,
 * completions, a queue destroyed with chained work, event delivery and
 * ring overflow) and logs what happened, one "execprobe: " line per step,
 * with nothing that depends on timing. The same file runs in the 5.10
 * guest and against the host layer; the two traces must be equal.
 */

#include <linux/completion.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include <media/v4l2-dev.h>
#include <media/v4l2-device.h>
#include <media/v4l2-event.h>
#include <media/v4l2-fh.h>
#include <media/v4l2-subdev.h>

/* The trace: contexts append under a lock, init prints it at the end. */
#define XP_TRACE_SIZE 4096
static char xp_trace[XP_TRACE_SIZE];
// Offset of the terminator in xp_trace. The scnprintf family returns what was really stored, so
// this stops at 4095 and later text is cut off rather than written past the end.
static size_t xp_len;
static DEFINE_SPINLOCK(xp_lock);

// Appends one line to the trace. Interrupts are disabled because the timer callback logs from
// softirq context as well. Arguments are evaluated before the lock is taken, so a call such as
// queue_work in the argument list has already happened, and its item may already be running, when
// the line is added.
static __printf(1, 2) void xp_note(const char *fmt, ...)
{
	unsigned long flags;
	va_list ap;

	spin_lock_irqsave(&xp_lock, flags);
	va_start(ap, fmt);
	xp_len += vscnprintf(xp_trace + xp_len, XP_TRACE_SIZE - xp_len, fmt,
			     ap);
	va_end(ap);
	// Added under the same lock as the text, so lines from two contexts cannot mix.
	xp_len += scnprintf(xp_trace + xp_len, XP_TRACE_SIZE - xp_len, "\n");
	spin_unlock_irqrestore(&xp_lock, flags);
}

// Cuts the trace into lines in place, so it can be printed once. It takes no lock and relies on
// the scenarios having finished. A last line that lost its newline to a full buffer is not
// printed.
static void xp_print(void)
{
	char *line = xp_trace, *end;

	while ((end = strchr(line, '\n'))) {
		*end = '\0';
		pr_info("execprobe: %s\n", line);
		line = end + 1;
	}
}

/* --- an ordered queue runs its items one at a time, in order --- */

struct xp_item {
	struct work_struct work;
	const char *name;
	// How many more times the item queues itself.
	int requeue;
	// When set, the first run waits for this before it logs.
	struct completion *go;
	struct workqueue_struct *wq;
};

static void xp_item_fn(struct work_struct *work)
{
	struct xp_item *it = container_of(work, struct xp_item, work);

	if (it->go) {
		wait_for_completion(it->go);
		// The single complete() is used up by the first run; without this the requeued run would
		// wait for ever.
		it->go = NULL;
	}
	// The pending bit is cleared before the function is called, so this logs 0 and the item can
	// queue itself again from inside its own run.
	xp_note("ordered: %s runs, pending=%d", it->name, work_pending(work));
	if (it->requeue-- > 0)
		xp_note("ordered: %s requeues itself: %d", it->name,
			queue_work(it->wq, work));
}

// A is held at its gate while B and C are queued, which fixes the trace however fast the worker
// is. Queueing B a second time gives 0 because it is still pending. A's second turn lands behind
// C, so the runs are A, B, C, A.
static void xp_ordered(void)
{
	DECLARE_COMPLETION_ONSTACK(go);
	struct workqueue_struct *wq = alloc_ordered_workqueue("xp-ordered", 0);
	struct xp_item a = { .name = "A", .requeue = 1, .go = &go, .wq = wq };
	struct xp_item b = { .name = "B", .wq = wq };
	struct xp_item c = { .name = "C", .wq = wq };

	if (!wq) {
		xp_note("ordered: no queue");
		return;
	}
	INIT_WORK(&a.work, xp_item_fn);
	INIT_WORK(&b.work, xp_item_fn);
	INIT_WORK(&c.work, xp_item_fn);
	xp_note("ordered: queue A %d", queue_work(wq, &a.work));
	xp_note("ordered: queue B %d", queue_work(wq, &b.work));
	xp_note("ordered: queue B again %d", queue_work(wq, &b.work));
	xp_note("ordered: queue C %d", queue_work(wq, &c.work));
	complete(&go);
	flush_workqueue(wq);
	// A may requeue itself after the first flush has begun, and that flush does not cover the new
	// turn. The first flush guarantees that the requeue has happened, the second waits for it to
	// run. The items live on this stack, so they must be finished before the function returns.
	flush_workqueue(wq);
	xp_note("ordered: flushed, A pending=%d", work_pending(&a.work));
	destroy_workqueue(wq);
}

/* --- cancel against pending and running work --- */

struct xp_blocker {
	struct delayed_work dwork;
	// The item signals started on entry and then stays running until go, which lets xp_cancel act
	// on it in a known state.
	struct completion started, go;
};

static void xp_blocker_fn(struct work_struct *work)
{
	struct xp_blocker *b = container_of(to_delayed_work(work),
					    struct xp_blocker, dwork);

	complete(&b->started);
	wait_for_completion(&b->go);
	xp_note("cancel: item ends");
}

// Walks one item through pending, idle and running. The cancel calls return 1 only for the pending
// one: 1 at first, then 0 when idle and 0 twice while or after it runs.
static void xp_cancel(void)
{
	static struct xp_blocker b;
	bool queued;

	INIT_DELAYED_WORK(&b.dwork, xp_blocker_fn);
	init_completion(&b.started);
	init_completion(&b.go);
	// The delay of 1000 jiffies leaves the timer far from expiry when the next step cancels it.
	xp_note("cancel: queue delayed %d",
		queue_delayed_work(system_wq, &b.dwork, 1000));
	xp_note("cancel: pending item cancelled %d",
		cancel_delayed_work(&b.dwork));
	xp_note("cancel: idle item cancelled (sync) %d",
		cancel_delayed_work_sync(&b.dwork));
	queued = queue_delayed_work(system_wq, &b.dwork, 0);
	// From here the item is running and no longer pending, so the plain cancel below returns 0
	// without waiting for it.
	wait_for_completion(&b.started);
	xp_note("cancel: queued now %d, and it started", queued);
	xp_note("cancel: running item cancelled %d",
		cancel_delayed_work(&b.dwork));
	complete(&b.go);
	// The item must have been let go before this call, which waits for it to return. That wait
	// also puts "item ends" ahead of this line in the trace.
	xp_note("cancel: running item cancelled (sync) %d",
		cancel_delayed_work_sync(&b.dwork));
	xp_note("cancel: flush of an idle item %d", flush_work(&b.dwork.work));
}

/* --- delayed work re-armed by mod_delayed_work --- */

struct xp_delayed {
	struct delayed_work dwork;
	struct completion done;
	int runs;
};

static void xp_delayed_fn(struct work_struct *work)
{
	struct xp_delayed *d = container_of(to_delayed_work(work),
					    struct xp_delayed, dwork);

	d->runs++;
	// Logged before complete(), so the line is in the trace before xp_mod can go on.
	xp_note("mod: item runs (%d)", d->runs);
	complete(&d->done);
}

static void xp_mod(void)
{
	static struct xp_delayed d;
	struct workqueue_struct *wq = create_singlethread_workqueue("xp-mod");
	unsigned long left;
	bool was;

	if (!wq) {
		xp_note("mod: no queue");
		return;
	}
	INIT_DELAYED_WORK(&d.dwork, xp_delayed_fn);
	init_completion(&d.done);
	xp_note("mod: queue in 1000 jiffies %d",
		queue_delayed_work(wq, &d.dwork, 1000));
	// Refused with 0 because the item is pending; the first delay of 1000 stays in force, not 5.
	xp_note("mod: queue again %d", queue_delayed_work(wq, &d.dwork, 5));
	// The old state is kept in a variable and logged after the wait. Logged at once, it could land
	// before or after the item's own line.
	was = mod_delayed_work(wq, &d.dwork, 1);
	// The limit of 500 jiffies is below the first delay of 1000, so time left over shows that the
	// shorter delay took effect.
	left = wait_for_completion_timeout(&d.done, 500);
	xp_note("mod: re-armed to 1 jiffy, was pending %d", was);
	xp_note("mod: ran well before the first expiry %d", left > 0);
	// The item is no longer pending, so this gives 0 but still arms it. The cancel that follows
	// removes it, and runs stays at 1.
	xp_note("mod: re-armed while idle, was pending %d",
		mod_delayed_work(wq, &d.dwork, 1000));
	xp_note("mod: cancelled (sync) %d", cancel_delayed_work_sync(&d.dwork));
	flush_workqueue(wq);
	xp_note("mod: runs %d", d.runs);
	destroy_workqueue(wq);
}

/* --- waits and timers --- */

struct xp_waker {
	struct timer_list timer;
	wait_queue_head_t wq;
	int flag;
};

static void xp_waker_fn(struct timer_list *t)
{
	struct xp_waker *w = from_timer(w, t, timer);

	// in_interrupt() gives a mask of count bits, reduced here to 0 or 1 so that the trace does not
	// depend on their value.
	xp_note("wait: timer fires, in interrupt %d", !!in_interrupt());
	// Set before the wake-up, because the woken waiter tests the flag again and would otherwise go
	// back to sleep.
	w->flag = 1;
	wake_up_interruptible(&w->wq);
}

static void xp_waits(void)
{
	static struct xp_waker w;
	unsigned long start = jiffies;
	long ret;
	int was;

	init_waitqueue_head(&w.wq);
	timer_setup(&w.timer, xp_waker_fn, 0);
	// The timer is not armed yet and the flag is 0, so this runs to its limit and returns 0.
	ret = wait_event_interruptible_timeout(w.wq, w.flag, 25);
	xp_note("wait: nobody wakes: %ld, after 25 jiffies %d", ret,
		time_after_eq(jiffies, start + 25));
	// A condition that is true on entry returns the whole timeout, here 10.
	xp_note("wait: true at once keeps it all: %ld",
		wait_event_timeout(w.wq, true, 10));
	xp_note("wait: mod_timer of an idle timer %d",
		mod_timer(&w.timer, jiffies + 1000));
	// Pulls the pending timer in from 1000 jiffies to 5. The result is logged after the wait, so
	// that the callback's line has a fixed place before it.
	was = mod_timer(&w.timer, jiffies + 5);
	ret = wait_event_interruptible_timeout(w.wq, w.flag, 250);
	xp_note("wait: mod_timer of a pending timer %d", was);
	xp_note("wait: woken with time left %d, flag %d", ret > 0, w.flag);
	xp_note("wait: del_timer after it fired %d", del_timer(&w.timer));
	mod_timer(&w.timer, jiffies + 1000);
	// Gives 1 as the timer is still pending, and leaves no timer armed when the scenario ends.
	xp_note("wait: del_timer of a pending timer %d", del_timer_sync(&w.timer));
}

/* --- completions --- */

static void xp_completions(void)
{
	DECLARE_COMPLETION_ONSTACK(c);

	xp_note("completion: done at first %d", completion_done(&c));
	// A completion counts: two calls allow two tries to succeed, the third gives 0 and the timed
	// wait runs out with 0.
	complete(&c);
	complete(&c);
	xp_note("completion: try %d", try_wait_for_completion(&c));
	xp_note("completion: try %d", try_wait_for_completion(&c));
	xp_note("completion: try %d", try_wait_for_completion(&c));
	xp_note("completion: wait times out %lu",
		wait_for_completion_timeout(&c, 2));
	// Unlike complete(), this is not used up by waiters, so both waits below return at once with
	// 1, until reinit_completion clears it.
	complete_all(&c);
	xp_note("completion: after complete_all, wait gives %lu",
		wait_for_completion_timeout(&c, 1));
	xp_note("completion: and again %lu", wait_for_completion_timeout(&c, 1));
	reinit_completion(&c);
	xp_note("completion: reinit, done %d", completion_done(&c));
}

/* --- destroy drains work that queues itself --- */

struct xp_chain {
	struct work_struct work;
	struct workqueue_struct *wq;
	int left;
};

static void xp_chain_fn(struct work_struct *work)
{
	struct xp_chain *c = container_of(work, struct xp_chain, work);

	xp_note("drain: link %d", c->left);
	// Starting from 2 the item logs links 2, 1 and 0 and queues itself twice.
	if (c->left-- > 0)
		queue_work(c->wq, work);
}

static void xp_drain(void)
{
	static struct xp_chain c;

	// Stored before the item is queued, as xp_chain_fn queues through it.
	c.wq = create_singlethread_workqueue("xp-chain");
	if (!c.wq) {
		xp_note("drain: no queue");
		return;
	}
	c.left = 2;
	INIT_WORK(&c.work, xp_chain_fn);
	queue_work(c.wq, &c.work);
	// Called with no flush before it. Draining still accepts work queued by the queue's own items,
	// so all three links are logged before "destroyed".
	destroy_workqueue(c.wq);
	xp_note("drain: destroyed");
}

/* --- events: delivery, rings, sequence numbers --- */

static struct video_device xp_vdev;
static struct v4l2_prio_state xp_prio;
static struct v4l2_device xp_v4l2_dev;
static struct v4l2_subdev xp_sd;
static struct v4l2_fh xp_fh1, xp_fh2;

// Receives what v4l2_subdev_notify_event passes to the parent V4L2 device, in addition to queueing
// the event on the sub-device's node.
static void xp_notify(struct v4l2_subdev *sd, unsigned int notification,
		      void *arg)
{
	const struct v4l2_event *ev = arg;

	xp_note("events: notify hook, event notification %d, type %u",
		notification == V4L2_DEVICE_NOTIFY_EVENT, ev->type);
}

static void xp_dequeue_all(const char *name, struct v4l2_fh *fh)
{
	struct v4l2_event ev;
	int ret;

	// The last argument asks for no blocking, so an empty handle ends the loop with -ENOENT. The
	// changes field shares a union with data, hence the test of the type.
	while (!(ret = v4l2_event_dequeue(fh, &ev, 1)))
		xp_note("events: %s got type %u data %u changes %u sequence %u pending %u",
			name, ev.type, ev.u.data[0],
			ev.type == V4L2_EVENT_SOURCE_CHANGE ?
				ev.u.src_change.changes : 0,
			ev.sequence, ev.pending);
	xp_note("events: %s empty: %d", name, ret);
}

// Sets up by hand just the fields of the video device that the file handle and event code needs;
// the device itself is not registered. Two open handles then give a count of 2 at the default
// priority.
static void xp_events(void)
{
	struct v4l2_event_subscription sub = { 0 };
	struct v4l2_event ev;
	int i;

	v4l2_prio_init(&xp_prio);
	xp_vdev.prio = &xp_prio;
	spin_lock_init(&xp_vdev.fh_lock);
	INIT_LIST_HEAD(&xp_vdev.fh_list);
	xp_v4l2_dev.notify = xp_notify;
	xp_sd.v4l2_dev = &xp_v4l2_dev;
	xp_sd.devnode = &xp_vdev;
	v4l2_fh_init(&xp_fh1, &xp_vdev);
	v4l2_fh_add(&xp_fh1);
	v4l2_fh_init(&xp_fh2, &xp_vdev);
	v4l2_fh_add(&xp_fh2);
	xp_note("events: handles at the default priority %d",
		atomic_read(&xp_prio.prios[V4L2_PRIORITY_DEFAULT]));

	sub.type = V4L2_EVENT_PRIVATE_START;
	xp_note("events: fh1 subscribes a private event, ring of 2: %d",
		v4l2_event_subscribe(&xp_fh1, &sub, 2, NULL));
	sub.type = V4L2_EVENT_SOURCE_CHANGE;
	xp_note("events: fh2 subscribes source changes: %d",
		v4l2_src_change_event_subscribe(&xp_fh2, &sub));
	// The source change helper accepts its own event type alone, so an end-of-stream subscription
	// gives -EINVAL.
	xp_note("events: fh1 subscribes source changes through the private path: %d",
		v4l2_src_change_event_subscribe(&xp_fh1, &(struct v4l2_event_subscription){
			.type = V4L2_EVENT_EOS }));
	// V4L2_EVENT_ALL is meant for unsubscribing, so subscribing to it gives -EINVAL.
	sub.type = V4L2_EVENT_ALL;
	xp_note("events: subscribing to all: %d",
		v4l2_event_subscribe(&xp_fh1, &sub, 1, NULL));

	// The third event pushes out the oldest. Data 2 and 3 remain, with sequence numbers 1 and 2,
	// so the gap at 0 shows the loss.
	for (i = 1; i <= 3; i++) {
		memset(&ev, 0, sizeof(ev));
		ev.type = V4L2_EVENT_PRIVATE_START;
		ev.u.data[0] = i;
		v4l2_event_queue_fh(&xp_fh1, &ev);
	}
	xp_note("events: fh1 pending after 3 into a ring of 2: %d",
		v4l2_event_pending(&xp_fh1));

	memset(&ev, 0, sizeof(ev));
	ev.type = V4L2_EVENT_SOURCE_CHANGE;
	ev.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
	v4l2_subdev_notify_event(&xp_sd, &ev);
	// The ring holds one event, so this one is merged with the last: changes 1 and 2 become 3,
	// with one event pending. Only fh2 receives it, as fh1 has no such subscription.
	ev.u.src_change.changes = 2;
	v4l2_subdev_notify_event(&xp_sd, &ev);
	xp_note("events: fh2 pending after 2 into a ring of 1: %d",
		v4l2_event_pending(&xp_fh2));

	xp_dequeue_all("fh1", &xp_fh1);
	xp_dequeue_all("fh2", &xp_fh2);

	// Leaves an event waiting on fh2, to show that unsubscribing discards it and the pending count
	// falls to 0.
	memset(&ev, 0, sizeof(ev));
	ev.type = V4L2_EVENT_SOURCE_CHANGE;
	v4l2_subdev_notify_event(&xp_sd, &ev);
	sub.type = V4L2_EVENT_SOURCE_CHANGE;
	xp_note("events: fh2 unsubscribes: %d",
		v4l2_event_unsubscribe(&xp_fh2, &sub));
	xp_note("events: fh2 pending after unsubscribing: %d",
		v4l2_event_pending(&xp_fh2));

	v4l2_fh_del(&xp_fh1);
	// Also drops fh1's private event subscription, which was not removed explicitly.
	v4l2_fh_exit(&xp_fh1);
	v4l2_fh_del(&xp_fh2);
	v4l2_fh_exit(&xp_fh2);
	xp_note("events: handles at the default priority after closing %d",
		atomic_read(&xp_prio.prios[V4L2_PRIORITY_DEFAULT]));
}

// Runs the scenarios one after another; each finishes its own work and timers before it returns,
// so the trace is complete when printed. Loading succeeds even if a queue could not be created,
// and the trace then says so.
static int __init execprobe_init(void)
{
	xp_ordered();
	xp_cancel();
	xp_mod();
	xp_waits();
	xp_completions();
	xp_drain();
	xp_events();
	xp_note("done");
	xp_print();
	return 0;
}

// Nothing outlives init, so there is nothing to undo, but without an exit function the module
// could not be unloaded.
static void __exit execprobe_exit(void)
{
}

module_init(execprobe_init);
module_exit(execprobe_exit);
MODULE_DESCRIPTION("Test-only scenarios of the execution model");
MODULE_LICENSE("GPL");
