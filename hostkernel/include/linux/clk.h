/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: clock consumers. A device's clocks are its
 * device-tree "clocks" phandles (named by "clock-names"); a provider node
 * with "clock-frequency" gives the rate. Prepare and enable counts are
 * kept and every change is recorded (hk/power.h).
 */
#ifndef _HK_LINUX_CLK_H
#define _HK_LINUX_CLK_H

#include <linux/compiler.h>
#include <linux/types.h>

struct device;
struct clk;

struct clk_bulk_data {
	const char *id;
	struct clk *clk;
};

HK_EXTERN_C_BEGIN
struct clk *clk_get(struct device *dev, const char *id);
struct clk *devm_clk_get(struct device *dev, const char *id);
struct clk *devm_clk_get_optional(struct device *dev, const char *id);
void clk_put(struct clk *clk);
int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
unsigned long clk_get_rate(struct clk *clk);
int clk_set_rate(struct clk *clk, unsigned long rate);
long clk_round_rate(struct clk *clk, unsigned long rate);
int devm_clk_bulk_get(struct device *dev, int num_clks,
		      struct clk_bulk_data *clks);
int devm_clk_bulk_get_all(struct device *dev, struct clk_bulk_data **clks);
int clk_bulk_prepare_enable(int num_clks, const struct clk_bulk_data *clks);
void clk_bulk_disable_unprepare(int num_clks, const struct clk_bulk_data *clks);
HK_EXTERN_C_END

static inline int clk_prepare_enable(struct clk *clk)
{
	int ret = clk_prepare(clk);

	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}

static inline void clk_disable_unprepare(struct clk *clk)
{
	clk_disable(clk);
	clk_unprepare(clk);
}

#endif /* _HK_LINUX_CLK_H */
