/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: parsing of V4L2 endpoints in the device tree
 * ("bus-type", "data-lanes", "clock-lanes", "lane-polarities",
 * "clock-noncontinuous", "link-frequencies").
 */
#ifndef _HK_MEDIA_V4L2_FWNODE_H
#define _HK_MEDIA_V4L2_FWNODE_H

#include <linux/bits.h>
#include <linux/compiler.h>
#include <linux/fwnode.h>
#include <linux/types.h>
#include <media/v4l2-mediabus.h>

/* Holds what parsing a device tree endpoint yields: the bus type, the settings of that bus and a
   list of link frequencies. bus_type tells the reader which member of bus is meaningful. */
#define V4L2_FWNODE_CSI2_MAX_DATA_LANES	4

struct v4l2_fwnode_bus_mipi_csi2 {
	unsigned int flags;
	unsigned char data_lanes[V4L2_FWNODE_CSI2_MAX_DATA_LANES];
	unsigned char clock_lane;
	unsigned char num_data_lanes;
	/* Entry 0 is the clock lane and the data lanes follow, hence 1 + 4 = 5 entries. */
	bool lane_polarities[1 + V4L2_FWNODE_CSI2_MAX_DATA_LANES];
};

struct v4l2_fwnode_bus_parallel {
	unsigned int flags;
	unsigned char bus_width;
	unsigned char data_shift;
};

struct v4l2_fwnode_bus_mipi_csi1 {
	unsigned char clock_inv:1;
	unsigned char strobe:1;
	bool lane_polarity[2];
	unsigned char data_lane;
	unsigned char clock_lane;
};

struct v4l2_fwnode_endpoint {
	struct fwnode_endpoint base;
	enum v4l2_mbus_type bus_type;
	/* A struct and not a union, so each bus type has storage of its own and writing one member
	   leaves the others intact. */
	struct {
		struct v4l2_fwnode_bus_parallel parallel;
		struct v4l2_fwnode_bus_mipi_csi1 mipi_csi1;
		struct v4l2_fwnode_bus_mipi_csi2 mipi_csi2;
	} bus;
	u64 *link_frequencies;
	unsigned int nr_of_link_frequencies;
};

HK_EXTERN_C_BEGIN
int v4l2_fwnode_endpoint_parse(struct fwnode_handle *fwnode,
			       struct v4l2_fwnode_endpoint *vep);
/* The variant that allocates link_frequencies; pair it with v4l2_fwnode_endpoint_free(). */
int v4l2_fwnode_endpoint_alloc_parse(struct fwnode_handle *fwnode,
				     struct v4l2_fwnode_endpoint *vep);
void v4l2_fwnode_endpoint_free(struct v4l2_fwnode_endpoint *vep);
HK_EXTERN_C_END

#endif /* _HK_MEDIA_V4L2_FWNODE_H */
