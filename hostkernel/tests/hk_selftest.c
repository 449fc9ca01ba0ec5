// SPDX-License-Identifier: GPL-2.0
/*
 * A small platform driver that exercises the host layer the way real
 * drivers do: properties, a register window, managed resources, messages
 * and a module parameter.
 */
#include <linux/device.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>

#include "hk_selftest.h"

// Read at each probe, so a value written through sysfs counts from the next probe on; zero or less
// registers no action.
static int depth = 3;
module_param(depth, int, 0644);
MODULE_PARM_DESC(depth, "number of managed actions taken at probe");

/* Nodes with "hk,defer" wait for this, as for a provider not yet bound. */
static bool hk_selftest_ready = true;

// Only stores the flag: a deferred device is not probed again by this call, the flag is looked at
// when probe next runs.
void hk_selftest_set_ready(bool ready)
{
	hk_selftest_ready = ready;
}
EXPORT_SYMBOL_GPL(hk_selftest_set_ready);

// Registered several times with the same st, so the counter runs on: with depth 3 it logs release
// 0, 1 and 2. Managed resources go in reverse order, so st, allocated first, is still there.
static void hk_selftest_action(void *data)
{
	struct hk_selftest *st = data;

	dev_info(st->dev, "release %u\n", st->released++);
}

static int hk_selftest_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct hk_selftest *st;
	int i, ret;

	st = devm_kzalloc(dev, sizeof(*st), GFP_KERNEL);
	if (!st)
		return -ENOMEM;
	st->dev = dev;

	if (of_property_read_bool(dev->of_node, "hk,defer") && !hk_selftest_ready)
		return -EPROBE_DEFER;

	// Required, unlike the two properties below, whose errors are ignored: their fields then keep
	// the zero from devm_kzalloc().
	ret = of_property_read_u32(dev->of_node, "hk,count", &st->count);
	if (ret) {
		dev_err(dev, "missing hk,count: %d\n", ret);
		return ret;
	}
	of_property_read_u8(dev->of_node, "hk,byte", &st->byte);
	of_property_read_u16(dev->of_node, "hk,half", &st->half);

	st->regs = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(st->regs))
		return PTR_ERR(st->regs);

	st->version = readl(st->regs + 0x10);
	writel(0x1, st->regs);

	for (i = 0; i < depth; i++) {
		// On failure this runs the action for the failed registration at once; those already
		// registered run when the failed probe is unwound.
		ret = devm_add_action_or_reset(dev, hk_selftest_action, st);
		if (ret)
			return ret;
	}

	platform_set_drvdata(pdev, st);
	dev_info(dev, "version %08x count %u\n", st->version, st->count);
	return 0;
}

static int hk_selftest_remove(struct platform_device *pdev)
{
	struct hk_selftest *st = platform_get_drvdata(pdev);

	// The window is still mapped here, since managed resources are released only after remove
	// returns.
	writel(0x0, st->regs);
	return 0;
}

void hk_selftest_complain(struct hk_selftest *st)
{
	// The limit is kept per call site, so all devices share it.
	dev_err_ratelimited(st->dev, "complaint\n");
}
EXPORT_SYMBOL_GPL(hk_selftest_complain);

static const struct of_device_id hk_selftest_of_match[] = {
	{ .compatible = "hk,selftest" },
	{ }
};
MODULE_DEVICE_TABLE(of, hk_selftest_of_match);

static struct platform_driver hk_selftest_driver = {
	.driver = {
		.name = "hk-selftest",
		.of_match_table = hk_selftest_of_match,
	},
	.probe = hk_selftest_probe,
	.remove = hk_selftest_remove,
};
module_platform_driver(hk_selftest_driver);

MODULE_DESCRIPTION("Host layer self-test driver");
MODULE_LICENSE("GPL v2");
