// Probe: device-tree checks and their messages, PHY lanes with deferral,
// clocks, the core's programming sequence, the EDID in memory, every
// acquisition failing once, and removal.
#include <cstring>
#include <map>
#include <ostream>

#include <hk/v4l2.h>

#include "dprx_rig.h"

namespace dprx_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The core's programming at probe with a 99999999 Hz AXI clock, link-rate
// code 20 and four lanes; the EDID goes between the two 0x014 steps.
const std::vector<std::string> kProbeSequence = {
    "w 0b8 00000001", "w 09c 00000014", "w 0a0 000000c4", "w 0b8 00000000",
    "w 000 00000000", "w 004 00000063",  // 99999999 Hz / 1000000
    "w 200 00000003", "w 200 00000002", "w 200 03800000",
    "w 0d0 00000000", "w 0d4 00000001", "w 214 00001045",
    "r 004 00000063", "w 004 06000063",
    "w 0b8 00000001", "w 0a4 00008400", "w 0b8 00000000",
    "r 014 00000000", "w 014 00000000",  // everything unmasked for the EDID
    "w 084 00000001",
    "r 014 00000000", "w 014 ffffffff", "r 014 ffffffff", "w 014 bff87ffd",
    "r 004 06000063", "w 004 06000063",
    "w 220 047868c0",
    "r 074 00000000", "w 074 00000000",
    "w 000 00000001",
};

// Adds nothing to the rig; the name groups the tests without a parameter. Each test gets its own
// instance, so the tree, PHYs and module of one test don't reach the next.
class Probe : public DprxTest {};

// Runs the probe on the default example tree and holds the rig's whole trace against one list.
// EDID bytes don't show up in it, because trace() drops accesses outside the window at kDpBase.
TEST_F(Probe, ProgramsTheCoreInOrder) {
  ASSERT_EQ(bring_up(), 0) << hk::log().dump();
  // The lanes first, then the core.
  std::vector<std::string> want = {"phy init 0", "phy init 1", "phy init 2", "phy init 3"};
  // ElementsAreArray compares length as well as order, so a register access added, dropped or
  // moved in the driver fails here. The values count too: after "r 004 00000063" the write must be
  // 06000063, which keeps the 0x63 set earlier.
  want.insert(want.end(), kProbeSequence.begin(), kProbeSequence.end());
  EXPECT_THAT(trace(), ElementsAreArray(want));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "dp rx audio initialized\n", kDevice));
  EXPECT_FALSE(hk::log().contains(LOGLEVEL_INFO, "audio not enabled\n", kDevice));

  // No stream yet, nothing streaming, a zero format (a new node starts
  // from it); the codes of the configured 10 bits per component.
  EXPECT_FALSE(locked());
  EXPECT_FALSE(streaming());
  {
    // The try format belongs to an open file handle, so one has to be opened to see what a new
    // user of the node starts from. The braces let it go before the other checks.
    hk::SubdevFh fh(sd());
    ASSERT_EQ(fh.status(), 0);
    v4l2_mbus_framefmt zero{};
    EXPECT_EQ(memcmp(&fh.try_fmt(0), &zero, sizeof(zero)), 0);
  }
  // The list is compared in order, since mbus_codes() collects the codes by rising index until the
  // driver refuses one.
  EXPECT_EQ(mbus_codes(), (std::vector<uint32_t>{0x201a, 0x2102, 0x1100}));

  // The sub-device: named after the device, a node with events, one
  // source pad, offered for asynchronous binding.
  EXPECT_STREQ(sd()->name, kDevice);
  EXPECT_EQ(sd()->dev, dev());
  // The rig reaches the sub-device through the platform driver data; this checks the way back,
  // from the sub-device to the same state.
  EXPECT_EQ(v4l2_get_subdevdata(sd()), platform_get_drvdata(pdev()));
  EXPECT_EQ(sd()->flags & (V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS),
            V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS);
  EXPECT_EQ(sd()->entity.function, static_cast<u32>(MEDIA_ENT_F_DV_DECODER));
  ASSERT_EQ(sd()->entity.num_pads, 1u);
  EXPECT_EQ(sd()->entity.pads[0].flags, static_cast<unsigned long>(MEDIA_PAD_FL_SOURCE));
  EXPECT_EQ(sd()->entity.ops->link_validate, v4l2_subdev_link_validate);
  EXPECT_EQ(hk::async_subdev(dev()), sd());

  // The audio component of the device; every lane initialised once (in
  // lane order, above); the clocks run.
  auto comps = hk::soc_components();
  // An assertion rather than an expectation, because comps[0] is read next.
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0].dev, dev());
  // The count must be exactly 1: a second init would need a second exit at removal. A balanced
  // lane is back at 0, which the failure tests rely on.
  for (unsigned lane = 0; lane < 4; lane++)
    EXPECT_EQ(phy_->lane(lane)->init_count, 1) << lane;
  for (const char* clk : {"s_axi_aclk", "rx_lnk_clk", "rx_vid_clk"})
    EXPECT_TRUE(hk::clock_enabled(dev(), clk)) << clk;
}

