/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: the DV-timings helpers the drivers call (5.10
 * drivers/media/v4l2-core/v4l2-dv-timings.c).
 */
#ifndef _HK_MEDIA_V4L2_DV_TIMINGS_H
#define _HK_MEDIA_V4L2_DV_TIMINGS_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/videodev2.h>

HK_EXTERN_C_BEGIN
/*
 * Logs (information level, no device) a BT.656/1120 timing as
 * "<dev_prefix>: <prefix>WxH{p|i}FPS.CC (HTOTxVTOT)" and, when detailed,
 * its porches, pixel clock, flags, standards and the optional aspect and
 * VIC lines. Other timing types print nothing.
 */
void v4l2_print_dv_timings(const char *dev_prefix, const char *prefix,
			   const struct v4l2_dv_timings *t, bool detailed);
HK_EXTERN_C_END

#endif
