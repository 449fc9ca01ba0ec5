// The helper's own contract: format names and codes, size limits,
// read-modify-write and the control word across a system sleep. Mapping and the enumerations are exercised through the
// block drivers' tests.
#include <hk/hk.h>

extern "C" {
#include <linux/err.h>
#include <linux/platform_device.h>

#include "morlek-video.h"
}

namespace {

// Calls the shared mvip_ functions directly, with no block driver in between, and checks return
// values, pointers and the words left in a modelled register window. The fixture adds no state of
// its own, so each test builds what it needs: a device tree compiled from inline source, or a bare
// record on the stack. Tests that touch registers follow a fixed order: populate the tree, point
// the record's dev at a device, init the resources, access registers, clean up.
class Helper : public hk::KernelTest {};

TEST_F(Helper, PortsNameTheirFormat) {
  auto dt = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
	p0 { mrlk,video-format = "uyvy8"; };
	p1 { mrlk,video-format = "rggb10"; };
	p2 { mrlk,video-format = "UYVY8"; };
	p3 { mrlk,video-format = "nv12"; };
	p4 { };
	p5 { mrlk,video-format = <1>; };
};)");
  ASSERT_NE(dt, nullptr);
  struct Case {
    const char* node;
    long code;  // negative: the error
  } cases[] = {
      {"/p0", MEDIA_BUS_FMT_UYVY8_1X16},
      {"/p1", MEDIA_BUS_FMT_SRGGB10_1X10},
      {"/p2", -EINVAL},  // names are exact
      {"/p3", -EINVAL},
      {"/p4", -EINVAL},
      {"/p5", -EINVAL},  // not a string
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.node);
    const mvip_video_format* f = mvip_of_get_format(dt->find(c.node));
    // Media-bus codes in the table are positive, so the sign alone tells an expected errno from an
    // expected code.
    if (c.code < 0) {
      ASSERT_TRUE(IS_ERR(f));
      EXPECT_EQ(PTR_ERR(f), c.code);
    } else {
      ASSERT_FALSE(IS_ERR(f));
      EXPECT_EQ(f->code, static_cast<u32>(c.code));
      // Compares pointers, not contents: lookup by name and lookup by code must return the same
      // table entry, which also means no earlier entry may share its code.
      EXPECT_EQ(mvip_get_format_by_code(f->code), f);
    }
  }
  // Counted after the failing nodes too, so an error return that kept a node reference would show
  // up here.
  EXPECT_EQ(dt->node_refs(), 0);
}

TEST_F(Helper, CodesOfTheTable) {
  const mvip_video_format* f = mvip_get_format_by_code(MEDIA_BUS_FMT_RBG888_1X24);
  ASSERT_FALSE(IS_ERR(f));
  EXPECT_STREQ(f->name, "rbg888");
  EXPECT_EQ(f->bpc, 8u);
  EXPECT_EQ(PTR_ERR(mvip_get_format_by_code(0x1234)), -EINVAL);
}

TEST_F(Helper, SetFormatSizeClampsOnlyTheSize) {
  struct Case {
    u32 w, h, want_w, want_h;
  } cases[] = {
      {1920, 1080, 1920, 1080}, {0, 0, 32, 32},           {31, 33, 32, 33},
      {7680, 7680, 7680, 7680}, {7681, 100000, 7680, 7680}, {0xffffffff, 32, 7680, 32},
  };
  // The sizes must be limited as unsigned values: a signed comparison would take 0xffffffff for -1
  // and give 32 instead of 7680.
  for (auto& c : cases) {
    v4l2_mbus_framefmt stored{};
    stored.code = MEDIA_BUS_FMT_RBG888_1X24;
    stored.field = V4L2_FIELD_NONE;
    v4l2_subdev_format req{};
    req.format.width = c.w;
    req.format.height = c.h;
    // Code and field differ from the stored ones on purpose, so copying the whole request instead
    // of just its size fails the checks below.
    req.format.code = 0x1234;
    req.format.field = V4L2_FIELD_INTERLACED;
    mvip_set_format_size(&stored, &req);
    EXPECT_EQ(stored.width, c.want_w) << c.w;
    EXPECT_EQ(stored.height, c.want_h) << c.h;
    EXPECT_EQ(stored.code, static_cast<u32>(MEDIA_BUS_FMT_RBG888_1X24));
    EXPECT_EQ(stored.field, static_cast<u32>(V4L2_FIELD_NONE));
  }
}