// Checks the EDID twice, as the ordered list of writes and as what the memory model holds
// afterwards, then its place among the writes to the core.
TEST_F(Probe, TheEdidGoesOneBytePerWord) {
  ASSERT_EQ(bring_up(), 0) << hk::log().dump();
  auto writes = hk::mmio().writes(kEdidBase);
  ASSERT_EQ(writes.size(), size_t{MDPRXSS_EDID_SIZE});
  for (size_t i = 0; i < MDPRXSS_EDID_SIZE; i++) {
    // Byte i lands at offset 4 * i in ascending order, so byte 7, the last of the header, is found
    // at offset 28 below.
    EXPECT_EQ(writes[i].first, 4 * i);
    EXPECT_EQ(writes[i].second, morlek_edid[i]) << i;
    EXPECT_EQ(hk::mmio().model(kEdidBase).reg(4 * i), morlek_edid[i]) << i;
  }
  // The header: 00 ff ff ff ff ff ff 00.
  auto& edid = hk::mmio().model(kEdidBase);
  EXPECT_EQ(edid.reg(0), 0x00u);
  for (unsigned i = 1; i <= 6; i++)
    EXPECT_EQ(edid.reg(4 * i), 0xffu);
  EXPECT_EQ(edid.reg(28), 0x00u);
  // Each block sums to 0 modulo 256.
  for (int block = 0; block < 3; block++) {
    // Works on the source table, 3 x 128 = 384 bytes, not on the memory; the loop above has
    // already shown that the two agree. A changed EDID byte needs its block's last byte, the
    // checksum, adjusted.
    unsigned sum = 0;
    for (int i = 0; i < 128; i++)
      sum += morlek_edid[block * 128 + i];
    EXPECT_EQ(sum % 256, 0u) << block;
  }

  // Between "every interrupt unmasked" (the first write of the mask) and
  // "EDID loaded".
  const auto& t = hk::timeline();
  using hk::MmioAccess;
  // find() gives the position of the first match on the common timeline, which is what makes
  // accesses to two different windows comparable.
  int64_t unmasked = t.find(hk::is_mmio(MmioAccess::Write, kDpBase, MDPRXSS_INTR_MASK));
  int64_t first = t.find(hk::is_mmio(MmioAccess::Write, kEdidBase, 0));
  int64_t last = t.find(
      hk::is_mmio(MmioAccess::Write, kEdidBase, MDPRXSS_EDID_BYTE(MDPRXSS_EDID_SIZE - 1)));
  int64_t loaded = t.find(hk::is_mmio(MmioAccess::Write, kDpBase, MDPRXSS_EDID_LOADED));
  // Probe writes the mask three times, with 00000000, ffffffff and bff87ffd. Only the first must
  // be 0, so the value is taken from the first entry of the filtered list.
  auto mask_writes = t.filter(hk::is_mmio(MmioAccess::Write, kDpBase, MDPRXSS_INTR_MASK));
  ASSERT_FALSE(mask_writes.empty());
  EXPECT_EQ(std::get<MmioAccess>(mask_writes[0].what).value, 0u);
  // A negative position would also satisfy the "less than first" check that follows, so it is
  // ruled out beforehand.
  EXPECT_GE(unmasked, 0);
  EXPECT_LT(unmasked, first);
  EXPECT_LT(first, last);
  EXPECT_LT(last, loaded);
}

