// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only module of the arm64 debug guest's negative check: it does on
 * purpose what the debug kernel must report, so that the guest's verdict
 * is shown to turn red with the kernel's own report. Loaded only in the
 * boot that expects red (vm/run-arm64, guest arm64-debug-5.10-red).
 *
 * fault=hardirq  takes a mutex in a hard interrupt: the callback of a
 *                timer that expires in hard-interrupt context
 *                ("BUG: sleeping function called from invalid context")
 * fault=spinlock takes a mutex while holding a spin lock (the same report)
 * leak=1         allocates a buffer and drops the only pointer to it
 *                (kmemleak's "unreferenced object")
 */
#include <linux/completion.h>
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/spinlock.h>

static char *fault = "";
module_param(fault, charp, 0444);
MODULE_PARM_DESC(fault, "hardirq or spinlock: where to take a mutex");

static bool leak;
module_param(leak, bool, 0444);
MODULE_PARM_DESC(leak, "leave an unreferenced allocation behind");

static DEFINE_MUTEX(vmbad_mutex);
static DEFINE_SPINLOCK(vmbad_lock);
static struct hrtimer vmbad_timer;
static DECLARE_COMPLETION(vmbad_fired);
static bool vmbad_timer_used;

static enum hrtimer_restart vmbad_timer_fn(struct hrtimer *t)
{
	/* Uncontended, so it does not sleep: only the check sees it. */
	mutex_lock(&vmbad_mutex);
	mutex_unlock(&vmbad_mutex);
	complete(&vmbad_fired);
	return HRTIMER_NORESTART;
}

/* Not inlined: the allocation's backtrace names it. */
static noinline void *vmbad_leak(size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

static int __init vmbad_init(void)
{
	if (leak) {
		void *p = vmbad_leak(96);

		if (!p)
			return -ENOMEM;
		pr_info("vmbad: left a 96-byte allocation unreferenced\n");
	}
	if (!strcmp(fault, "hardirq")) {
		hrtimer_init(&vmbad_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		vmbad_timer.function = vmbad_timer_fn;
		vmbad_timer_used = true;
		hrtimer_start(&vmbad_timer, ms_to_ktime(1), HRTIMER_MODE_REL_HARD);
		wait_for_completion(&vmbad_fired);
		pr_info("vmbad: took a mutex in a hard interrupt\n");
	} else if (!strcmp(fault, "spinlock")) {
		spin_lock(&vmbad_lock);
		mutex_lock(&vmbad_mutex);
		mutex_unlock(&vmbad_mutex);
		spin_unlock(&vmbad_lock);
		pr_info("vmbad: took a mutex under a spin lock\n");
	} else if (*fault) {
		pr_err("vmbad: unknown fault '%s'\n", fault);
		return -EINVAL;
	}
	return 0;
}

static void __exit vmbad_exit(void)
{
	if (vmbad_timer_used)
		hrtimer_cancel(&vmbad_timer);
}

module_init(vmbad_init);
module_exit(vmbad_exit);
MODULE_DESCRIPTION("Test-only faults for the debug kernel's negative check");
MODULE_LICENSE("GPL");
