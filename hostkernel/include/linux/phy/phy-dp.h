/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: the DisplayPort options of phy_configure(), with the
 * members and order of 5.10's struct phy_configure_opts_dp.
 */
#ifndef _HK_LINUX_PHY_DP_H
#define _HK_LINUX_PHY_DP_H

#include <linux/types.h>

struct phy_configure_opts_dp {
	unsigned int link_rate;		/* Mb/s per lane */
	unsigned int lanes;
	unsigned int voltage[4];	/* swing level per lane */
	unsigned int pre[4];		/* pre-emphasis level per lane */
	u8 ssc : 1;
	u8 set_rate : 1;
	u8 set_lanes : 1;
	u8 set_voltages : 1;
};

#endif