// The AXI clock's rate in whole MHz; the link-rate code and the lane count
// as configured.
struct CoreCase {
  // Becomes the suffix of the test's name, so it may hold only letters and digits.
  const char* name;
  // mhz is rate_hz / 1000000 with the fraction dropped: 99999999 gives 99, not 100, and 300000001
  // gives 300.
  unsigned rate_hz, mhz, link_rate, lanes;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

class ProbeCore : public DprxTest, public ::testing::WithParamInterface<CoreCase> {};

// Builds a board for the case, then checks the three writes that depend on it by their position in
// the probe sequence.
TEST_P(ProbeCore, ClockRateLinkRateAndLanesReachTheCore) {
  const CoreCase& c = GetParam();
  std::string phys, names;
  // The separator goes before every entry but the first. Two lanes give phys = <&gt_phy 0>,
  // <&gt_phy 1> and the names "dp-phy0", "dp-phy1".
  for (unsigned i = 0; i < c.lanes; i++) {
    phys += (i ? ", " : "") + std::string("<&gt_phy ") + std::to_string(i) + ">";
    names += (i ? ", " : "") + std::string("\"dp-phy") + std::to_string(i) + "\"";
  }
  // The audio property is left out on purpose of the checks below, which expect the "audio not
  // enabled" message and no component.
  std::string props = "phys = " + phys + ";\nphy-names = " + names +
                      ";\nmrlk,bpc = <8>;\nmrlk,link-rate = <" + std::to_string(c.link_rate) +
                      ">;\nmrlk,lane-count = <" + std::to_string(c.lanes) +
                      ">;\nmrlk,mode = <0>;\n";
  std::string dts = board_dts(props);
  std::string from = "clock-frequency = <99999999>;";
  // Swaps the AXI clock's rate in the finished text. The other two clocks have other rates, so
  // only this one matches. The literal must stay as board_dts() writes it: if find() misses,
  // replace() throws out_of_range.
  dts.replace(dts.find(from), from.size(),
              "clock-frequency = <" + std::to_string(c.rate_hz) + ">;");
  ASSERT_EQ(bring_up(dts), 0) << hk::log().dump();
  auto w = writes();
  // The indexes below go up to 5. They count writes only, in the order of kProbeSequence: 0b8,
  // 09c, 0a0, 0b8, 000, 004.
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[1], reg_event('w', 0x09c, c.link_rate));
  // The lane count sits in the low bits beside the fixed 0xc0, so 4 lanes give 0xc4 and 3 give
  // 0xc3.
  EXPECT_EQ(w[2], reg_event('w', 0x0a0, c.lanes | 0xc0));
  EXPECT_EQ(w[5], reg_event('w', 0x004, c.mhz));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "audio not enabled\n", kDevice));
  EXPECT_TRUE(hk::soc_components().empty());
  // Only the configured lanes' PHYs are requested and initialised.
  std::vector<std::string> inits;
  for (unsigned lane = 0; lane < c.lanes; lane++)
    inits.push_back("phy init " + std::to_string(lane));
  // The provider has four lanes in every case, so a driver that ignored the lane count would show
  // extra inits here.
  EXPECT_EQ(trace({K::Phy}), inits);
  for (unsigned lane = 0; lane < 4; lane++)
    EXPECT_EQ(phy_->lane(lane)->init_count, lane < c.lanes ? 1 : 0) << lane;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ProbeCore,
    ::testing::Values(CoreCase{"Axi99999999HzCode6OneLane", 99999999, 99, 6, 1},
                      CoreCase{"Axi100MHzCode10TwoLanes", 100000000, 100, 10, 2},
                      CoreCase{"Axi250MHzCode20ThreeLanes", 250000000, 250, 20, 3},
                      CoreCase{"Axi300000001HzCode30FourLanes", 300000001, 300, 30, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Device-tree checks: each refusal with its message and error.
struct RefusalCase {
  const char* name;
  // props is appended to a valid PHY list; message must match the logged text with its newline.
  std::string props, message;
  int error;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// One instance per faulty tree; a row breaks a single property and keeps the rest valid, so the
// refusal can come from that property alone.
class ProbeRefuses : public DprxTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProbeRefuses, WhatItCannotDrive) {
  const RefusalCase& c = GetParam();
  // All four PHYs are present in each case, so a refusal can't be put down to a missing lane.
  const std::string phys = R"(
		phys = <&gt_phy 0>, <&gt_phy 1>, <&gt_phy 2>, <&gt_phy 3>;
		phy-names = "dp-phy0", "dp-phy1", "dp-phy2", "dp-phy3";)";
  EXPECT_EQ(bring_up(board_dts(phys + c.props)), c.error);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, kDevice)) << hk::log().dump();
  EXPECT_FALSE(hk::bound(dev()));
  // Nothing past the checks: no PHY requested, no clock on, no register.
  EXPECT_TRUE(phy_->calls().empty());
  // The checks must come before any acquisition. A check moved behind the clocks or PHYs would
  // still return the right error but fail on these lines.
  EXPECT_EQ(hk::power_resources_held(dev()), 0);
  EXPECT_TRUE(trace().empty());
}

