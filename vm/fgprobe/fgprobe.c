// SPDX-License-Identifier: GPL-2.0
/*
 * fgprobe: a test-only client of fabgate for the real-kernel checks.
 *
 * It registers three callback records, "A" (both callbacks), "B" (only
 * post_reinit) and "C" (only pre_reinit), and appends a word for every call
 * to a log that user space reads from /sys/module/fgprobe/parameters/calls.
 * Writing to /sys/module/fgprobe/parameters/ctl drives the rest:
 *   reset    clear the log
 *   acquire  acquire_fpga_access()
 *   request  request_fpga_access(), logs "request=1" or "request=0"
 *   release  release_fpga_access()
 *   dup      register A's three values once more
 *   undup    unregister A's three values once
 */

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/string.h>

#include "fabgate.h"

static DEFINE_MUTEX(fgprobe_lock);
static char fgprobe_log[PAGE_SIZE / 2];
static int fgprobe_held;
static int fgprobe_regs_a;	/* registrations of A's values */

static char tag_a[] = "A", tag_b[] = "B", tag_c[] = "C";

static void fgprobe_note(const char *word)
{
	size_t len;

	mutex_lock(&fgprobe_lock);
	len = strlen(fgprobe_log);
	snprintf(fgprobe_log + len, sizeof(fgprobe_log) - len, "%s%s",
		 len ? " " : "", word);
	mutex_unlock(&fgprobe_lock);
}

static void fgprobe_pre(void *data)
{
	char word[16];

	snprintf(word, sizeof(word), "pre%s", (const char *)data);
	fgprobe_note(word);
}

static void fgprobe_post(void *data)
{
	char word[16];

	snprintf(word, sizeof(word), "post%s", (const char *)data);
	fgprobe_note(word);
}

static int fgprobe_calls_get(char *buf, const struct kernel_param *kp)
{
	int n;

	mutex_lock(&fgprobe_lock);
	n = scnprintf(buf, PAGE_SIZE, "%s\n", fgprobe_log);
	mutex_unlock(&fgprobe_lock);
	return n;
}

static const struct kernel_param_ops fgprobe_calls_ops = {
	.get = fgprobe_calls_get,
};
module_param_cb(calls, &fgprobe_calls_ops, NULL, 0444);

static int fgprobe_ctl_set(const char *val, const struct kernel_param *kp)
{
	if (sysfs_streq(val, "reset")) {
		mutex_lock(&fgprobe_lock);
		fgprobe_log[0] = '\0';
		mutex_unlock(&fgprobe_lock);
	} else if (sysfs_streq(val, "acquire")) {
		acquire_fpga_access();
		fgprobe_held++;
	} else if (sysfs_streq(val, "request")) {
		int taken = request_fpga_access();

		fgprobe_note(taken ? "request=1" : "request=0");
		if (taken)
			fgprobe_held++;
	} else if (sysfs_streq(val, "release")) {
		if (!fgprobe_held)
			return -EINVAL;
		release_fpga_access();
		fgprobe_held--;
	} else if (sysfs_streq(val, "dup")) {
		register_fpga_reinit_callback(fgprobe_pre, fgprobe_post, tag_a);
		fgprobe_regs_a++;
	} else if (sysfs_streq(val, "undup")) {
		if (fgprobe_regs_a < 2)
			return -EINVAL;
		unregister_fpga_reinit_callback(fgprobe_pre, fgprobe_post,
						tag_a);
		fgprobe_regs_a--;
	} else {
		return -EINVAL;
	}
	return 0;
}

static const struct kernel_param_ops fgprobe_ctl_ops = {
	.set = fgprobe_ctl_set,
};
module_param_cb(ctl, &fgprobe_ctl_ops, NULL, 0200);

static int __init fgprobe_init(void)
{
	register_fpga_reinit_callback(fgprobe_pre, fgprobe_post, tag_a);
	fgprobe_regs_a = 1;
	register_fpga_reinit_callback(NULL, fgprobe_post, tag_b);
	register_fpga_reinit_callback(fgprobe_pre, NULL, tag_c);
	return 0;
}

static void __exit fgprobe_exit(void)
{
	while (fgprobe_held--)
		release_fpga_access();
	while (fgprobe_regs_a--)
		unregister_fpga_reinit_callback(fgprobe_pre, fgprobe_post,
						tag_a);
	unregister_fpga_reinit_callback(NULL, fgprobe_post, tag_b);
	unregister_fpga_reinit_callback(fgprobe_pre, NULL, tag_c);
}

module_init(fgprobe_init);
module_exit(fgprobe_exit);

MODULE_DESCRIPTION("Test client of fabgate");
MODULE_LICENSE("GPL");
