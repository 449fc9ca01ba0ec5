/*
 * Files, inodes, file operations and character-device numbers. Device
 * numbers are the C library's dev_t with the kernel's 12/20-bit split.
 * A test opens a node with hk::open_node (hk/chardev.h), which builds the
 * inode and file and calls the driver's file operations as the VFS would.
 */
#ifndef _HK_LINUX_FS_H
#define _HK_LINUX_FS_H

#include <fcntl.h>
#include <sys/types.h>
#include <linux/compiler.h>
#include <linux/types.h>

struct module;
struct cdev;
struct poll_table_struct;
struct vm_area_struct;

typedef unsigned int fmode_t;
/* loff_t is the C library's (sys/types.h). */

#define FMODE_READ ((fmode_t)0x1)
#define FMODE_WRITE ((fmode_t)0x2)

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) ((dev_t)(((ma) << MINORBITS) | (mi)))

struct inode {
	dev_t i_rdev;
	struct cdev *i_cdev;
};

struct file {
	fmode_t f_mode;
	unsigned int f_flags;
	const struct file_operations *f_op;
	struct inode *f_inode;
	void *private_data;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

HK_EXTERN_C_BEGIN
/* Fault injection: "chrdev_region". */
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
HK_EXTERN_C_END

#endif