// A missing bpc is reported as the value 0, while a missing link-rate, lane-count or mode has a
// message of its own. BpcTooShort stores one byte where a 32-bit read needs four, hence -EOVERFLOW
// instead of -EINVAL. Lane counts 0 and 5 lie just outside the range 1 to 4.
INSTANTIATE_TEST_SUITE_P(
    Trees, ProbeRefuses,
    ::testing::Values(
        RefusalCase{"NoBpc", "mrlk,link-rate = <20>; mrlk,lane-count = <4>; mrlk,mode = <0>;",
                    "unsupported bpc = 0\n", -EINVAL},
        RefusalCase{"Bpc12",
                    "mrlk,bpc = <12>; mrlk,link-rate = <20>; mrlk,lane-count = <4>; mrlk,mode = <0>;",
                    "unsupported bpc = 12\n", -EINVAL},
        RefusalCase{"BpcTooShort",
                    "mrlk,bpc = /bits/ 8 <8>; mrlk,link-rate = <20>; mrlk,lane-count = <4>; "
                    "mrlk,mode = <0>;",
                    "failed to get mrlk,bpp\n", -EOVERFLOW},
        RefusalCase{"Hdcp",
                    "mrlk,bpc = <8>; mrlk,hdcp-enable; mrlk,link-rate = <20>; mrlk,lane-count = <4>; "
                    "mrlk,mode = <0>;",
                    "hdcp unsupported\n", -EINVAL},
        RefusalCase{"NoLinkRate", "mrlk,bpc = <8>; mrlk,lane-count = <4>; mrlk,mode = <0>;",
                    "mrlk,link-rate property not found\n", -EINVAL},
        RefusalCase{"LinkRate14",
                    "mrlk,bpc = <8>; mrlk,link-rate = <14>; mrlk,lane-count = <4>; mrlk,mode = <0>;",
                    "invalid link rate\n", -EINVAL},
        RefusalCase{"LinkRate8",
                    "mrlk,bpc = <8>; mrlk,link-rate = <8>; mrlk,lane-count = <4>; mrlk,mode = <0>;",
                    "invalid link rate\n", -EINVAL},
        RefusalCase{"NoLaneCount", "mrlk,bpc = <8>; mrlk,link-rate = <20>; mrlk,mode = <0>;",
                    "mrlk,lane-count property not found\n", -EINVAL},
        RefusalCase{"NoLanes",
                    "mrlk,bpc = <8>; mrlk,link-rate = <20>; mrlk,lane-count = <0>; mrlk,mode = <0>;",
                    "unsupported lane count = 0 (1 to 4)\n", -EINVAL},
        RefusalCase{"FiveLanes",
                    "mrlk,bpc = <8>; mrlk,link-rate = <20>; mrlk,lane-count = <5>; mrlk,mode = <0>;",
                    "unsupported lane count = 5 (1 to 4)\n", -EINVAL},
        RefusalCase{"NoMode", "mrlk,bpc = <8>; mrlk,link-rate = <20>; mrlk,lane-count = <4>;",
                    "mrlk,mode property not found\n", -EINVAL},
        RefusalCase{"MultiStream",
                    "mrlk,bpc = <8>; mrlk,link-rate = <20>; mrlk,lane-count = <4>; mrlk,mode = <1>;",
                    "driver does't support MST mode\n", -EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

class ProbeLinkRate : public DprxTest, public ::testing::WithParamInterface<unsigned> {};

// The counterpart of the refused codes 14 and 8: each accepted code must also arrive unchanged as
// the second register write of the probe.
TEST_P(ProbeLinkRate, EveryCodeIsAccepted) {
  const unsigned code = GetParam();
  std::string props = kExampleProps;
  std::string from = "mrlk,link-rate = <20>;";
  // Depends on the exact spelling of this property in kExampleProps, as find() must succeed for
  // replace() to work.
  props.replace(props.find(from), from.size(), "mrlk,link-rate = <" + std::to_string(code) + ">;");
  ASSERT_EQ(bring_up(board_dts(props)), 0) << hk::log().dump();
  EXPECT_EQ(writes().at(1), reg_event('w', MDPRXSS_MAX_LINK_RATE, code));
}

INSTANTIATE_TEST_SUITE_P(Codes, ProbeLinkRate, ::testing::Values(6u, 10u, 20u, 30u),
                         [](const auto& info) { return "Code" + std::to_string(info.param); });

// A PHY provider not bound yet defers the probe; the lanes taken before
// are exited again, and the probe succeeds once the provider is there.
TEST_F(Probe, AMissingPhyProviderDefers) {
  // bring_up() makes a provider for /phy only, so this second PHY node exists in the tree with
  // nobody behind it.
  const std::string extra = R"(
	gt_phy2: phy-b {
		#phy-cells = <1>;
	};
)";
  const std::string props = R"(
		phys = <&gt_phy 0>, <&gt_phy 1>, <&gt_phy2 0>, <&gt_phy2 1>;
		phy-names = "dp-phy0", "dp-phy1", "dp-phy2", "dp-phy3";
		mrlk,bpc = <8>;
		mrlk,link-rate = <20>;
		mrlk,lane-count = <4>;
		mrlk,mode = <0>;
)";
  // The receiver waits for /phy-b, which has no provider yet.
  EXPECT_EQ(bring_up(board_dts(props, extra)), -EPROBE_DEFER);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "phy not ready -EPROBE_DEFER\n", kDevice));
  // Deferral is a normal outcome that may repeat during boot, so it must not leave anything at
  // error level.
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();
  std::vector<std::string> ops;
  for (const auto& c : phy_->calls())
    ops.push_back(c.op + " " + std::to_string(phy_->lane_of(c.phy)));
  // Lane 2 is the first to need the absent provider, so its lookup fails with lanes 0 and 1
  // already initialised. Those two are exited in ascending order.
  EXPECT_THAT(ops, ElementsAre("init 0", "init 1", "exit 0", "exit 1"));
  EXPECT_TRUE(trace({K::Mmio}).empty());

  // Registers the missing provider with two lanes, then removes and adds the devices again to get
  // a fresh probe. The timeline is cleared in between so that only the second attempt is compared.
  auto second = std::make_unique<hk::TestPhy>(tree_->find("/phy-b"), 2);
  tree_->depopulate();
  hk::timeline().clear();
  tree_->populate();
  EXPECT_TRUE(hk::bound(dev())) << hk::log().dump();
  // The rig knows the lanes of its own provider by number; those of the second one appear under
  // their device names.
  EXPECT_THAT(trace({K::Phy}),
              ElementsAre("phy init 0", "phy init 1",
                          "phy init " + std::string(dev_name(&second->lane(0)->dev)),
                          "phy init " + std::string(dev_name(&second->lane(1)->dev))));
  // The receiver must go first, while the lanes it has to exit still exist. The second provider is
  // local to this test, so take_down() alone would not release it.
  tree_->depopulate();
  second.reset();
  take_down();
}

