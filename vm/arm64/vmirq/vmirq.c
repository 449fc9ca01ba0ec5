// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only interrupt raiser for the arm64 real-kernel check; never
 * shipped.
 *
 * Its node lists device nodes in "mrlk,devices". For each one it maps the
 * node's first register window without claiming it (the node's driver has
 * claimed it; the window is plain memory on the test board, so what the
 * driver wrote stays there and what is preset here is what the driver
 * reads), finds the interrupt line of the node (index 0 of its
 * "interrupts", the line its driver requested) and raises that line by
 * setting it pending in the interrupt controller, as the device would by
 * asserting it.
 *
 * debugfs, vmirq/<node name>/:
 *   regs       read: the non-zero words of the window, one "offset value"
 *              line each (hex); write: "offset value" pairs (any base that
 *              kstrtou32 takes), each stored as one 32-bit word
 *   raise      write 1: raise the line; returns once the line has been
 *              taken by a CPU (its count moved) and synchronize_irq() has
 *              returned, so the hard handler and any thread it woke are
 *              done; -ENXIO when no driver holds the line, -ETIMEDOUT when
 *              it never fired
 *   line       "irq V hwirq H count C unhandled U action NAME": the Linux
 *              number, the controller's number, how often the line fired,
 *              how many of this module's raises every handler said were
 *              not theirs (IRQ_NONE), and the name the driver requested
 *              the line with ("-" when free)
 *
 * IRQ_NONE is seen in the kernel's spurious-interrupt accounting of the
 * line (as 5.10's kernel/irq/spurious.c note_interrupt keeps it): each
 * unhandled interrupt sets last_unhandled to the current jiffies and
 * either restarts irqs_unhandled at 1 (the previous one was more than
 * HZ/10 before) or increments it, so the pair changes with every one,
 * while irqs_unhandled alone may stay at 1.
 */

#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/irqdesc.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_irq.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

/* The part of a window the registers of our cores live in. */
#define VMIRQ_REGS_MAX		0x1000
/* How long a raised line may take to fire. */
#define VMIRQ_RAISE_TIMEOUT_MS	2000
/* The longest "regs" write: a few dozen pairs. */
#define VMIRQ_WRITE_MAX		2048

struct vmirq_dev {
	struct device *dev;
	struct device_node *np;
	void __iomem *regs;
	resource_size_t regs_size;
	unsigned int irq;
	/* Serialises raises of this line. */
	struct mutex lock;
	/* Raises that no handler claimed. */
	unsigned int unhandled;
	struct dentry *dir;
};

struct vmirq {
	unsigned int ndevs;
	struct vmirq_dev *devs;
	struct dentry *root;
};

static unsigned int vmirq_count(struct irq_desc *desc)
{
	return READ_ONCE(desc->tot_count);
}

/* The line's record of unhandled interrupts (see the top of the file). */
static void vmirq_unhandled(struct irq_desc *desc, unsigned int *count,
			    unsigned long *last)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);
	*count = desc->irqs_unhandled;
	*last = desc->last_unhandled;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static int vmirq_raise(struct vmirq_dev *vd)
{
	struct irq_desc *desc = irq_to_desc(vd->irq);
	unsigned long timeout, last0, last1;
	unsigned int before, un0, un1;
	int ret;

	if (!desc || !irq_has_action(vd->irq))
		return -ENXIO;

	mutex_lock(&vd->lock);
	vmirq_unhandled(desc, &un0, &last0);
	before = vmirq_count(desc);
	ret = irq_set_irqchip_state(vd->irq, IRQCHIP_STATE_PENDING, true);
	if (ret) {
		dev_err(vd->dev, "%pOFn: cannot raise irq %u: %d\n", vd->np,
			vd->irq, ret);
		goto out;
	}

	timeout = jiffies + msecs_to_jiffies(VMIRQ_RAISE_TIMEOUT_MS);
	while (vmirq_count(desc) == before) {
		if (time_after(jiffies, timeout)) {
			dev_err(vd->dev, "%pOFn: irq %u did not fire\n", vd->np,
				vd->irq);
			ret = -ETIMEDOUT;
			goto out;
		}
		usleep_range(100, 200);
	}
	/* The hard handler has run or runs now; wait for it and its thread. */
	synchronize_irq(vd->irq);
	vmirq_unhandled(desc, &un1, &last1);
	if (un1 != un0 || last1 != last0)
		vd->unhandled++;
out:
	mutex_unlock(&vd->lock);
	return ret;
}

