/* Character devices: a range of device numbers served by file operations. */
#ifndef _HK_LINUX_CDEV_H
#define _HK_LINUX_CDEV_H

#include <linux/compiler.h>
#include <linux/fs.h>
#include <linux/types.h>

struct module;

struct cdev {
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
	int added;
};

HK_EXTERN_C_BEGIN
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
/* Fault injection: "cdev_add". */
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);
HK_EXTERN_C_END

#endif
