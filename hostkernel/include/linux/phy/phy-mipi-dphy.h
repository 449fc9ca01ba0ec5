/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: the MIPI D-PHY options of phy_configure(), with the
 * members and order of 5.10's struct phy_configure_opts_mipi_dphy (they
 * give union phy_configure_opts its size: 112 bytes on 64-bit).
 */
#ifndef _HK_LINUX_PHY_MIPI_DPHY_H
#define _HK_LINUX_PHY_MIPI_DPHY_H

struct phy_configure_opts_mipi_dphy {
	unsigned int clk_miss;
	unsigned int clk_post;
	unsigned int clk_pre;
	unsigned int clk_prepare;
	unsigned int clk_settle;
	unsigned int clk_term_en;
	unsigned int clk_trail;
	unsigned int clk_zero;
	unsigned int d_term_en;
	unsigned int eot;
	unsigned int hs_exit;
	unsigned int hs_prepare;
	unsigned int hs_settle;
	unsigned int hs_skip;
	unsigned int hs_trail;
	unsigned int hs_zero;
	unsigned int init;
	unsigned int lpx;
	unsigned int ta_get;
	unsigned int ta_go;
	unsigned int ta_sure;
	unsigned int wakeup;
	unsigned long hs_clk_rate;
	unsigned long lp_clk_rate;
	unsigned char lanes;
};

#endif