static ssize_t vmirq_raise_write(struct file *file, const char __user *buf,
				 size_t count, loff_t *ppos)
{
	struct vmirq_dev *vd = file_inode(file)->i_private;
	bool raise;
	int ret;

	ret = kstrtobool_from_user(buf, count, &raise);
	if (ret)
		return ret;
	if (!raise)
		return -EINVAL;
	ret = vmirq_raise(vd);
	return ret < 0 ? ret : count;
}

static const struct file_operations vmirq_raise_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = vmirq_raise_write,
	.llseek = no_llseek,
};

static int vmirq_line_show(struct seq_file *s, void *unused)
{
	struct vmirq_dev *vd = s->private;
	struct irq_desc *desc = irq_to_desc(vd->irq);
	struct irq_data *data;
	unsigned long flags;

	if (!desc)
		return -ENXIO;
	data = irq_desc_get_irq_data(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);
	seq_printf(s, "irq %u hwirq %lu count %u unhandled %u action %s\n",
		   vd->irq, data->hwirq, desc->tot_count, READ_ONCE(vd->unhandled),
		   desc->action && desc->action->name ? desc->action->name : "-");
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(vmirq_line);

static int vmirq_regs_show(struct seq_file *s, void *unused)
{
	struct vmirq_dev *vd = s->private;
	resource_size_t off;
	u32 val;

	for (off = 0; off + 4 <= vd->regs_size; off += 4) {
		val = readl(vd->regs + off);
		if (val)
			seq_printf(s, "0x%04llx 0x%08x\n",
				   (unsigned long long)off, val);
	}
	return 0;
}

static int vmirq_regs_open(struct inode *inode, struct file *file)
{
	return single_open(file, vmirq_regs_show, inode->i_private);
}

/* "offset value" pairs, separated by blanks or line feeds. */
static ssize_t vmirq_regs_write(struct file *file, const char __user *buf,
				size_t count, loff_t *ppos)
{
	struct vmirq_dev *vd = file_inode(file)->i_private;
	char *text, *cur, *tok;
	u32 pair[2], off;
	unsigned int n = 0;
	int ret = 0;

	if (count > VMIRQ_WRITE_MAX)
		return -E2BIG;
	text = memdup_user_nul(buf, count);
	if (IS_ERR(text))
		return PTR_ERR(text);

	cur = text;
	while ((tok = strsep(&cur, " \t\n")) != NULL) {
		if (!*tok)
			continue;
		ret = kstrtou32(tok, 0, &pair[n]);
		if (ret)
			goto out;
		if (++n < 2)
			continue;
		n = 0;
		off = pair[0];
		if (off % 4 || off + 4 > vd->regs_size) {
			ret = -EINVAL;
			goto out;
		}
		writel(pair[1], vd->regs + off);
	}
	if (n)
		ret = -EINVAL;
out:
	kfree(text);
	return ret < 0 ? ret : count;
}

static const struct file_operations vmirq_regs_fops = {
	.owner = THIS_MODULE,
	.open = vmirq_regs_open,
	.read = seq_read,
	.write = vmirq_regs_write,
	.llseek = seq_lseek,
	.release = single_release,
};

static int vmirq_dev_init(struct device *dev, struct vmirq *vi,
			  struct vmirq_dev *vd, unsigned int index)
{
	struct resource res;
	int ret;

	vd->dev = dev;
	vd->np = of_parse_phandle(dev->of_node, "mrlk,devices", index);
	if (!vd->np) {
		dev_err(dev, "mrlk,devices entry %u is not a node\n", index);
		return -EINVAL;
	}
	mutex_init(&vd->lock);

	ret = of_address_to_resource(vd->np, 0, &res);
	if (ret) {
		dev_err(dev, "%pOFn: no register window\n", vd->np);
		goto err_node;
	}
	/* Mapped, never requested: the node's driver holds the region. */
	vd->regs_size = min_t(resource_size_t, resource_size(&res),
			      VMIRQ_REGS_MAX);
	vd->regs = ioremap(res.start, vd->regs_size);
	if (!vd->regs) {
		ret = -ENOMEM;
		goto err_node;
	}

	/* The mapping the node's driver got from platform_get_irq(). */
	vd->irq = irq_of_parse_and_map(vd->np, 0);
	if (!vd->irq) {
		dev_err(dev, "%pOFn: no interrupt\n", vd->np);
		ret = -EINVAL;
		goto err_unmap;
	}

	vd->dir = debugfs_create_dir(kbasename(vd->np->full_name), vi->root);
	debugfs_create_file("regs", 0600, vd->dir, vd, &vmirq_regs_fops);
	debugfs_create_file("raise", 0200, vd->dir, vd, &vmirq_raise_fops);
	debugfs_create_file("line", 0400, vd->dir, vd, &vmirq_line_fops);
	dev_info(dev, "%pOFn: irq %u\n", vd->np, vd->irq);
	return 0;

err_unmap:
	iounmap(vd->regs);
err_node:
	mutex_destroy(&vd->lock);
	of_node_put(vd->np);
	vd->np = NULL;
	return ret;
}

static void vmirq_dev_cleanup(struct vmirq_dev *vd)
{
	if (!vd->np)
		return;
	/* The mapping of the line stays: it is its driver's. */
	debugfs_remove_recursive(vd->dir);
	iounmap(vd->regs);
	mutex_destroy(&vd->lock);
	of_node_put(vd->np);
	vd->np = NULL;
}

static int vmirq_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct vmirq *vi;
	unsigned int i;
	int count, ret;

	count = of_count_phandle_with_args(dev->of_node, "mrlk,devices", NULL);
	if (count <= 0) {
		dev_err(dev, "no mrlk,devices\n");
		return -EINVAL;
	}

	vi = devm_kzalloc(dev, sizeof(*vi), GFP_KERNEL);
	if (!vi)
		return -ENOMEM;
	vi->devs = devm_kcalloc(dev, count, sizeof(*vi->devs), GFP_KERNEL);
	if (!vi->devs)
		return -ENOMEM;
	vi->ndevs = count;
	platform_set_drvdata(pdev, vi);

	vi->root = debugfs_create_dir("vmirq", NULL);
	for (i = 0; i < vi->ndevs; i++) {
		ret = vmirq_dev_init(dev, vi, &vi->devs[i], i);
		if (ret < 0)
			goto err;
	}
	return 0;

err:
	while (i--)
		vmirq_dev_cleanup(&vi->devs[i]);
	debugfs_remove_recursive(vi->root);
	return ret;
}

static int vmirq_remove(struct platform_device *pdev)
{
	struct vmirq *vi = platform_get_drvdata(pdev);
	unsigned int i;

	for (i = vi->ndevs; i--;)
		vmirq_dev_cleanup(&vi->devs[i]);
	debugfs_remove_recursive(vi->root);
	return 0;
}

static const struct of_device_id vmirq_of_match[] = {
	{ .compatible = "mrlk,vm-irq" },
	{ }
};
MODULE_DEVICE_TABLE(of, vmirq_of_match);

static struct platform_driver vmirq_driver = {
	.driver = {
		.name = "vmirq",
		.of_match_table = vmirq_of_match,
	},
	.probe = vmirq_probe,
	.remove = vmirq_remove,
};
module_platform_driver(vmirq_driver);

MODULE_DESCRIPTION("Test-only interrupt raiser for the arm64 real-kernel check");
MODULE_LICENSE("GPL v2");
