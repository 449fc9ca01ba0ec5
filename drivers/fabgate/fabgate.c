// SPDX-License-Identifier: GPL-2.0
/*
 * fabgate: arbitrates the programmable logic between its users and a
 * re-initializer.
 *
 * Shared users are kernel drivers (through the exported functions) and
 * programs that hold /dev/fabgate open read-only. A program that opens
 * /dev/fabgate for writing is the re-initializer: it gets the logic to
 * itself once every shared user has let go, and keeps it until it closes
 * the device. Registered callbacks run around a re-initialization.
 */

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/slab.h>

#include "fabgate.h"

#define FABGATE_NAME "fabgate"

struct fpga_reinit_callback {
	void (*pre_reinit)(void *data);
	void (*post_reinit)(void *data);
	void *data;
	struct list_head node;
};

/* Shared holders take it for reading, the re-initializer for writing. */
static DECLARE_RWSEM(sem);

/*
 * Registered callbacks in registration order. The mutex is held by the
 * re-initializer from its open to its release; it is taken before sem.
 */
static LIST_HEAD(fpga_reinit_callbacks);
static DEFINE_MUTEX(fpga_reinit_callbacks_mutex);

static dev_t fabgate_devt;
static struct class *fabgate_class;
static struct cdev fabgate_cdev;

void acquire_fpga_access(void)
{
	down_read(&sem);
}
EXPORT_SYMBOL(acquire_fpga_access);

int request_fpga_access(void)
{
	return down_read_trylock(&sem);
}
EXPORT_SYMBOL(request_fpga_access);

void release_fpga_access(void)
{
	up_read(&sem);
}
EXPORT_SYMBOL(release_fpga_access);

void register_fpga_reinit_callback(void (*pre_reinit)(void *data),
				   void (*post_reinit)(void *data),
				   void *data)
{
	struct fpga_reinit_callback *cb;

	/* The allocator reports a failure itself; the record is not added. */
	cb = kzalloc(sizeof(*cb), GFP_KERNEL);
	if (!cb)
		return;

	cb->pre_reinit = pre_reinit;
	cb->post_reinit = post_reinit;
	cb->data = data;

	mutex_lock(&fpga_reinit_callbacks_mutex);
	list_add_tail(&cb->node, &fpga_reinit_callbacks);
	mutex_unlock(&fpga_reinit_callbacks_mutex);
}
EXPORT_SYMBOL(register_fpga_reinit_callback);

void unregister_fpga_reinit_callback(void (*pre_reinit)(void *data),
				     void (*post_reinit)(void *data),
				     void *data)
{
	struct fpga_reinit_callback *cb;

	mutex_lock(&fpga_reinit_callbacks_mutex);
	list_for_each_entry(cb, &fpga_reinit_callbacks, node) {
		if (cb->pre_reinit == pre_reinit &&
		    cb->post_reinit == post_reinit && cb->data == data) {
			list_del(&cb->node);
			kfree(cb);
			break;
		}
	}
	mutex_unlock(&fpga_reinit_callbacks_mutex);
}
EXPORT_SYMBOL(unregister_fpga_reinit_callback);

/* Called with fpga_reinit_callbacks_mutex held. */
static void fabgate_call_pre_reinit(void)
{
	struct fpga_reinit_callback *cb;

	list_for_each_entry(cb, &fpga_reinit_callbacks, node)
		if (cb->pre_reinit)
			cb->pre_reinit(cb->data);
}

/* Called with fpga_reinit_callbacks_mutex held. */
static void fabgate_call_post_reinit(void)
{
	struct fpga_reinit_callback *cb;

	list_for_each_entry(cb, &fpga_reinit_callbacks, node)
		if (cb->post_reinit)
			cb->post_reinit(cb->data);
}

static int fabgate_open_reinit(void)
{
	int ret;

	/* A second re-initializer is refused at once, not queued. */
	if (!mutex_trylock(&fpga_reinit_callbacks_mutex))
		return -EBUSY;

	fabgate_call_pre_reinit();

	ret = down_write_killable(&sem);
	if (ret) {
		/* Every pre_reinit call gets its post_reinit call. */
		fabgate_call_post_reinit();
		mutex_unlock(&fpga_reinit_callbacks_mutex);
		return ret;
	}

	/* Both the write lock and the list mutex stay held until release. */
	return 0;
}

static int fabgate_open(struct inode *inode, struct file *file)
{
	if (file->f_mode & FMODE_WRITE)
		return fabgate_open_reinit();

	if (file->f_flags & O_NONBLOCK) {
		if (!down_read_trylock(&sem))
			return -EBUSY;
		return 0;
	}

	down_read(&sem);
	return 0;
}

static int fabgate_release(struct inode *inode, struct file *file)
{
	if (file->f_mode & FMODE_WRITE) {
		up_write(&sem);
		fabgate_call_post_reinit();
		mutex_unlock(&fpga_reinit_callbacks_mutex);
	} else {
		up_read(&sem);
	}

	return 0;
}

static const struct file_operations fabgate_file_ops = {
	.owner = THIS_MODULE,
	.open = fabgate_open,
	.release = fabgate_release,
};

/* The four start-up messages end without a line feed. */
static int __init fabgate_init(void)
{
	struct device *dev;
	int ret;

	ret = alloc_chrdev_region(&fabgate_devt, 0, 1, FABGATE_NAME);
	if (ret) {
		pr_err("%s: failed to allocate device number: %d",
		       FABGATE_NAME, ret);
		return ret;
	}

	fabgate_class = class_create(THIS_MODULE, FABGATE_NAME);
	if (IS_ERR(fabgate_class)) {
		ret = PTR_ERR(fabgate_class);
		pr_err("%s: failed to register class: %d", FABGATE_NAME, ret);
		goto err_unregister_region;
	}

	cdev_init(&fabgate_cdev, &fabgate_file_ops);
	fabgate_cdev.owner = THIS_MODULE;
	ret = cdev_add(&fabgate_cdev, fabgate_devt, 1);
	if (ret) {
		pr_err("%s: failed to create character device: %d",
		       FABGATE_NAME, ret);
		goto err_destroy_class;
	}

	dev = device_create(fabgate_class, NULL, fabgate_devt, NULL,
			    FABGATE_NAME);
	if (IS_ERR(dev)) {
		ret = PTR_ERR(dev);
		pr_err("%s: failed to create device file: %d",
		       FABGATE_NAME, ret);
		goto err_del_cdev;
	}

	return 0;

err_del_cdev:
	cdev_del(&fabgate_cdev);
err_destroy_class:
	class_destroy(fabgate_class);
err_unregister_region:
	unregister_chrdev_region(fabgate_devt, 1);
	return ret;
}

static void __exit fabgate_exit(void)
{
	device_destroy(fabgate_class, fabgate_devt);
	cdev_del(&fabgate_cdev);
	class_destroy(fabgate_class);
	unregister_chrdev_region(fabgate_devt, 1);
}

module_init(fabgate_init);
module_exit(fabgate_exit);

MODULE_DESCRIPTION("FPGA access lock");
MODULE_LICENSE("GPL");
