// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only stand-in for the platform's video pipeline driver, for the
 * arm64 real-kernel check; never shipped.
 *
 * Its node lists sub-device nodes in "mrlk,subdevs". For each one it keeps
 * a V4L2 device with its own media device and an asynchronous notifier
 * that waits for that node's sub-device. When it is bound, the sub-device
 * node is registered, and the media device too, under the sub-device's own
 * device: that is where v4l2-compliance looks for a sub-device's media
 * device. When the sub-device goes, both go, and come back when it binds
 * again.
 *
 * debugfs, vmpipe/<node name>/:
 *   stream  write 1 or 0: the sub-device's s_stream; read: 1 while bound
 *   regs    the non-zero words of the node's first register window, one
 *           "offset value" line each (hex), read through a mapping of
 *           this module's own
 */

#include <linux/debugfs.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <media/media-device.h>
#include <media/v4l2-async.h>
#include <media/v4l2-device.h>
#include <media/v4l2-subdev.h>

// Caps the mapped window at 0x200 bytes, so the regs file shows at most 128 words of 32 bits.
#define VMPIPE_REGS_MAX 0x200

// State for one "mrlk,subdevs" entry. A non-NULL np marks an entry that vmpipe_sub_init has set
// up, and vmpipe_sub_cleanup returns at once when it is NULL.
struct vmpipe_sub {
	struct device *dev;
	struct device_node *np;
	struct v4l2_device v4l2_dev;
	struct media_device mdev;
	struct v4l2_async_notifier notifier;
	/* Protects sd against unbind while a debugfs write uses it. */
	struct mutex lock;
	struct v4l2_subdev *sd;
	// Set once media_device_register has succeeded, so that unbind and cleanup between them
	// unregister the media device one time.
	bool media_registered;
	// Stays NULL when the node has no translatable first address; the regs file is then left out
	// and there is nothing to unmap.
	void __iomem *regs;
	resource_size_t regs_size;
	struct dentry *dir;
};

struct vmpipe {
	unsigned int nsubs;
	struct vmpipe_sub *subs;
	struct dentry *root;
};

static inline struct vmpipe_sub *to_sub(struct v4l2_async_notifier *n)
{
	return container_of(n, struct vmpipe_sub, notifier);
}

// Publishes the sub-device under the lock, so a stream write sees either NULL or a bound
// sub-device.
static int vmpipe_bound(struct v4l2_async_notifier *notifier,
			struct v4l2_subdev *sd, struct v4l2_async_subdev *asd)
{
	struct vmpipe_sub *sub = to_sub(notifier);

	mutex_lock(&sub->lock);
	sub->sd = sd;
	mutex_unlock(&sub->lock);
	dev_info(sub->dev, "%pOFn: bound %s\n", sub->np, sd->name);
	return 0;
}

// Runs once everything the notifier waits for is bound. Here that is a single sub-device, so
// sub->sd has already been set by vmpipe_bound.
static int vmpipe_complete(struct v4l2_async_notifier *notifier)
{
	struct vmpipe_sub *sub = to_sub(notifier);
	int ret;

	ret = v4l2_device_register_subdev_nodes(&sub->v4l2_dev);
	if (ret < 0) {
		dev_err(sub->dev, "%pOFn: sub-device node: %d\n", sub->np, ret);
		return ret;
	}

	// Registration takes the media node's parent from mdev.dev, so the pipeline's device set in
	// vmpipe_sub_init has to be replaced before the call.
	sub->mdev.dev = sub->sd->dev;
	ret = media_device_register(&sub->mdev);
	if (ret < 0) {
		dev_err(sub->dev, "%pOFn: media device: %d\n", sub->np, ret);
		return ret;
	}
	sub->media_registered = true;
	dev_info(sub->dev, "%pOFn: nodes registered\n", sub->np);
	return 0;
}

// Taking the lock makes this wait for an s_stream call in progress; a stream write that gets the
// lock afterwards finds sd NULL and returns -ENODEV.
static void vmpipe_unbind(struct v4l2_async_notifier *notifier,
			  struct v4l2_subdev *sd, struct v4l2_async_subdev *asd)
{
	struct vmpipe_sub *sub = to_sub(notifier);

	mutex_lock(&sub->lock);
	if (sub->media_registered) {
		media_device_unregister(&sub->mdev);
		sub->media_registered = false;
	}
	sub->sd = NULL;
	mutex_unlock(&sub->lock);
	dev_info(sub->dev, "%pOFn: unbound %s\n", sub->np, sd->name);
}

static const struct v4l2_async_notifier_operations vmpipe_notify_ops = {
	.bound = vmpipe_bound,
	.complete = vmpipe_complete,
	.unbind = vmpipe_unbind,
};

