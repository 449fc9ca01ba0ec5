// The DV-timings printer, branch by branch.
#include <hk/hk.h>

#include <string>
#include <vector>

extern "C" {
#include <linux/printk.h>
#include <media/v4l2-dv-timings.h>
}

namespace {

class DvTimings : public hk::KernelTest {};

// Returns the text of each logged line. It also checks on the way that every line has info level
// and no device, so the tests that use it need not.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const auto& l : hk::log().lines()) {
    EXPECT_EQ(l.level, LOGLEVEL_INFO);
    EXPECT_EQ(l.device, "");
    out.push_back(l.text);
  }
  return out;
}

// Builds timings from width, height, interlace flag, pixel clock and the two sets of blanking. The
// fields of the second field's blanking, the flags and the standards start at zero, and tests set
// them afterwards.
struct v4l2_dv_timings bt(uint32_t w, uint32_t h, uint32_t il, uint64_t pclk, uint32_t hfp,
                          uint32_t hs, uint32_t hbp, uint32_t vfp, uint32_t vs, uint32_t vbp) {
  struct v4l2_dv_timings t = {};
  t.type = V4L2_DV_BT_656_1120;
  t.bt.width = w;
  t.bt.height = h;
  t.bt.interlaced = il;
  t.bt.pixelclock = pclk;
  t.bt.hfrontporch = hfp;
  t.bt.hsync = hs;
  t.bt.hbackporch = hbp;
  t.bt.vfrontporch = vfp;
  t.bt.vsync = vs;
  t.bt.vbackporch = vbp;
  return t;
}

TEST_F(DvTimings, SummaryLine) {
  // The totals in brackets include the blanking: 1920 + 88 + 44 + 148 = 2200 and 1080 + 4 + 5 + 36
  // = 1125. The rate is 148500000 / (2200 * 1125) = 60.00. An empty frame has a total of 0 and
  // must give a rate of 0, not a division by zero.
  struct Case {
    const char* what;
    struct v4l2_dv_timings t;
    const char* prefix;
    const char* line;
  } cases[] = {
      {"1080p60", bt(1920, 1080, 0, 148500000, 88, 44, 148, 4, 5, 36), "q: ",
       "sd: q: 1920x1080p60.00 (2200x1125)\n"},
      // Interlaced: both fields' blanking, the height halved.
      {"1080i", [] {
         // 1080 lines plus 22 and 23 of blanking make 1125, halved to 562. The rate is 74250000 /
         // (2200 * 562) = 60.05. The null prefix of this row prints as nothing.
         auto t = bt(1920, 1080, 1, 74250000, 88, 44, 148, 2, 5, 15);
         t.bt.il_vfrontporch = 2;
         t.bt.il_vsync = 5;
         t.bt.il_vbackporch = 16;
         return t;
       }(), nullptr, "sd: 1920x1080i60.05 (2200x562)\n"},
      {"empty frame", bt(0, 0, 0, 1000, 0, 0, 0, 0, 0, 0), "", "sd: 0x0p0.00 (0x0)\n"},
      {"fractional rate", bt(1920, 1080, 0, 148351648, 88, 44, 148, 4, 5, 36), "",
       "sd: 1920x1080p59.94 (2200x1125)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the log, so each row is compared with its own single line.
    hk::reset();
    v4l2_print_dv_timings("sd", c.prefix, &c.t, false);
    EXPECT_EQ(texts(), std::vector<std::string>{c.line});
  }
}

TEST_F(DvTimings, OtherTypesPrintNothing) {
  struct v4l2_dv_timings t = bt(1920, 1080, 0, 148500000, 88, 44, 148, 4, 5, 36);
  // The printer handles only V4L2_DV_BT_656_1120. Any other type is dropped before the summary
  // line, even with details requested.
  t.type = 1;
  v4l2_print_dv_timings("sd", "", &t, true);
  EXPECT_TRUE(hk::log().lines().empty());
}

TEST_F(DvTimings, DetailedProgressive) {
  auto t = bt(1920, 1080, 0, 148500000, 88, 44, 148, 4, 5, 36);
  // Only the horizontal polarity is positive, hence +sync in the horizontal line and -sync in the
  // vertical one.
  t.bt.polarities = V4L2_DV_HSYNC_POS_POL;
  // Bits 0 and 3 give the 0x9 in the output. The flags below are 0x10 and 0x80, together 0x90.
  t.bt.standards = V4L2_DV_BT_STD_CEA861 | V4L2_DV_BT_STD_GTF;
  t.bt.flags = V4L2_DV_FL_IS_CE_VIDEO | V4L2_DV_FL_HAS_CEA861_VIC;
  // Printed because V4L2_DV_FL_HAS_CEA861_VIC is set above.
  t.bt.cea861_vic = 16;
  v4l2_print_dv_timings("sd", "p: ", &t, true);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "sd: p: 1920x1080p60.00 (2200x1125)\n",
                         "sd: horizontal: fp = 88, +sync = 44, bp = 148\n",
                         "sd: vertical: fp = 4, -sync = 5, bp = 36\n",
                         "sd: pixelclock: 148500000\n",
                         "sd: flags (0x90): CE_VIDEO HAS_CEA861_VIC\n",
                         "sd: standards (0x9): CEA GTF\n",
                         "sd: CEA-861 VIC: 16\n",
                     }));
}

