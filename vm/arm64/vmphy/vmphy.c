// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only PHY provider for the arm64 real-kernel check; never shipped.
 *
 * A node compatible with "mrlk,vm-phy" (#phy-cells = <1>) offers
 * "mrlk,lanes" lanes, named by their index in the consumer's "phys". Every
 * lane accepts init, exit, power on and off, configure and reset, and
 * counts each call. Nothing is done to any hardware.
 *
 * The first "mrlk,hdmi-lanes" lanes (none when absent) stand in for the
 * HDMI PHY: their configure calls carry the HDMI receiver's option record,
 * in which this provider keeps the callbacks the receiver registers and
 * answers a reference-clock request with the clock set in debugfs. It
 * calls a registered callback when told to, as the PHY does when its
 * receive side is initialised or ready.
 *
 * debugfs, vmphy/<node name>/:
 *   counts    one line per lane,
 *             "lane N init I exit E power_on P power_off O configure C reset R"
 *   contexts  one line per lane: each operation called since the last
 *             write to this file, with the contexts it was called from
 *             (hardirq, softirq, irqs-off, irq-thread, worker, task), as
 *             "lane N configure irq-thread reset irq-thread,task"
 *   rates     one line per lane past the HDMI lanes: the link rate of
 *             the last DisplayPort configuration that set one, in Mbit/s,
 *             "lane N link_rate R" (0 before any)
 *   refclk    the reference clock in Hz that a request returns
 *   callback  write "rxinit" or "rxready": calls that callback as the
 *             first HDMI lane has it registered (-ENOENT when none is)
 */

#include <linux/debugfs.h>
#include <linux/interrupt.h>
#include <linux/irqflags.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#define VMPHY_MAX_LANES 16

enum vmphy_op {
	VMPHY_INIT,
	VMPHY_EXIT,
	VMPHY_POWER_ON,
	VMPHY_POWER_OFF,
	VMPHY_CONFIGURE,
	VMPHY_RESET,
	VMPHY_NR_OPS,
};

static const char * const vmphy_op_names[VMPHY_NR_OPS] = {
	"init", "exit", "power_on", "power_off", "configure", "reset",
};

/* Where a call came from. */
enum vmphy_ctx {
	VMPHY_CTX_HARDIRQ,
	VMPHY_CTX_SOFTIRQ,
	VMPHY_CTX_IRQS_OFF,
	VMPHY_CTX_IRQ_THREAD,
	VMPHY_CTX_WORKER,
	VMPHY_CTX_TASK,
	VMPHY_NR_CTX,
};

static const char * const vmphy_ctx_names[VMPHY_NR_CTX] = {
	"hardirq", "softirq", "irqs-off", "irq-thread", "worker", "task",
};

/*
 * The HDMI receiver's option record: the byte positions its PHY reads and
 * writes (a record of at least 112 bytes).
 */
#define VMPHY_HDMI_GET_REFCLK	17	/* u8: return the reference clock */
#define VMPHY_HDMI_REFCLK	24	/* u64: the reference clock, Hz */
#define VMPHY_HDMI_REGISTER_CB	32	/* bit 0: register the callback */
#define VMPHY_HDMI_CB		40	/* void (*)(void *) */
#define VMPHY_HDMI_CB_CTX	48	/* void * */
#define VMPHY_HDMI_CB_KIND	56	/* u32: 0 receive init, 1 ready */
#define VMPHY_HDMI_CB_KINDS	2

struct vmphy_cb {
	void (*fn)(void *ctx);
	void *ctx;
};

struct vmphy;

struct vmphy_lane {
	struct vmphy *vp;
	unsigned int index;
	struct phy *phy;
	unsigned long count[VMPHY_NR_OPS];
	unsigned long ctx[VMPHY_NR_OPS];	/* VMPHY_CTX_* bits */
	unsigned int dp_link_rate;		/* Mbit/s, DisplayPort lanes */
	struct vmphy_cb cb[VMPHY_HDMI_CB_KINDS];
};

struct vmphy {
	struct device *dev;
	/* Protects the counts, contexts and callbacks of every lane. */
	struct mutex lock;
	unsigned int nlanes;
	unsigned int hdmi_lanes;
	u64 refclk;
	struct vmphy_lane *lanes;
	struct dentry *dir;
};

static struct dentry *vmphy_root;

static enum vmphy_ctx vmphy_context(void)
{
	if (in_irq())
		return VMPHY_CTX_HARDIRQ;
	if (in_serving_softirq())
		return VMPHY_CTX_SOFTIRQ;
	if (irqs_disabled())
		return VMPHY_CTX_IRQS_OFF;
	if (current->flags & PF_WQ_WORKER)
		return VMPHY_CTX_WORKER;
	/* Interrupt threads are kernel threads named "irq/<n>-<name>". */
	if ((current->flags & PF_KTHREAD) &&
	    !strncmp(current->comm, "irq/", 4))
		return VMPHY_CTX_IRQ_THREAD;
	return VMPHY_CTX_TASK;
}

static int vmphy_count(struct phy *phy, enum vmphy_op op)
{
	struct vmphy_lane *lane = phy_get_drvdata(phy);
	enum vmphy_ctx ctx = vmphy_context();

	/* A call from atomic context is recorded, never slept in. */
	if (ctx <= VMPHY_CTX_IRQS_OFF) {
		lane->count[op]++;
		lane->ctx[op] |= BIT(ctx);
		return 0;
	}
	mutex_lock(&lane->vp->lock);
	lane->count[op]++;
	lane->ctx[op] |= BIT(ctx);
	mutex_unlock(&lane->vp->lock);
	dev_dbg(lane->vp->dev, "lane %u: %s\n", lane->index,
		vmphy_op_names[op]);
	return 0;
}

static int vmphy_init(struct phy *phy)
{
	return vmphy_count(phy, VMPHY_INIT);
}

static int vmphy_exit(struct phy *phy)
{
	struct vmphy_lane *lane = phy_get_drvdata(phy);

	/* The consumer is done with the lane: forget its callbacks. */
	mutex_lock(&lane->vp->lock);
	memset(lane->cb, 0, sizeof(lane->cb));
	mutex_unlock(&lane->vp->lock);
	return vmphy_count(phy, VMPHY_EXIT);
}

static int vmphy_power_on(struct phy *phy)
{
	return vmphy_count(phy, VMPHY_POWER_ON);
}

static int vmphy_power_off(struct phy *phy)
{
	return vmphy_count(phy, VMPHY_POWER_OFF);
}

/* An HDMI lane's record: keep a callback, answer the reference clock. */
static void vmphy_hdmi_configure(struct vmphy_lane *lane, u8 *rec)
{
	struct vmphy *vp = lane->vp;
	u32 kind;

	mutex_lock(&vp->lock);
	if (rec[VMPHY_HDMI_REGISTER_CB] & BIT(0)) {
		memcpy(&kind, rec + VMPHY_HDMI_CB_KIND, sizeof(kind));
		if (kind < VMPHY_HDMI_CB_KINDS) {
			memcpy(&lane->cb[kind].fn, rec + VMPHY_HDMI_CB,
			       sizeof(lane->cb[kind].fn));
			memcpy(&lane->cb[kind].ctx, rec + VMPHY_HDMI_CB_CTX,
			       sizeof(lane->cb[kind].ctx));
		}
	}
	if (rec[VMPHY_HDMI_GET_REFCLK])
		memcpy(rec + VMPHY_HDMI_REFCLK, &vp->refclk, sizeof(vp->refclk));
	mutex_unlock(&vp->lock);
}

static int vmphy_configure(struct phy *phy, union phy_configure_opts *opts)
{
	struct vmphy_lane *lane = phy_get_drvdata(phy);
	int ret;

	ret = vmphy_count(phy, VMPHY_CONFIGURE);
	if (lane->index >= lane->vp->hdmi_lanes) {
		if (opts->dp.set_rate)
			WRITE_ONCE(lane->dp_link_rate, opts->dp.link_rate);
	} else if (vmphy_context() > VMPHY_CTX_IRQS_OFF) {
		vmphy_hdmi_configure(lane, (u8 *)opts);
	}
	return ret;
}

static int vmphy_reset(struct phy *phy)
{
	return vmphy_count(phy, VMPHY_RESET);
}

static const struct phy_ops vmphy_ops = {
	.init = vmphy_init,
	.exit = vmphy_exit,
	.power_on = vmphy_power_on,
	.power_off = vmphy_power_off,
	.configure = vmphy_configure,
	.reset = vmphy_reset,
	.owner = THIS_MODULE,
};

static struct phy *vmphy_xlate(struct device *dev,
			       struct of_phandle_args *args)
{
	struct vmphy *vp = dev_get_drvdata(dev);

	if (args->args_count != 1 || args->args[0] >= vp->nlanes)
		return ERR_PTR(-ENODEV);
	return vp->lanes[args->args[0]].phy;
}

static int vmphy_counts_show(struct seq_file *m, void *unused)
{
	struct vmphy *vp = m->private;
	unsigned int i, op;

	mutex_lock(&vp->lock);
	for (i = 0; i < vp->nlanes; i++) {
		seq_printf(m, "lane %u", i);
		for (op = 0; op < VMPHY_NR_OPS; op++)
			seq_printf(m, " %s %lu", vmphy_op_names[op],
				   vp->lanes[i].count[op]);
		seq_putc(m, '\n');
	}
	mutex_unlock(&vp->lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(vmphy_counts);

static int vmphy_rates_show(struct seq_file *m, void *unused)
{
	struct vmphy *vp = m->private;
	unsigned int i;

	for (i = vp->hdmi_lanes; i < vp->nlanes; i++)
		seq_printf(m, "lane %u link_rate %u\n", i,
			   READ_ONCE(vp->lanes[i].dp_link_rate));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(vmphy_rates);

static int vmphy_contexts_show(struct seq_file *m, void *unused)
{
	struct vmphy *vp = m->private;
	unsigned int i, op, c;
	const char *sep;

	mutex_lock(&vp->lock);
	for (i = 0; i < vp->nlanes; i++) {
		seq_printf(m, "lane %u", i);
		for (op = 0; op < VMPHY_NR_OPS; op++) {
			if (!vp->lanes[i].ctx[op])
				continue;
			seq_printf(m, " %s ", vmphy_op_names[op]);
			sep = "";
			for (c = 0; c < VMPHY_NR_CTX; c++) {
				if (!(vp->lanes[i].ctx[op] & BIT(c)))
					continue;
				seq_printf(m, "%s%s", sep, vmphy_ctx_names[c]);
				sep = ",";
			}
		}
		seq_putc(m, '\n');
	}
	mutex_unlock(&vp->lock);
	return 0;
}

static int vmphy_contexts_open(struct inode *inode, struct file *file)
{
	return single_open(file, vmphy_contexts_show, inode->i_private);
}

/* Any write forgets the contexts seen so far. */
static ssize_t vmphy_contexts_write(struct file *file, const char __user *buf,
				    size_t count, loff_t *ppos)
{
	struct vmphy *vp = ((struct seq_file *)file->private_data)->private;
	unsigned int i;

	mutex_lock(&vp->lock);
	for (i = 0; i < vp->nlanes; i++)
		memset(vp->lanes[i].ctx, 0, sizeof(vp->lanes[i].ctx));
	mutex_unlock(&vp->lock);
	return count;
}

static const struct file_operations vmphy_contexts_fops = {
	.owner = THIS_MODULE,
	.open = vmphy_contexts_open,
	.read = seq_read,
	.write = vmphy_contexts_write,
	.llseek = seq_lseek,
	.release = single_release,
};

static ssize_t vmphy_callback_write(struct file *file, const char __user *buf,
				    size_t count, loff_t *ppos)
{
	struct vmphy *vp = file_inode(file)->i_private;
	struct vmphy_cb cb = { };
	char name[16];
	unsigned int kind;

	if (count >= sizeof(name))
		return -EINVAL;
	if (copy_from_user(name, buf, count))
		return -EFAULT;
	name[count] = 0;
	strim(name);
	if (!strcmp(name, "rxinit"))
		kind = 0;
	else if (!strcmp(name, "rxready"))
		kind = 1;
	else
		return -EINVAL;

	mutex_lock(&vp->lock);
	if (vp->hdmi_lanes)
		cb = vp->lanes[0].cb[kind];
	mutex_unlock(&vp->lock);
	if (!cb.fn)
		return -ENOENT;
	/* No lock held: the callback configures the lanes again. */
	cb.fn(cb.ctx);
	return count;
}

static const struct file_operations vmphy_callback_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = vmphy_callback_write,
	.llseek = no_llseek,
};

static int vmphy_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct phy_provider *provider;
	struct vmphy *vp;
	unsigned int i;
	u32 nlanes;
	int ret;

	ret = of_property_read_u32(dev->of_node, "mrlk,lanes", &nlanes);
	if (ret || !nlanes || nlanes > VMPHY_MAX_LANES) {
		dev_err(dev, "mrlk,lanes must be 1 to %d\n", VMPHY_MAX_LANES);
		return -EINVAL;
	}

	vp = devm_kzalloc(dev, sizeof(*vp), GFP_KERNEL);
	if (!vp)
		return -ENOMEM;
	vp->lanes = devm_kcalloc(dev, nlanes, sizeof(*vp->lanes), GFP_KERNEL);
	if (!vp->lanes)
		return -ENOMEM;
	vp->dev = dev;
	vp->nlanes = nlanes;
	if (of_property_read_u32(dev->of_node, "mrlk,hdmi-lanes",
				 &vp->hdmi_lanes))
		vp->hdmi_lanes = 0;
	vp->hdmi_lanes = min(vp->hdmi_lanes, nlanes);
	mutex_init(&vp->lock);
	platform_set_drvdata(pdev, vp);

	for (i = 0; i < nlanes; i++) {
		struct vmphy_lane *lane = &vp->lanes[i];

		lane->vp = vp;
		lane->index = i;
		lane->phy = devm_phy_create(dev, NULL, &vmphy_ops);
		if (IS_ERR(lane->phy))
			return dev_err_probe(dev, PTR_ERR(lane->phy),
					     "lane %u\n", i);
		phy_set_drvdata(lane->phy, lane);
	}

	provider = devm_of_phy_provider_register(dev, vmphy_xlate);
	if (IS_ERR(provider))
		return dev_err_probe(dev, PTR_ERR(provider), "provider\n");

	vp->dir = debugfs_create_dir(kbasename(dev->of_node->full_name),
				     vmphy_root);
	debugfs_create_file("counts", 0444, vp->dir, vp, &vmphy_counts_fops);
	debugfs_create_file("contexts", 0600, vp->dir, vp,
			    &vmphy_contexts_fops);
	debugfs_create_file("rates", 0444, vp->dir, vp, &vmphy_rates_fops);
	debugfs_create_u64("refclk", 0600, vp->dir, &vp->refclk);
	debugfs_create_file("callback", 0200, vp->dir, vp,
			    &vmphy_callback_fops);
	dev_info(dev, "%u lanes\n", nlanes);
	return 0;
}

static int vmphy_remove(struct platform_device *pdev)
{
	struct vmphy *vp = platform_get_drvdata(pdev);

	debugfs_remove_recursive(vp->dir);
	return 0;
}

static const struct of_device_id vmphy_of_match[] = {
	{ .compatible = "mrlk,vm-phy" },
	{ }
};
MODULE_DEVICE_TABLE(of, vmphy_of_match);

static struct platform_driver vmphy_driver = {
	.driver = {
		.name = "vmphy",
		.of_match_table = vmphy_of_match,
	},
	.probe = vmphy_probe,
	.remove = vmphy_remove,
};

static int __init vmphy_module_init(void)
{
	int ret;

	vmphy_root = debugfs_create_dir("vmphy", NULL);
	ret = platform_driver_register(&vmphy_driver);
	if (ret)
		debugfs_remove_recursive(vmphy_root);
	return ret;
}
module_init(vmphy_module_init);

static void __exit vmphy_module_exit(void)
{
	platform_driver_unregister(&vmphy_driver);
	debugfs_remove_recursive(vmphy_root);
}
module_exit(vmphy_module_exit);

MODULE_DESCRIPTION("Test-only PHY provider for the arm64 real-kernel check");
MODULE_LICENSE("GPL");