TEST_F(Helper, MapsTheFirstWindowAndReleasesIt) {
  auto dt = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	block@a0000000 { compatible = "test,block"; reg = <0xa0000000 0x10000>; };
	noregs { compatible = "test,block"; };
};)");
  auto devs = dt->populate();
  ASSERT_EQ(devs.size(), 2u);
  // Taken after populate, so the devices themselves are in the baseline and later comparisons show
  // only what init acquired.
  hk::Live before = hk::live();

  mvip_device mvip{};
  mvip.dev = &devs[0]->dev;
  ASSERT_EQ(mvip_init_resources(&mvip), 0);
  EXPECT_TRUE(hk::mmio().is_mapped(0xa0000000));
  // A second claim of the same registers is refused.
  mvip_device other{};
  other.dev = &devs[0]->dev;
  EXPECT_EQ(mvip_init_resources(&other), -EBUSY);

  hk::mmio().model(0xa0000000).poke(0x100, 0xf0);
  // 0xf0 | 0x180 = 0x1f0: bit 7 was already set and stays set, bit 8 is added.
  mvip_clr_or_set(&mvip, 0x100, 0x180, true);
  EXPECT_EQ(hk::mmio().model(0xa0000000).reg(0x100), 0x1f0u);
  // 0x1f0 & ~0x90 = 0x160: only bits 4 and 7 go.
  mvip_clr_or_set(&mvip, 0x100, 0x90, false);
  EXPECT_EQ(hk::mmio().model(0xa0000000).reg(0x100), 0x160u);
  EXPECT_EQ(hk::mmio().trace(0xa0000000).size(), 4u) << "two reads, two writes";

  mvip_cleanup_resources(&mvip);
  EXPECT_EQ(hk::live(), before);

  mvip_device none{};
  none.dev = &devs[1]->dev;
  EXPECT_EQ(mvip_init_resources(&none), -ENODEV);
  for (int err : {-ENOMEM}) {
    // The range is claimed before it is mapped, so a failing map must give the claim back. Reusing
    // the cleaned-up record also needs its earlier claim gone, or init would return -EBUSY.
    hk::faults().fail("ioremap", 1, err);
    EXPECT_EQ(mvip_init_resources(&mvip), -ENOMEM);
    EXPECT_EQ(hk::live(), before) << "a failed init holds nothing";
  }
}

TEST_F(Helper, SleepKeepsTheControlWordAndResumeRunsTheBlock) {
  auto dt = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	block@a0000000 { compatible = "test,block"; reg = <0xa0000000 0x10000>; };
};)");
  auto devs = dt->populate();
  ASSERT_EQ(devs.size(), 1u);
  mvip_device mvip{};
  mvip.dev = &devs[0]->dev;
  ASSERT_EQ(mvip_init_resources(&mvip), 0);
  hk::RegisterModel& m = hk::mmio().model(0xa0000000);

  struct Case {
    u32 before;     // the control register when the system sleeps
    u32 suspended;  // what suspend leaves in it
    u32 resumed;    // what resume writes
  } cases[] = {
      {0x00f00003, 0x00f00002, 0x00f00003},  // running
      {0x00000002, 0x00000002, 0x00000003},  // stopped: resume starts it
      {0x80000001, 0x80000000, 0x80000001},
      {0x00000000, 0x00000000, 0x00000001},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.before);
    m.poke(0x0000, c.before);
    hk::mmio().clear_trace();
    EXPECT_EQ(mvip_pm_suspend(&mvip), 0);
    EXPECT_EQ(m.reg(0x0000), c.suspended);
    // The word is kept as read, before bit 0 is cleared.
    EXPECT_EQ(mvip.saved_ctrl, c.before);
    EXPECT_EQ(hk::mmio().trace(0xa0000000).size(), 2u) << "one read, one write";
    // Differs from every saved word, so a resume that built on the register's present content
    // would leave 0x12345679 and fail.
    m.poke(0x0000, 0x12345678);  // what the block holds after the sleep
    hk::mmio().clear_trace();
    EXPECT_EQ(mvip_pm_resume(&mvip), 0);
    EXPECT_EQ(m.reg(0x0000), c.resumed);
    EXPECT_EQ(hk::mmio().trace(0xa0000000).size(), 1u) << "a write, no read";
  }
  mvip_cleanup_resources(&mvip);
}

}  // namespace
