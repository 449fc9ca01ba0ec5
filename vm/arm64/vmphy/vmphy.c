// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only PHY provider for the arm64 real-kernel check; never shipped.
 *
 * A node compatible with "mrlk,vm-phy" (#phy-cells = <1>) offers
 * "mrlk,lanes" lanes, named by their index in the consumer's "phys". Every
 * lane accepts init, exit, power on and off, configure and reset, and
 * counts each call. Nothing is done to any hardware.
 *
 * debugfs, vmphy/<node name>/counts: one line per lane,
 *   "lane N init I exit E power_on P power_off O configure C reset R"
 */

#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>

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

struct vmphy;

struct vmphy_lane {
	struct vmphy *vp;
	unsigned int index;
	struct phy *phy;
	unsigned long count[VMPHY_NR_OPS];
};

struct vmphy {
	struct device *dev;
	/* Protects the counts of every lane. */
	struct mutex lock;
	unsigned int nlanes;
	struct vmphy_lane *lanes;
	struct dentry *dir;
};

static struct dentry *vmphy_root;

static int vmphy_count(struct phy *phy, enum vmphy_op op)
{
	struct vmphy_lane *lane = phy_get_drvdata(phy);

	mutex_lock(&lane->vp->lock);
	lane->count[op]++;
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

static int vmphy_configure(struct phy *phy, union phy_configure_opts *opts)
{
	return vmphy_count(phy, VMPHY_CONFIGURE);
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