TEST_F(DvTimings, DetailedInterlacedWithEveryFlag) {
  // The totals are 720 + 19 + 62 + 57 = 858 and (480 + 27 + 23) / 2 = 265, so the rate is 13500000
  // / (858 * 265) = 59.37. The vertical sync of 8 lines is what adds "(V2)" after
  // REDUCED_BLANKING.
  auto t = bt(720, 480, 1, 13500000, 19, 62, 57, 4, 8, 15);
  // The second field's blanking gets a line of its own, which the progressive output does not
  // have.
  t.bt.il_vfrontporch = 4;
  t.bt.il_vsync = 3;
  t.bt.il_vbackporch = 16;
  // The vertical polarity applies to both fields, so both vertical lines show +sync.
  t.bt.polarities = V4L2_DV_VSYNC_POS_POL;
  // Bits 1, 2 and 4 add up to 0x16.
  t.bt.standards = V4L2_DV_BT_STD_DMT | V4L2_DV_BT_STD_CVT | V4L2_DV_BT_STD_SDI;
  // The nine lowest bits, one for each of the nine flag names expected below. The last three flags
  // also switch on the lines for the aspect and the two VIC numbers, which is why those fields are
  // filled in.
  t.bt.flags = 0x1ff;
  t.bt.picture_aspect = {16, 9};
  t.bt.cea861_vic = 6;
  t.bt.hdmi_vic = 2;
  v4l2_print_dv_timings("sd", "", &t, true);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "sd: 720x480i59.37 (858x265)\n",
                         "sd: horizontal: fp = 19, -sync = 62, bp = 57\n",
                         "sd: vertical: fp = 4, +sync = 8, bp = 15\n",
                         "sd: vertical bottom field: fp = 4, +sync = 3, bp = 16\n",
                         "sd: pixelclock: 13500000\n",
                         "sd: flags (0x1ff): REDUCED_BLANKING (V2) CAN_REDUCE_FPS REDUCED_FPS "
                         "HALF_LINE CE_VIDEO FIRST_FIELD_EXTRA_LINE HAS_PICTURE_ASPECT "
                         "HAS_CEA861_VIC HAS_HDMI_VIC\n",
                         "sd: standards (0x16): DMT CVT SDI\n",
                         "sd: picture aspect (hor:vert): 16:9\n",
                         "sd: CEA-861 VIC: 6\n",
                         "sd: HDMI VIC: 2\n",
                     }));
}

}  // namespace