// A PHY the tree does not name, and one whose init fails: the earlier
// lanes are exited, the failing one is not.
TEST_F(Probe, PhyFailuresExitTheLanesBefore) {
  // Names three PHYs for four lanes, so the lookup of dp-phy3 fails after lanes 0 to 2 are up.
  // Their counts must be back at 0.
  const std::string props = R"(
		phys = <&gt_phy 0>, <&gt_phy 1>, <&gt_phy 2>;
		phy-names = "dp-phy0", "dp-phy1", "dp-phy2";
		mrlk,bpc = <8>;
		mrlk,link-rate = <20>;
		mrlk,lane-count = <4>;
		mrlk,mode = <0>;
)";
  EXPECT_EQ(bring_up(board_dts(props)), -ENODEV);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "failed to get phy lane dp-phy3 i 3\n", kDevice));
  for (unsigned lane = 0; lane < 4; lane++)
    EXPECT_EQ(phy_->lane(lane)->init_count, 0) << lane;
  // The second half reuses the same members for a new tree, so the first setup is taken apart and
  // its log and PHY calls are cleared.
  take_down();

  hk::log().clear();
  hk::clear_phy_calls();
  tree_ = hk::DeviceTree::load(hk::dtb("example.dtb"));
  phy_ = std::make_unique<hk::TestPhy>(tree_->find("/phy"), 4);
  // The failing init has to be installed before populate() starts the probe; bring_up() leaves no
  // room for that, so the steps are written out here.
  phy_->ops.init = [](unsigned lane) { return lane == 2 ? -EIO : 0; };
  module_ = std::make_unique<hk::Module>("morlek_dprxss");
  tree_->populate();
  EXPECT_EQ(hk::probe_result(dev()), -EIO);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "failed to init phy lane 2\n", kDevice));
  std::vector<std::string> ops;
  for (const auto& c : phy_->calls())
    ops.push_back(c.op + " " + std::to_string(phy_->lane_of(c.phy)));
  // The failed init of lane 2 is recorded as a call, but it left nothing to undo, so only lanes 0
  // and 1 are exited.
  EXPECT_THAT(ops, ElementsAre("init 0", "init 1", "init 2", "exit 0", "exit 1"));
}

