// SPDX-License-Identifier: GPL-2.0
/*
 * memlink: gives user programs the bus address of a dma-buf.
 *
 * A program passes a dma-buf descriptor to /dev/memlink; the module attaches
 * its own device to the buffer, maps it for DMA and returns the address of
 * the mapping. Each import keeps its own buffer reference and its mapping
 * until the program closes its /dev/memlink file.
 */

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/dma-mapping.h>
#include <linux/fs.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/scatterlist.h>
#include <linux/slab.h>

#include "memlink.h"

#define MLK_NAME "memlink"

/* Per open file. */
struct mlk_file {
	struct mutex lock;		/* guards imports */
	struct list_head imports;	/* newest first */
};

/* One successful request. */
struct mlk_import {
	struct list_head node;
	struct dma_buf *dmabuf;
	struct dma_buf_attachment *attach;
	struct sg_table *sgt;
};

static u64 mlk_dma_mask = DMA_BIT_MASK(32);

static struct device_dma_parameters mlk_dma_parms = {
	.max_segment_size = 0xFFFFFFFF,
	.min_align_mask = 0,
	.segment_boundary_mask = DMA_BIT_MASK(32),
};

static dev_t mlk_devt;
static struct class *mlk_class;
static struct cdev mlk_cdev;
static struct device *mlk_dev;

static int mlk_open(struct inode *inode, struct file *file)
{
	struct mlk_file *data;

	data = kzalloc(sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	mutex_init(&data->lock);
	INIT_LIST_HEAD(&data->imports);
	file->private_data = data;

	return 0;
}

static void mlk_unmap(struct mlk_import *imp)
{
	dma_buf_unmap_attachment_unlocked(imp->attach, imp->sgt,
					  DMA_BIDIRECTIONAL);
	dma_buf_detach(imp->dmabuf, imp->attach);
	dma_buf_put(imp->dmabuf);
}

static long mlk_attach(struct mlk_file *data, u32 fd)
{
	struct dma_buf *dmabuf;
	struct mlk_import *imp;
	dma_addr_t addr;
	long ret;

	dmabuf = dma_buf_get((int)fd);
	if (IS_ERR(dmabuf))
		return PTR_ERR(dmabuf);

	imp = kzalloc(sizeof(*imp), GFP_KERNEL);
	if (!imp) {
		ret = -ENOMEM;
		goto err_put;
	}
	imp->dmabuf = dmabuf;

	imp->attach = dma_buf_attach(dmabuf, mlk_dev);
	if (IS_ERR(imp->attach)) {
		ret = PTR_ERR(imp->attach);
		goto err_free;
	}

	imp->sgt = dma_buf_map_attachment_unlocked(imp->attach,
						   DMA_BIDIRECTIONAL);
	if (IS_ERR(imp->sgt)) {
		ret = PTR_ERR(imp->sgt);
		goto err_detach;
	}

	addr = sg_dma_address(imp->sgt->sgl);
	if (addr > 0xFFFFFFFFULL) {
		ret = -ERANGE;
		goto err_unmap;
	}

	/*
	 * Only one address goes back to the caller, so a mapping in several
	 * pieces cannot be described: the device would run past the first
	 * piece into unrelated memory.
	 */
	if (imp->sgt->nents != 1) {
		ret = -EINVAL;
		goto err_unmap;
	}

	ret = mutex_lock_interruptible(&data->lock);
	if (ret)
		goto err_unmap;
	list_add(&imp->node, &data->imports);
	mutex_unlock(&data->lock);

	return (long)addr;

err_unmap:
	dma_buf_unmap_attachment_unlocked(imp->attach, imp->sgt,
					  DMA_BIDIRECTIONAL);
err_detach:
	dma_buf_detach(dmabuf, imp->attach);
err_free:
	kfree(imp);
err_put:
	dma_buf_put(dmabuf);
	return ret;
}

static long mlk_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd != MLK_IOCTL_ATTACH)
		return -ENOTTY;

	/* The argument is the descriptor itself, not a pointer to it. */
	return mlk_attach(file->private_data, (u32)arg);
}

static int mlk_release(struct inode *inode, struct file *file)
{
	struct mlk_file *data = file->private_data;
	struct mlk_import *imp, *next;

	mutex_lock(&data->lock);
	list_for_each_entry_safe(imp, next, &data->imports, node) {
		mlk_unmap(imp);
		list_del(&imp->node);
		kfree(imp);
	}
	mutex_unlock(&data->lock);

	mutex_destroy(&data->lock);
	kfree(data);

	return 0;
}

static const struct file_operations mlk_file_ops = {
	.owner = THIS_MODULE,
	.open = mlk_open,
	.release = mlk_release,
	.unlocked_ioctl = mlk_ioctl,
};

/* The four start-up messages end without a line feed. */
static int __init mlk_init(void)
{
	int ret;

	ret = alloc_chrdev_region(&mlk_devt, 0, 1, MLK_NAME);
	if (ret) {
		pr_err("%s: failed to allocate device number: %d",
		       MLK_NAME, ret);
		return ret;
	}

	mlk_class = class_create(MLK_NAME);
	if (IS_ERR(mlk_class)) {
		ret = PTR_ERR(mlk_class);
		pr_err("%s: failed to register class: %d", MLK_NAME, ret);
		goto err_unregister_region;
	}

	cdev_init(&mlk_cdev, &mlk_file_ops);
	mlk_cdev.owner = THIS_MODULE;
	ret = cdev_add(&mlk_cdev, mlk_devt, 1);
	if (ret) {
		pr_err("%s: failed to create character device: %d",
		       MLK_NAME, ret);
		goto err_destroy_class;
	}

	mlk_dev = device_create(mlk_class, NULL, mlk_devt, NULL, MLK_NAME);
	if (IS_ERR(mlk_dev)) {
		ret = PTR_ERR(mlk_dev);
		pr_err("%s: failed to create device file: %d", MLK_NAME, ret);
		goto err_del_cdev;
	}

	/* All mappings are made for this device, within 32 bits. */
	mlk_dev->dma_mask = &mlk_dma_mask;
	mlk_dev->dma_parms = &mlk_dma_parms;

	return 0;

err_del_cdev:
	cdev_del(&mlk_cdev);
err_destroy_class:
	class_destroy(mlk_class);
err_unregister_region:
	unregister_chrdev_region(mlk_devt, 1);
	return ret;
}

static void __exit mlk_exit(void)
{
	device_destroy(mlk_class, mlk_devt);
	cdev_del(&mlk_cdev);
	class_destroy(mlk_class);
	unregister_chrdev_region(mlk_devt, 1);
}

module_init(mlk_init);
module_exit(mlk_exit);

MODULE_DESCRIPTION("DMA-buffer import device");
MODULE_LICENSE("GPL");
MODULE_IMPORT_NS(DMA_BUF);
