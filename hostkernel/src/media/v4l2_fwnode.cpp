// V4L2 endpoint parsing of the host kernel layer. Only the CSI-2 D-PHY and
// C-PHY buses are parsed in detail; other buses keep their defaults.


extern "C" {
#include <media/v4l2-fwnode.h>
#include <linux/errno.h>
#include <linux/printk.h>
#include <linux/property.h>
#include <linux/slab.h>
}

namespace {

// The "bus-type" values and their media bus types, as 5.10's v4l2-fwnode.c
// buses[]: 0 is "not specified" (guess), past 6 is unsupported.
constexpr enum v4l2_mbus_type kBusTypes[] = {
    V4L2_MBUS_UNKNOWN, V4L2_MBUS_CSI2_CPHY, V4L2_MBUS_CSI1,    V4L2_MBUS_CCP2,
    V4L2_MBUS_CSI2_DPHY, V4L2_MBUS_PARALLEL, V4L2_MBUS_BT656,
};

int parse_csi2(struct fwnode_handle* fwnode, struct v4l2_fwnode_endpoint* vep) {
  auto& csi2 = vep->bus.mipi_csi2;
  u32 lanes[V4L2_FWNODE_CSI2_MAX_DATA_LANES] = {};

  int count = fwnode_property_count_u32(fwnode, "data-lanes");
  if (count > 0) {
    // Lanes beyond what a CSI-2 bus has are ignored.
    unsigned int n = count < V4L2_FWNODE_CSI2_MAX_DATA_LANES
                         ? static_cast<unsigned int>(count)
                         : V4L2_FWNODE_CSI2_MAX_DATA_LANES;
    u32 all[32] = {};
    unsigned int read = static_cast<unsigned int>(count) < 32 ? count : 32;
    int ret = fwnode_property_read_u32_array(fwnode, "data-lanes", all, read);
    if (ret) return ret;
    for (unsigned int i = 0; i < n; i++) lanes[i] = all[i];
    csi2.num_data_lanes = static_cast<unsigned char>(n);
    for (unsigned int i = 0; i < n; i++)
      csi2.data_lanes[i] = static_cast<unsigned char>(lanes[i]);
  }

  u32 clock_lane;
  if (!fwnode_property_read_u32(fwnode, "clock-lanes", &clock_lane))
    csi2.clock_lane = static_cast<unsigned char>(clock_lane);

  // As 5.10's v4l2-fwnode.c v4l2_fwnode_endpoint_parse_csi2_bus(): one
  // polarity for the clock lane and one per data lane, no more, no fewer.
  int npol = fwnode_property_count_u32(fwnode, "lane-polarities");
  if (npol > 0) {
    u32 pol[1 + V4L2_FWNODE_CSI2_MAX_DATA_LANES] = {};
    unsigned int want = 1u + csi2.num_data_lanes;
    if (static_cast<unsigned int>(npol) != want) {
      pr_warn("invalid number of lane-polarities entries (need %u, got %u)\n",
              want, static_cast<unsigned int>(npol));
      return -EINVAL;
    }
    int ret = fwnode_property_read_u32_array(fwnode, "lane-polarities", pol, want);
    if (ret) return ret;
    for (unsigned int i = 0; i < want; i++) csi2.lane_polarities[i] = pol[i];
  }

  csi2.flags = fwnode_property_present(fwnode, "clock-noncontinuous")
                   ? V4L2_MBUS_CSI2_NONCONTINUOUS_CLOCK
                   : V4L2_MBUS_CSI2_CONTINUOUS_CLOCK;
  return 0;
}

}  // namespace

extern "C" {

int v4l2_fwnode_endpoint_parse(struct fwnode_handle* fwnode,
                               struct v4l2_fwnode_endpoint* vep) {
  if (!fwnode) return -EINVAL;
  int ret = fwnode_graph_parse_endpoint(fwnode, &vep->base);
  if (ret) return ret;

  // As 5.10's v4l2-fwnode.c __v4l2_fwnode_endpoint_parse(): an absent
  // "bus-type" or 0 means "guess" and matches any expected type; a known
  // other type than the expected one is -ENXIO, an unknown number -EINVAL.
  u32 bus_type = 0;
  fwnode_property_read_u32(fwnode, "bus-type", &bus_type);
  if (bus_type >= sizeof(kBusTypes) / sizeof(kBusTypes[0])) return -EINVAL;
  enum v4l2_mbus_type dt_type = kBusTypes[bus_type];
  if (vep->bus_type != V4L2_MBUS_UNKNOWN) {
    if (dt_type != V4L2_MBUS_UNKNOWN && vep->bus_type != dt_type) return -ENXIO;
  } else {
    vep->bus_type = dt_type;
  }

  switch (vep->bus_type) {
    case V4L2_MBUS_CSI2_DPHY:
    case V4L2_MBUS_CSI2_CPHY:
      return parse_csi2(fwnode, vep);
    case V4L2_MBUS_UNKNOWN:
      // A guess: CSI-2 D-PHY when the endpoint has any CSI-2 property
      // (lanes, a clock lane, a non-continuous clock), as 5.10's CSI-2
      // parse decides; otherwise the type stays unknown, which is no error.
      if (fwnode_property_present(fwnode, "data-lanes") ||
          fwnode_property_present(fwnode, "clock-lanes") ||
          fwnode_property_present(fwnode, "clock-noncontinuous")) {
        vep->bus_type = V4L2_MBUS_CSI2_DPHY;
        return parse_csi2(fwnode, vep);
      }
      return 0;
    default:
      return 0;
  }
}

int v4l2_fwnode_endpoint_alloc_parse(struct fwnode_handle* fwnode,
                                     struct v4l2_fwnode_endpoint* vep) {
  int ret = v4l2_fwnode_endpoint_parse(fwnode, vep);
  if (ret < 0) return ret;

  int count = fwnode_property_count_u64(fwnode, "link-frequencies");
  if (count > 0) {
    vep->link_frequencies = static_cast<u64*>(
        kmalloc_array(static_cast<size_t>(count), sizeof(u64), GFP_KERNEL));
    if (!vep->link_frequencies) return -ENOMEM;
    vep->nr_of_link_frequencies = static_cast<unsigned int>(count);
    ret = fwnode_property_read_u64_array(fwnode, "link-frequencies",
                                         vep->link_frequencies,
                                         vep->nr_of_link_frequencies);
    if (ret < 0) {
      v4l2_fwnode_endpoint_free(vep);
      return ret;
    }
  }
  return 0;
}

void v4l2_fwnode_endpoint_free(struct v4l2_fwnode_endpoint* vep) {
  if (!vep) return;
  kfree(vep->link_frequencies);
  vep->link_frequencies = nullptr;
  vep->nr_of_link_frequencies = 0;
}

}  // extern "C"