// Every acquisition of the probe fails once: the probe fails with its
// message and error, and nothing stays held or running.
TEST_F(Probe, EveryAcquisitionFailureReleasesEverything) {
  // Set up by hand, because the fault checker runs the probe and its undo itself, again and again,
  // on this one tree.
  tree_ = hk::DeviceTree::load(hk::dtb("example.dtb"));
  phy_ = std::make_unique<hk::TestPhy>(tree_->find("/phy"), 4);
  module_ = std::make_unique<hk::Module>("morlek_dprxss");

  // Keyed by the kind of fault, then ordered by occurrence: the second "phy" fault must log the
  // text for dp-phy1. The -5 in the texts is -EIO, the injected error. Reordering acquisitions in
  // the driver means reordering these lists.
  const std::map<std::string, std::vector<std::string>> messages = {
      {"clk",
       {"failed to get s_axi_clk (-5)\n", "failed to get rx_lnk_clk (-5)\n",
        "failed to get rx_vid_clk (-5)\n"}},
      {"clk_prepare",
       {"failed to enable axi_clk (-5)\n", "failed to enable rx_lnk_clk (-5)\n",
        "failed to enable rx_vid_clk (-5)\n"}},
      {"clk_enable",
       {"failed to enable axi_clk (-5)\n", "failed to enable rx_lnk_clk (-5)\n",
        "failed to enable rx_vid_clk (-5)\n"}},
      {"ioremap", {"couldn't map DisplayPort registers\n", "Couldn't map EDID IP memory\n"}},
      {"region", {"couldn't map DisplayPort registers\n", "Couldn't map EDID IP memory\n"}},
      {"phy",
       {"failed to get phy lane dp-phy0 i 0\n", "failed to get phy lane dp-phy1 i 1\n",
        "failed to get phy lane dp-phy2 i 2\n", "failed to get phy lane dp-phy3 i 3\n"}},
      {"phy_init",
       {"failed to init phy lane 0\n", "failed to init phy lane 1\n", "failed to init phy lane 2\n",
        "failed to init phy lane 3\n"}},
      {"async_register", {"failed to register subdev\n"}},
      {"irq", {"Err = -5 Interrupt handler reg failed!\n"}},
  };
  // Counts the faults seen so far per kind, across runs, and so picks the matching text.
  std::map<std::string, size_t> nth;
  auto runs = hk::check_probe_faults(hk::ProbeFaults{
      .probe =
          [&] {
            hk::timeline().clear();
            tree_->populate();
            return hk::probe_result(dev());
          },
      .undo = [&] { tree_->depopulate(); },
      .dev = [&]() -> const device* { return pdev() ? dev() : nullptr; },
      .kinds = {},
      .result = [](const hk::InjectedFault&) { return std::optional<int>(); },
      .messages = {},
      .log_device = kDevice,
      .check =
          [&](const hk::InjectedFault* f, int ret) {
            // A call without a fault has no message or error to compare.
            if (!f)
              return;
            size_t n = nth[f->kind]++;
            // A failed mapping doesn't pass on the injected error: the core's window gives -ENODEV
            // and the EDID's -ENOENT. The choice goes by the message, since both "ioremap" and
            // "region" faults end there.
            if (hk::log().contains(LOGLEVEL_ERR, "couldn't map DisplayPort registers\n"))
              EXPECT_EQ(ret, -ENODEV);
            else if (hk::log().contains(LOGLEVEL_ERR, "Couldn't map EDID IP memory\n"))
              EXPECT_EQ(ret, -ENOENT);
            else
              EXPECT_EQ(ret, f->error) << f->kind << " #" << n;
            auto it = messages.find(f->kind);
            // Kinds without a list, such as "alloc" and "pad_init", are checked for their error
            // and for the release only.
            if (it != messages.end()) {
              // Keeps the index inside the list. A failed assertion leaves just this lambda, and
              // the remaining runs go on.
              ASSERT_LT(n, it->second.size()) << f->kind;
              EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, it->second[n], kDevice))
                  << f->kind << " #" << n << "\n" << hk::log().dump();
            }
            // Nothing left running: no lane initialised, no clock on, no
            // sub-device offered, no component, the line free.
            for (unsigned lane = 0; lane < 4; lane++)
              EXPECT_EQ(phy_->lane(lane)->init_count, 0) << f->kind << " #" << n;
            EXPECT_EQ(hk::power_resources_held(dev()), 0) << f->kind;
            EXPECT_EQ(hk::async_subdev(dev()), nullptr) << f->kind;
            EXPECT_TRUE(hk::soc_components().empty()) << f->kind;
          },
  });
  // The lambda catches more faults than texts; this catches fewer, so a text whose acquisition has
  // vanished from the driver fails here.
  std::map<std::string, size_t> count;
  for (const auto& k : hk::fault_kinds(runs))
    count[k]++;
  for (const auto& [kind, texts] : messages)
    EXPECT_EQ(count[kind], texts.size()) << kind;
  EXPECT_EQ(count["pad_init"], 1u);
  // Only a lower bound, because the frameworks may allocate more on the driver's behalf.
  EXPECT_GE(count["alloc"], 3u);  // the state, the audio record, the component
  EXPECT_TRUE(hk::logged(runs, "dp rx audio init failed\n", kDevice));
}

