// DV-timings helpers, after 5.10 drivers/media/v4l2-core/v4l2-dv-timings.c.
#include "../internal.h"

extern "C" {
#include <linux/printk.h>
#include <media/v4l2-dv-timings.h>
}

namespace {

// Writes a set of DV timings to the log as readable text. The one entry point ignores types other
// than BT.656/1120, prints a summary line with size and rate, and on request goes on to porches,
// syncs, pixel clock, flags and standards. Every line passes through info(), which logs at
// LOGLEVEL_INFO without a device, so the caller's device prefix is put into the text itself.
void info(const std::string& text) { hk::log_message(nullptr, LOGLEVEL_INFO, text); }

}  // namespace

extern "C" {

// v4l2-dv-timings.c v4l2_print_dv_timings(): the rate in hundredths of a
// frame (a field pair counts as one frame: the height is halved when
// interlaced), 0 for an empty frame.
void v4l2_print_dv_timings(const char* dev_prefix, const char* prefix,
                           const struct v4l2_dv_timings* t, bool detailed) {
  if (t->type != V4L2_DV_BT_656_1120)
    return;
  const struct v4l2_bt_timings* bt = &t->bt;
  uint32_t htot = V4L2_DV_BT_FRAME_WIDTH(bt);
  uint32_t vtot = V4L2_DV_BT_FRAME_HEIGHT(bt);
  if (bt->interlaced)
    vtot /= 2;
  // The kernel multiplies in 32 bits and divides a u64 by it.
  uint32_t frame = htot * vtot;
  // The factor of 100 keeps two decimals in integer arithmetic. A clock of 148500000 with a
  // 2200x1125 total gives 6000, shown as 60.00. Interlaced at 74250000, 1125 lines are halved to
  // 562, and the result is 6005, shown as 60.05.
  uint32_t fps = frame > 0 ? static_cast<uint32_t>((100 * static_cast<uint64_t>(bt->pixelclock)) / frame) : 0;
  if (!prefix)
    prefix = "";
  // The total height in parentheses is already halved for interlaced timings, while bt->height is
  // printed as stored.
  info(hk::format("%s: %s%ux%u%s%u.%02u (%ux%u)\n", dev_prefix, prefix, bt->width, bt->height,
                  bt->interlaced ? "i" : "p", fps / 100, fps % 100, htot, vtot));
  if (!detailed)
    return;
  const char* hpol = (bt->polarities & V4L2_DV_HSYNC_POS_POL) ? "+" : "-";
  const char* vpol = (bt->polarities & V4L2_DV_VSYNC_POS_POL) ? "+" : "-";
  info(hk::format("%s: horizontal: fp = %u, %ssync = %u, bp = %u\n", dev_prefix, bt->hfrontporch,
                  hpol, bt->hsync, bt->hbackporch));
  info(hk::format("%s: vertical: fp = %u, %ssync = %u, bp = %u\n", dev_prefix, bt->vfrontporch,
                  vpol, bt->vsync, bt->vbackporch));
  if (bt->interlaced)
    info(hk::format("%s: vertical bottom field: fp = %u, %ssync = %u, bp = %u\n", dev_prefix,
                    bt->il_vfrontporch, vpol, bt->il_vsync, bt->il_vbackporch));
  info(hk::format("%s: pixelclock: %llu\n", dev_prefix,
                  static_cast<unsigned long long>(bt->pixelclock)));
  uint32_t f = bt->flags;
  std::string flags;
  if (f & V4L2_DV_FL_REDUCED_BLANKING) {
    flags += " REDUCED_BLANKING";
    // No flag tells the second version of reduced blanking apart; a vertical sync of 8 lines does.
    if (bt->vsync == 8)
      flags += " (V2)";
  }
  if (f & V4L2_DV_FL_CAN_REDUCE_FPS) flags += " CAN_REDUCE_FPS";
  if (f & V4L2_DV_FL_REDUCED_FPS) flags += " REDUCED_FPS";
  if (f & V4L2_DV_FL_HALF_LINE) flags += " HALF_LINE";
  if (f & V4L2_DV_FL_IS_CE_VIDEO) flags += " CE_VIDEO";
  if (f & V4L2_DV_FL_FIRST_FIELD_EXTRA_LINE) flags += " FIRST_FIELD_EXTRA_LINE";
  if (f & V4L2_DV_FL_HAS_PICTURE_ASPECT) flags += " HAS_PICTURE_ASPECT";
  if (f & V4L2_DV_FL_HAS_CEA861_VIC) flags += " HAS_CEA861_VIC";
  if (f & V4L2_DV_FL_HAS_HDMI_VIC) flags += " HAS_HDMI_VIC";
  info(hk::format("%s: flags (0x%x):%s\n", dev_prefix, f, flags.c_str()));
  uint32_t s = bt->standards;
  std::string stds;
  if (s & V4L2_DV_BT_STD_CEA861) stds += " CEA";
  if (s & V4L2_DV_BT_STD_DMT) stds += " DMT";
  if (s & V4L2_DV_BT_STD_CVT) stds += " CVT";
  if (s & V4L2_DV_BT_STD_GTF) stds += " GTF";
  if (s & V4L2_DV_BT_STD_SDI) stds += " SDI";
  info(hk::format("%s: standards (0x%x):%s\n", dev_prefix, s, stds.c_str()));
  // The aspect ratio and the two VIC fields hold a meaningful value only when their flag is set,
  // so each is printed under its own flag.
  if (f & V4L2_DV_FL_HAS_PICTURE_ASPECT)
    info(hk::format("%s: picture aspect (hor:vert): %u:%u\n", dev_prefix,
                    bt->picture_aspect.numerator, bt->picture_aspect.denominator));
  if (f & V4L2_DV_FL_HAS_CEA861_VIC)
    info(hk::format("%s: CEA-861 VIC: %u\n", dev_prefix, bt->cea861_vic));
  if (f & V4L2_DV_FL_HAS_HDMI_VIC)
    info(hk::format("%s: HDMI VIC: %u\n", dev_prefix, bt->hdmi_vic));
}

}  // extern "C"