static ssize_t vmpipe_stream_write(struct file *file, const char __user *buf,
				   size_t count, loff_t *ppos)
{
	struct vmpipe_sub *sub = file_inode(file)->i_private;
	bool enable;
	int ret;

	ret = kstrtobool_from_user(buf, count, &enable);
	if (ret)
		return ret;

	// The lock is held across s_stream itself, not just the test of sd, or the sub-device could
	// unbind in the middle of the call.
	mutex_lock(&sub->lock);
	if (sub->sd)
		ret = v4l2_subdev_call(sub->sd, video, s_stream, enable);
	else
		ret = -ENODEV;
	mutex_unlock(&sub->lock);

	return ret < 0 ? ret : count;
}

static ssize_t vmpipe_stream_read(struct file *file, char __user *buf,
				  size_t count, loff_t *ppos)
{
	struct vmpipe_sub *sub = file_inode(file)->i_private;
	// Room for one digit, the newline and the terminator.
	char text[3];

	mutex_lock(&sub->lock);
	snprintf(text, sizeof(text), "%d\n", sub->sd ? 1 : 0);
	mutex_unlock(&sub->lock);

	return simple_read_from_buffer(buf, count, ppos, text, strlen(text));
}

static const struct file_operations vmpipe_stream_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = vmpipe_stream_read,
	.write = vmpipe_stream_write,
	.llseek = default_llseek,
};