// Removal: the interrupt is masked and freed, the sub-device and the audio
// component go, then the clocks stop and the PHYs exit.
TEST_F(Probe, RemoveStopsTheInterruptBeforeTheClocks) {
  ASSERT_EQ(bring_up(), 0) << hk::log().dump();
  // Drops the probe's events so that the comparison covers the removal alone.
  hk::timeline().clear();
  tree_->depopulate();

  // The mask write comes first because it needs the AXI clock. The clocks then stop in the reverse
  // of their start, with s_axi_aclk last, and the PHYs follow.
  EXPECT_THAT(trace({K::Mmio, K::Power, K::Phy}),
              ElementsAre("w 014 ffffffff", "power clk rx_vid_clk disable",
                          "power clk rx_vid_clk unprepare", "power clk rx_lnk_clk disable",
                          "power clk rx_lnk_clk unprepare", "power clk s_axi_aclk disable",
                          "power clk s_axi_aclk unprepare", "phy exit 0", "phy exit 1",
                          "phy exit 2", "phy exit 3"));
  EXPECT_TRUE(hk::soc_components().empty());
  EXPECT_TRUE(hk::async_subdevs().empty());
  EXPECT_EQ(core_->unclocked_accesses, 0);
}

// Another device on the shared line: once the receiver is removed, or its
// probe failed after the line was requested, its handler never runs again
// and nothing reaches the unclocked core.
int other_calls;
// Claims every interrupt; IRQ_HANDLED is the 1 in the expected "other hard -> 1".
irqreturn_t other_handler(int, void*) {
  other_calls++;
  return IRQ_HANDLED;
}

// The parameter is true for a removal after a good probe and false for a probe that fails at the
// sub-device's registration, after the line was requested.
class SharedLine : public DprxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedLine, NeverReachesAStoppedCore) {
  const bool remove = GetParam();
  // Only its address matters: a shared line needs a unique non-null identity, and free_irq() finds
  // the handler by it.
  int cookie;
  // The fault must be armed before bring_up(), which runs the probe.
  if (!remove)
    hk::faults().fail("async_register");
  int ret = bring_up();
  ASSERT_EQ(ret, remove ? 0 : -EIO) << hk::log().dump();
  int irq = irq_line();
  ASSERT_GT(irq, 0);
  // In the removal case both handlers share the line for a while, so removing the receiver must
  // take away its own handler and leave this one.
  ASSERT_EQ(request_threaded_irq(irq, other_handler, nullptr, IRQF_SHARED, "other", &cookie), 0);
  if (remove)
    tree_->depopulate();
  hk::faults().clear();
  other_calls = 0;
  hk::timeline().clear();
  // Makes the core look as if it had events pending, which would tempt a leftover handler into
  // reading registers. The interrupt itself comes from raise_line().
  core_->raise(MDPRXSS_INTR_TP1 | MDPRXSS_INTR_STREAM_ATTRS);
  raise_line();
  EXPECT_EQ(other_calls, 1);
  // A run of the receiver's handler would appear as "hard -> n" without a name, and a register
  // access as an "r" or "w" entry; neither may be there.
  EXPECT_THAT(trace({K::Mmio, K::Irq}), ElementsAre("other hard -> 1"));
  EXPECT_EQ(core_->unclocked_accesses, 0);
  // The handler holds the address of a local, so it must be freed before the test returns.
  free_irq(irq, &cookie);
}

INSTANTIATE_TEST_SUITE_P(Stops, SharedLine, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "Removed" : "ProbeFailed");
                         });

}  // namespace
}  // namespace dprx_test