static int vmpipe_regs_show(struct seq_file *s, void *unused)
{
	struct vmpipe_sub *sub = s->private;
	resource_size_t off;
	u32 val;

	// The bound off + 4 keeps the last read inside the window: with 0x200 bytes the final offset
	// is 0x1fc. Each pass reads the device again, and an offset missing from the output read as
	// zero.
	for (off = 0; off + 4 <= sub->regs_size; off += 4) {
		val = readl(sub->regs + off);
		if (val)
			seq_printf(s, "0x%04llx 0x%08x\n",
				   (unsigned long long)off, val);
	}
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(vmpipe_regs);

// Acquires the node reference, mapping, media device, V4L2 device and notifier in that order, and
// registers the notifier last. A failure jumps to the label that releases what has been taken so
// far, in reverse.
static int vmpipe_sub_init(struct platform_device *pdev, struct vmpipe *pipe,
			   struct vmpipe_sub *sub, unsigned int index)
{
	struct device *dev = &pdev->dev;
	struct v4l2_async_subdev *asd;
	struct resource res;
	int ret;

	sub->dev = dev;
	// Takes a reference on the node, dropped by of_node_put on the error path or in
	// vmpipe_sub_cleanup.
	sub->np = of_parse_phandle(dev->of_node, "mrlk,subdevs", index);
	if (!sub->np) {
		dev_err(dev, "mrlk,subdevs entry %u is not a node\n", index);
		return -EINVAL;
	}
	mutex_init(&sub->lock);

	// A node without an address is accepted. ioremap does not claim the region, so this mapping
	// leaves the sub-device's own driver free to request it.
	if (!of_address_to_resource(sub->np, 0, &res)) {
		sub->regs_size = min_t(resource_size_t, resource_size(&res),
				       VMPIPE_REGS_MAX);
		sub->regs = ioremap(res.start, sub->regs_size);
		if (!sub->regs) {
			ret = -ENOMEM;
			goto err_node;
		}
	}

	strscpy(sub->mdev.model, "vmpipe", sizeof(sub->mdev.model));
	snprintf(sub->mdev.bus_info, sizeof(sub->mdev.bus_info),
		 "platform:%pOFn", sub->np);
	sub->mdev.dev = dev;
	// Must come before a sub-device can bind: binding adds the sub-device's entity to the media
	// device that v4l2_dev.mdev points to.
	media_device_init(&sub->mdev);

	// Set before v4l2_device_register, which makes up a name from the driver and device only when
	// this one is empty.
	snprintf(sub->v4l2_dev.name, sizeof(sub->v4l2_dev.name), "vmpipe-%pOFn",
		 sub->np);
	sub->v4l2_dev.mdev = &sub->mdev;
	ret = v4l2_device_register(dev, &sub->v4l2_dev);
	if (ret < 0)
		goto err_media;

	v4l2_async_notifier_init(&sub->notifier);
	// The notifier allocates the entry and takes its own node reference;
	// v4l2_async_notifier_cleanup releases both.
	asd = v4l2_async_notifier_add_fwnode_subdev(&sub->notifier,
						    of_fwnode_handle(sub->np),
						    sizeof(*asd));
	if (IS_ERR(asd)) {
		ret = PTR_ERR(asd);
		goto err_v4l2;
	}
	sub->notifier.ops = &vmpipe_notify_ops;

	sub->dir = debugfs_create_dir(kbasename(sub->np->full_name),
				      pipe->root);
	debugfs_create_file("stream", 0600, sub->dir, sub, &vmpipe_stream_fops);
	if (sub->regs)
		debugfs_create_file("regs", 0400, sub->dir, sub,
				    &vmpipe_regs_fops);

	// If the sub-device is already present, bound and complete run inside this call, so the lock,
	// the ops and both devices must be ready by now.
	ret = v4l2_async_notifier_register(&sub->v4l2_dev, &sub->notifier);
	if (ret < 0) {
		dev_err(dev, "%pOFn: notifier: %d\n", sub->np, ret);
		goto err_notifier;
	}
	return 0;

// The labels fall through, each undoing one earlier stage.
err_notifier:
	debugfs_remove_recursive(sub->dir);
	v4l2_async_notifier_cleanup(&sub->notifier);
err_v4l2:
	v4l2_device_unregister(&sub->v4l2_dev);
err_media:
	media_device_cleanup(&sub->mdev);
	if (sub->regs)
		iounmap(sub->regs);
err_node:
	mutex_destroy(&sub->lock);
	of_node_put(sub->np);
	sub->np = NULL;
	return ret;
}

// Undoes vmpipe_sub_init for one entry.
static void vmpipe_sub_cleanup(struct vmpipe_sub *sub)
{
	if (!sub->np)
		return;

	// Goes first because it unbinds a bound sub-device, and vmpipe_unbind still needs the lock and
	// the media device.
	v4l2_async_notifier_unregister(&sub->notifier);
	v4l2_async_notifier_cleanup(&sub->notifier);
	// The files go before the mapping and the mutex that their handlers use.
	debugfs_remove_recursive(sub->dir);
	if (sub->media_registered)
		media_device_unregister(&sub->mdev);
	v4l2_device_unregister(&sub->v4l2_dev);
	media_device_cleanup(&sub->mdev);
	if (sub->regs)
		iounmap(sub->regs);
	mutex_destroy(&sub->lock);
	of_node_put(sub->np);
	sub->np = NULL;
}

static int vmpipe_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct vmpipe *pipe;
	unsigned int i;
	int count, ret;

	// With no cells name, each 32-bit cell of the property counts as one phandle.
	count = of_count_phandle_with_args(dev->of_node, "mrlk,subdevs", NULL);
	if (count <= 0) {
		dev_err(dev, "no mrlk,subdevs\n");
		return -EINVAL;
	}

	pipe = devm_kzalloc(dev, sizeof(*pipe), GFP_KERNEL);
	if (!pipe)
		return -ENOMEM;
	// The zeroed array gives each entry a NULL np, NULL regs and a clear media_registered to start
	// from.
	pipe->subs = devm_kcalloc(dev, count, sizeof(*pipe->subs), GFP_KERNEL);
	if (!pipe->subs)
		return -ENOMEM;
	pipe->nsubs = count;
	platform_set_drvdata(pdev, pipe);

	pipe->root = debugfs_create_dir("vmpipe", NULL);

	for (i = 0; i < pipe->nsubs; i++) {
		ret = vmpipe_sub_init(pdev, pipe, &pipe->subs[i], i);
		if (ret < 0)
			goto err;
	}

	dev_info(dev, "waiting for %u sub-devices\n", pipe->nsubs);
	return 0;

err:
	// Entry i has already undone itself, so this starts one below it: a failure at i = 2 cleans up
	// entries 1 and 0.
	while (i--)
		vmpipe_sub_cleanup(&pipe->subs[i]);
	debugfs_remove_recursive(pipe->root);
	return ret;
}

static int vmpipe_remove(struct platform_device *pdev)
{
	struct vmpipe *pipe = platform_get_drvdata(pdev);
	unsigned int i;

	// Counts down with the decrement in the condition, since i is unsigned: three entries are
	// visited as 2, 1, 0.
	for (i = pipe->nsubs; i--;)
		vmpipe_sub_cleanup(&pipe->subs[i]);
	debugfs_remove_recursive(pipe->root);
	return 0;
}

static const struct of_device_id vmpipe_of_match[] = {
	{ .compatible = "mrlk,vm-pipeline" },
	{ }
};
MODULE_DEVICE_TABLE(of, vmpipe_of_match);

static struct platform_driver vmpipe_driver = {
	.driver = {
		.name = "vmpipe",
		.of_match_table = vmpipe_of_match,
	},
	.probe = vmpipe_probe,
	.remove = vmpipe_remove,
};
module_platform_driver(vmpipe_driver);

MODULE_DESCRIPTION("Test-only video pipeline stand-in");
MODULE_LICENSE("GPL v2");
