// The bound receiver: probe with every tree and every failing acquisition,
// remove, the sub-device operations, and the interrupt-driven stream
// start-up on the core and source models with the virtual clock.
#include <hk/firmware.h>
#include <hk/irq_domain.h>
#include <hk/task.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "mhdmirx_model.h"
#include "mhdmirx_rig.h"

extern "C" {
#include <linux/platform_device.h>
#include <media/v4l2-subdev.h>
}

namespace mhdmirx_test {
namespace {

// Linux names a tree device after its unit address and node name, so the node hdmi@a0000000 in
// board() becomes a0000000.hdmi. The tests find the device and match its log lines by this string,
// so renaming the node means changing it here too.
constexpr const char* kDev = "a0000000.hdmi";
// The name under which tests provide or withhold the EDID file; the driver's size error also
// begins with it.
constexpr const char* kFw = "morlek/morlek-hdmi-rx-edid.bin";

using Props = std::map<std::string, std::optional<std::string>>;

// The board tree; a property set to std::nullopt is left out.
std::string board(const Props& over = {}, const std::string& phy_names =
                      "\"hdmi-phy0\", \"hdmi-phy1\", \"hdmi-phy2\", \"hdmi-phy3\"") {
  // Defaults with which the probe succeeds. The clocks belong to FRL rate 6, so a test that lowers
  // the rate must also override both frequencies, or the clock range checks refuse the tree.
  Props p = {
      {"mrlk,edid-ram-size", "/bits/ 16 <4096>"},
      {"mrlk,input-pixels-per-clock", "/bits/ 8 <4>"},
      {"mrlk,max-bits-per-component", "/bits/ 8 <8>"},
      {"mrlk,max-frl-rate", "/bits/ 8 <6>"},
      {"mrlk,frl-clk-freq-khz", "<450000>"},
      {"mrlk,vid-clk-freq-khz", "<400000>"},
  };
  // An override replaces the default of the same name or adds a property. A std::nullopt stays in
  // the map as an empty entry, which the next loop skips; that is how a property goes missing from
  // the tree.
  for (auto& [k, v] : over) p[k] = v;
  std::string props;
  for (auto& [k, v] : p)
    if (v) props += k + " = " + *v + ";\n";
  // The interrupt line of the hdmi node is cut out by its exact text in the deferral test, so its
  // wording and line break must stay in step with that test.
  return "/dts-v1/;\n/ {\n#address-cells = <1>;\n#size-cells = <1>;\n"
         "axi_clk: clock-axi { compatible = \"fixed-clock\"; #clock-cells = <0>;"
         " clock-frequency = <100000000>; };\n"
         "frl_clk: clock-frl { compatible = \"fixed-clock\"; #clock-cells = <0>;"
         " clock-frequency = <450000000>; };\n"
         "vid_clk: clock-video { compatible = \"fixed-clock\"; #clock-cells = <0>;"
         " clock-frequency = <400000000>; };\n"
         "hdmi_phy: hdmi-phy { #phy-cells = <1>; };\n"
         "gic: interrupt-controller@f9010000 { compatible = \"arm,gic-400\";"
         " interrupt-controller; #interrupt-cells = <3>; reg = <0xf9010000 0x1000>; };\n"
         "hdmi@a0000000 {\ncompatible = \"mrlk,v-hdmi-rxss1-1.1\";\n"
         "reg = <0xa0000000 0x10000>;\ninterrupt-parent = <&gic>;\ninterrupts = <0 89 4>;\n"
         "clocks = <&axi_clk>, <&frl_clk>, <&vid_clk>;\n"
         "clock-names = \"s_axi_cpu_aclk\", \"frl_clk\", \"s_axis_video_aclk\";\n"
         "phys = <&hdmi_phy 0>, <&hdmi_phy 1>, <&hdmi_phy 2>, <&hdmi_phy 3>;\n"
         "phy-names = " + phy_names + ";\n" + props + "};\n};\n";
}

// A recognisable pattern rather than a real EDID. The step of 7 is odd, so bytes repeat only after
// 256: with seed 0x40 the first block starts at 0x40 and the second at 0xc0, and swapped or
// repeated blocks show up. The blocks do not sum to zero, so the tests using them rely on the
// driver taking them without a valid checksum.
std::vector<uint8_t> edid_bytes(size_t n, uint8_t seed = 0x40) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Fixture for binding the driver to a tree. bind() is make_tree() followed by populate(); tests
// that must arrange something between the two, such as a hook or an absent interrupt controller,
// call the halves themselves. Afterwards pdev is the device, and s is the driver's state or null
// when the probe failed.
class Bound : public BoundReceiverTest {
 protected:
  // Builds the tree and binds; the probe's result.
  int bind(const std::string& dts = board(), bool with_phy = true) {
    // The values -999 and -998 mark a broken setup (no tree, no device) and match no result the
    // tests expect, so they cannot pass for a probe error.
    if (!make_tree(dts, with_phy)) return -999;
    return populate();
  }
  bool make_tree(const std::string& dts = board(), bool with_phy = true) {
    tree = hk::DeviceTree::from_source(dts);
    if (!tree) return false;
    // Without the provider the tree still has its hdmi-phy node, but nothing serves the lanes; the
    // probe then defers. The model is attached before the probe so that it sees the records
    // configured during it.
    if (with_phy) {
      provider = std::make_unique<hk::TestPhy>(tree->find("/hdmi-phy"), 4);
      phy = std::make_unique<PhyModel>(*provider);
    }
    return true;
  }
  int populate() {
    tree->populate();
    pdev = hk::find_platform_device(kDev);
    if (!pdev) return -998;
    // Read before the result is known, then dropped on failure, because a failed probe leaves no
    // driver state a test may look at.
    s = static_cast<struct mhdmirx_state*>(platform_get_drvdata(pdev));
    int ret = hk::probe_result(&pdev->dev);
    if (ret) s = nullptr;
    return ret;
  }

};

TEST_F(Bound, ModuleInformation) {
  EXPECT_EQ(hk::module_info("morlek_hdmirxss", "license"), std::vector<std::string>{"GPL v2"});
  EXPECT_EQ(hk::module_info("morlek_hdmirxss", "description"),
            std::vector<std::string>{"Morlek HDMI 2.1 Rx Subsystem Driver"});
}

TEST_F(Bound, ProbeLeavesTheCoreWaitingWithHotPlugLow) {
  ASSERT_EQ(bind(), 0) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "driver probe successful\n", kDev));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "Loading Morlek default edid\n", kDev));
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();
  EXPECT_EQ(hk::async_subdev(&pdev->dev), sd());
  EXPECT_STREQ(sd()->name, kDev);
  EXPECT_EQ(sd()->flags & (V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS),
            V4L2_SUBDEV_FL_HAS_DEVNODE | V4L2_SUBDEV_FL_HAS_EVENTS);
  EXPECT_EQ(sd()->entity.function, MEDIA_ENT_F_DV_DECODER);
  EXPECT_EQ(sd()->entity.ops->link_validate, v4l2_subdev_link_validate);
  ASSERT_EQ(sd()->entity.num_pads, 1);
  EXPECT_EQ(sd()->entity.pads[0].flags, MEDIA_PAD_FL_SOURCE);
  // 4096 bytes of EDID RAM admit 32 blocks; no user EDID is stored.
  EXPECT_EQ(edid_block_limit(sd()), 32u);
  EXPECT_EQ(stored_edid(sd()), std::vector<uint8_t>(morlek_frl_edid, morlek_frl_edid + 256));
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_READY);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(s->ffe_adjust, 1);
  EXPECT_EQ(core->pio_out() & MHDMIRX_PIO_OUT_HPD, 0u);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_READY), 1);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_SINK_VERSION), 1);
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + 256),
            std::vector<uint8_t>(morlek_frl_edid, morlek_frl_edid + 256));
  // Timebase of 200 ms at 100 MHz; FRL control bits 13:6 hold 150.
  // (the low 24 bits of rate / 5: 20 000 000 needs 25)
  EXPECT_EQ(core->control(MHDMIRX_VTD_BASE) >> 8, 20000000u & 0xffffff);
  EXPECT_EQ((core->control(MHDMIRX_FRL_BASE) >> 6) & 0xff, 150u);
  EXPECT_EQ(core->control(MHDMIRX_PIO_BASE) & 0x3, 0x3u);
  EXPECT_EQ(core->control(MHDMIRX_AUD_BASE) & MHDMIRX_CTRL_IE, 0u);
  // Both callbacks must be registered by the end of the probe, the ready one with the driver's
  // state as its context, since the PHY hands back just that pointer when it calls.
  EXPECT_EQ(phy->callbacks[MHDMIRX_PHY_CB_RXINIT].cb, phy_rxinit_cb);
  EXPECT_EQ(phy->callbacks[MHDMIRX_PHY_CB_RXREADY].cb, phy_rxready_cb);
  EXPECT_EQ(phy->callbacks[MHDMIRX_PHY_CB_RXREADY].ctx, s);
  // The last record lane 0 took is a TMDS one, so the receiver waits in TMDS mode although its FRL
  // state is already set up.
  EXPECT_TRUE(phy->records(0).back().config_tmds);
  EXPECT_EQ(hk::irq_of(&pdev->dev).handlers(), std::vector<std::string>{kDev});
}

// An EDID block is valid when its 128 bytes sum to 0 modulo 256. The last byte of each block, at
// 0x7f and 0xff, makes up the difference, so an edit elsewhere in a block must also change that
// byte.
TEST_F(Bound, BuiltInEdidBlocksSumToZero) {
  for (int b = 0; b < 2; b++) {
    unsigned sum = 0;
    for (int i = 0; i < 128; i++) sum += morlek_frl_edid[b * 128 + i];
    EXPECT_EQ(sum % 256, 0u) << b;
  }
  EXPECT_EQ(morlek_frl_edid[0x7f], 0xdd);
  EXPECT_EQ(morlek_frl_edid[0xff], 0x94);
  // The text of the fourth 18-byte descriptor, which starts at 0x6c with five header bytes before
  // the text. The name fills all 13 text bytes, so there is no terminator to look for.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(morlek_frl_edid) + 0x71, 13),
            "MORLEK HDMI21");
}

TEST_F(Bound, BadTreesAreRefused) {
  struct Case {
    Props props;
    const char* message;
    int result;
  };
  // Each case breaks one thing and leaves the rest acceptable, because exactly one error line is
  // expected. Rates 3 and 7 lie just outside the accepted 4 to 6. In the clock cases one clock is
  // 1 kHz out of range (326001 above 326 MHz, 373999 below 374 MHz) while the other is within its
  // range for that rate.
  const Case cases[] = {
      {{{"mrlk,edid-ram-size", std::nullopt}}, "mrlk,edid-ram-size property not found.\n", -EINVAL},
      {{{"mrlk,edid-ram-size", "/bits/ 16 <2048>"}}, "invalid edid ram size 2048 in dt\n", -EINVAL},
      {{{"mrlk,input-pixels-per-clock", std::nullopt}},
       "mrlk,input-pixels-per-clock property not found.\n", -EINVAL},
      {{{"mrlk,input-pixels-per-clock", "/bits/ 8 <2>"}}, "dt pixels per clock 2  is invalid.\n",
       -EINVAL},
      {{{"mrlk,max-bits-per-component", std::nullopt}},
       "mrlk,max-bit-per-component property not found.\n", -EINVAL},
      {{{"mrlk,max-bits-per-component", "/bits/ 8 <14>"}},
       "dt max bits per component 14 is invalid.\n", -EINVAL},
      {{{"mrlk,max-frl-rate", std::nullopt}}, "mrlk,max-frl-rate property not found.\n", -EINVAL},
      {{{"mrlk,max-frl-rate", "/bits/ 8 <3>"}}, "dt max frl rate 3 is invalid.\n", -EINVAL},
      {{{"mrlk,max-frl-rate", "/bits/ 8 <7>"}}, "dt max frl rate 7 is invalid.\n", -EINVAL},
      {{{"mrlk,frl-clk-freq-khz", std::nullopt}}, "frl clk freq khz property not found!", -EINVAL},
      {{{"mrlk,vid-clk-freq-khz", std::nullopt}}, "video clk freq khz property not found!",
       -EINVAL},
      {{{"mrlk,max-frl-rate", "/bits/ 8 <4>"}, {"mrlk,frl-clk-freq-khz", "<326001>"},
        {"mrlk,vid-clk-freq-khz", "<300000>"}},
       "The frl_clk port is driven by a clock outside the valid range (324-326 MHz)", -EINVAL},
      {{{"mrlk,max-frl-rate", "/bits/ 8 <5>"}, {"mrlk,frl-clk-freq-khz", "<380000>"},
        {"mrlk,vid-clk-freq-khz", "<373999>"}},
       "The vid_clk port is driven by a clock outside the valid range (374-376 MHz)", -EINVAL},
  };
  // Taken before the first bind and compared after each unbind, so a resource leaked by one
  // refused tree fails under that case's trace.
  hk::Live before = hk::live();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    hk::log().clear();
    EXPECT_EQ(bind(board(c.props)), c.result);
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, kDev)) << hk::log().dump();
    EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 1u) << hk::log().dump();
    // The platform device still exists after a refused probe but has no driver; unbind() then
    // clears the tree away for the next case.
    EXPECT_FALSE(hk::bound(&pdev->dev));
    unbind();
    EXPECT_EQ(hk::live(), before);
  }
}

// The limits themselves are accepted: the messages speak of MHz, the properties are in kHz, and
// 324000 and 326000 pass at rate 4 while 323999 and 326001 fail.
TEST_F(Bound, ClockRangeEdges) {
  struct Case {
    int rate;
    const char* frl;
    const char* vid;
    std::vector<std::string> errors;
  };
  const std::string frl4 = "The frl_clk port is driven by a clock outside the valid range (324-326 MHz)";
  const std::string vid4 = "The vid_clk port is driven by a clock outside the valid range (299-301 MHz)";
  const std::string frl6 = "The frl_clk port is driven by a clock outside the valid range (449-451 MHz)";
  // The case with both clocks out of range expects two messages, FRL first: the driver checks the
  // second clock even after the first has failed, and only then returns -EINVAL.
  const Case cases[] = {
      {4, "<326000>", "<299000>", {}},
      {4, "<324000>", "<301000>", {}},
      {4, "<326001>", "<300000>", {frl4}},
      {4, "<323999>", "<298999>", {frl4, vid4}},
      {6, "<451000>", "<401000>", {}},
      {6, "<448999>", "<400000>", {frl6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frl) + c.vid);
    hk::log().clear();
    int ret = bind(board({{"mrlk,max-frl-rate", "/bits/ 8 <" + std::to_string(c.rate) + ">"},
                          {"mrlk,frl-clk-freq-khz", c.frl},
                          {"mrlk,vid-clk-freq-khz", c.vid}}));
    EXPECT_EQ(ret, c.errors.empty() ? 0 : -EINVAL);
    // The whole list of error lines is compared, so an extra message, a missing one or a changed
    // order fails.
    std::vector<std::string> errors;
    for (auto& l : hk::log().lines())
      if (l.level == LOGLEVEL_ERR) errors.push_back(l.text);
    EXPECT_EQ(errors, c.errors);
    unbind();
  }
}

TEST_F(Bound, FirmwareEdidIsUsedWhenItFits) {
  struct Case {
    const char* ram;
    unsigned limit;  // blocks the RAM admits
    std::optional<size_t> size;
    uint32_t blocks;  // 0: refused or absent, built-in loaded
    bool message;
  };
  // The limit is the RAM size over 128: 4096 gives 32 blocks, 256 gives 2. Refused with a message
  // are 200 bytes (not a multiple of 128), 4224 (33 blocks) and 384 (3 blocks where 2 fit). An
  // empty file counts as absent and is passed over without an error.
  const Case cases[] = {
      {"<4096>", 32, std::nullopt, 0, false}, {"<4096>", 32, 0, 0, false},
      {"<4096>", 32, 200, 0, true},           {"<4096>", 32, 128, 1, false},
      {"<4096>", 32, 4096, 32, false},        {"<4096>", 32, 4224, 0, true},
      {"<256>", 2, 256, 2, false},            {"<256>", 2, 384, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ram) + " " + (c.size ? std::to_string(*c.size) : "none"));
    hk::log().clear();
    // Removes the file left by the previous case, so that a case without a size really runs with
    // none.
    hk::withhold_firmware(kFw);
    auto bytes = edid_bytes(c.size.value_or(0));
    if (c.size) hk::provide_firmware(kFw, bytes);
    // The probe succeeds in each case: an unusable file costs only the fallback, not the device.
    ASSERT_EQ(bind(board({{"mrlk,edid-ram-size", std::string("/bits/ 16 ") + c.ram}})), 0)
        << hk::log().dump();
    std::string msg = std::string(kFw) + " must be n * 128 bytes, with 1 <= n <= " +
                      std::to_string(c.limit) + ", using Morlek built-in EDID instead.\n";
    EXPECT_EQ(hk::log().contains(LOGLEVEL_ERR, msg, kDev), c.message) << hk::log().dump();
    const std::vector<uint8_t> builtin(morlek_frl_edid, morlek_frl_edid + 256);
    const auto& want = c.blocks ? bytes : builtin;
    // What get-EDID reports: the file's blocks, or the built-in EDID.
    EXPECT_EQ(stored_edid(sd()), want);
    EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + want.size()),
              want);
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO,
                                   c.blocks ? "Loading firmware edid\n"
                                            : "Loading Morlek default edid\n",
                                   kDev));
    unbind();
  }
}

// The third name is wrong, so the lookup of hdmi-phy2 fails after two lanes are already up; each
// lane is looked up and initialised before the next one is touched.
TEST_F(Bound, AMissingLaneReleasesEveryLane) {
  ASSERT_EQ(bind(board({}, "\"hdmi-phy0\", \"hdmi-phy1\", \"hdmi-phyX\", \"hdmi-phy3\"")),
            -ENODEV);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "error -ENODEV: failed to get phy lane hdmi-phy2 index 2\n", kDev))
      << hk::log().dump();
  // Lanes 0 and 1 were initialised and exited again; lanes 2 and 3 never.
  for (unsigned lane = 0; lane < 4; lane++) {
    std::vector<std::string> ops;
    for (auto& c : provider->calls(lane)) ops.push_back(c.op);
    const std::vector<std::string> want =
        lane < 2 ? std::vector<std::string>{"init", "exit"} : std::vector<std::string>{};
    EXPECT_EQ(ops, want) << lane;
    EXPECT_EQ(provider->lane(lane)->init_count, 0) << lane;
  }
}

// The provider may simply load later, so the probe asks to be retried and logs no error, unlike
// the wrong lane name above, which is final.
TEST_F(Bound, AnAbsentPhyProviderDefersQuietly) {
  EXPECT_EQ(bind(board(), false), -EPROBE_DEFER);
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();
  EXPECT_FALSE(hk::bound(&pdev->dev));
}

// The interrupt lookup: a controller not bound yet (itself a module)
// defers the probe quietly, and the probe succeeds once it is there; a
// node without an interrupt is refused with the message and -EINVAL.
TEST_F(Bound, AnInterruptControllerNotYetBoundDefersTheProbe) {
  hk::Live before = hk::live();
  ASSERT_TRUE(make_tree());
  {
    // The controller is absent for as long as this object lives, so the closing brace of the block
    // is what brings it back.
    hk::AbsentIrqController absent(tree->find("/interrupt-controller@f9010000"));
    EXPECT_EQ(populate(), -EPROBE_DEFER);
    EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 0u) << hk::log().dump();
    EXPECT_FALSE(hk::bound(&pdev->dev));
    EXPECT_EQ(hk::deferred_devices(), std::vector<device*>{&pdev->dev});
    // Removes the deferred device first, so the second populate() creates and probes it anew from
    // the same tree.
    tree->depopulate();
  }
  EXPECT_EQ(populate(), 0) << hk::log().dump();
  unbind();
  EXPECT_EQ(hk::live(), before);

  hk::log().clear();
  std::string dts = board();
  const std::string line = "interrupts = <0 89 4>;\n";
  // If board() no longer contained this text, erase() would throw, so the test cannot pass with
  // the interrupt still in the tree. The logged -6 is the lookup's -ENXIO, while the probe itself
  // returns -EINVAL.
  dts.erase(dts.find(line), line.size());
  EXPECT_EQ(bind(dts), -EINVAL);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "get irq failed -6\n", kDev)) << hk::log().dump();
  EXPECT_FALSE(hk::bound(&pdev->dev));
}

// A pipeline binds the sub-device as soon as it is registered, before the
// probe loads its EDID, and user space sets an EDID in the middle of that
// load: the set waits for the probe's load (both hold the EDID lock), so
// the RAM gets one whole EDID after the other, the user's last.
TEST_F(Bound, ASetEdidDuringTheProbesLoadWaitsForIt) {
  ASSERT_TRUE(make_tree());
  const auto user_edid = edid_bytes(128, 0x11);
  // The probe runs in the thread that calls populate(), so the thread id tells its writes from the
  // user's.
  const std::thread::id prober = std::this_thread::get_id();
  std::mutex order_lock;
  std::string order;  // 'p' for a write of the probe, 'u' of the user's
  std::atomic<bool> user_done{false};
  std::thread user;
  int user_ret = 1;
  // Called once per EDID byte, in the writing thread and outside the model's lock. That is why it
  // may hold the probe up here while the user's thread reaches the core.
  core->on_edid_data = [&] {
    bool probe = std::this_thread::get_id() == prober;
    size_t n;
    {
      std::lock_guard g(order_lock);
      order += probe ? 'p' : 'u';
      // The count is copied under the lock, so exactly one write sees 266 and the user's thread is
      // started once.
      n = order.size();
    }
    // Ten bytes into the load after registration (the first 256 are the
    // core's initialisation, before the sub-device exists).
    if (!probe || n != 256 + 10)
      return;
    // Looked up afresh because populate() has not returned yet, so the fixture's pdev and s are
    // still unset.
    v4l2_subdev* sd = hk::async_subdev(&hk::find_platform_device(kDev)->dev);
    ASSERT_NE(sd, nullptr);
    user = std::thread([&, sd] {
      v4l2_edid e{};
      e.blocks = 1;
      e.edid = const_cast<uint8_t*>(user_edid.data());
      user_ret = v4l2_subdev_call(sd, pad, set_edid, &e);
      user_done = true;
    });
    // Until the set is done or asleep on the lock.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The probe goes on once the other thread sleeps on the EDID lock, which proves the two
    // overlapped. If the set did not wait, it would finish here and its bytes would land amid the
    // probe's. The deadline keeps a failure from hanging the test.
    while (!user_done && hk::sleepers() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  };
  ASSERT_EQ(populate(), 0) << hk::log().dump();
  ASSERT_TRUE(user.joinable());
  user.join();
  // The hook refers to this test's local variables, so it is removed before they go out of scope.
  core->on_edid_data = nullptr;
  EXPECT_EQ(user_ret, 0);
  // 256 bytes from the core's initialisation and 256 from the load after registration, then the
  // user's single block of 128.
  EXPECT_EQ(order, std::string(512, 'p') + std::string(128, 'u'));
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + 128), user_edid);
  // The user's one block replaces only the first 128 bytes of the RAM; the second block of the
  // built-in EDID stays, though get-EDID reports just the user's block.
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin() + 128, core->edid_ram.begin() + 256),
            std::vector<uint8_t>(morlek_frl_edid + 128, morlek_frl_edid + 256));
  EXPECT_EQ(stored_edid(sd()), user_edid);
}

TEST_F(Bound, EveryProbeFailureReleasesEverything) {
  hk::ProbeFaults p;
  // One tree and one PHY provider serve all the runs, so a lane left initialised by any failure
  // still shows in the counts at the end.
  ASSERT_TRUE(make_tree());
  p.probe = [&] { return populate(); };
  p.dev = [&] { return pdev ? &pdev->dev : nullptr; };
  p.undo = [&] { tree->depopulate(); };
  p.messages = {{"async_register", "failed to register v4l subdev -5\n"},
                {"workqueue", "fail to create work queue!\n"},
                {"irq", "failed to register irq handler -5\n"},
                {"pad_init", "failed to init media -5\n"}};
  // The optional EDID file's loader is failed on its own below.
  p.kinds = {"alloc", "region", "ioremap", "clk", "clk_prepare", "clk_enable", "workqueue",
             "irq", "phy", "phy_init", "pad_init", "async_register"};
  p.log_device = kDev;
  // The probe does not always pass on the injected error: a busy region surfaces as the mapping's
  // -EBUSY, and a work queue that cannot be created gives only a null pointer, for which the
  // driver returns -EINVAL.
  p.result = [](const hk::InjectedFault& f) -> std::optional<int> {
    if (f.kind == "region") return -EBUSY;  // the mapping's error
    if (f.kind == "workqueue") return -EINVAL;
    return f.error;
  };
  auto runs = hk::check_probe_faults(p);
  // Each lane: the managed record, the lookup, the init.
  std::vector<std::string> want = {"alloc", "region", "ioremap", "alloc", "alloc", "clk", "clk",
                                   "clk", "clk_prepare", "clk_enable", "clk_prepare",
                                   "clk_enable", "clk_prepare", "clk_enable", "workqueue",
                                   "alloc", "irq"};
  for (int lane = 0; lane < 4; lane++) want.insert(want.end(), {"alloc", "phy", "phy_init"});
  want.insert(want.end(), {"pad_init", "async_register"});
  EXPECT_EQ(hk::fault_kinds(runs), want);
  // Every lane is back to uninitialised after each failure (a lane whose
  // init failed is not exited, so no count goes below zero).
  for (unsigned lane = 0; lane < 4; lane++) EXPECT_EQ(provider->lane(lane)->init_count, 0) << lane;
  for (int lane = 0; lane < 4; lane++)
    EXPECT_TRUE(hk::logged(runs, "failed to init phy lane " + std::to_string(lane) + "\n", kDev));
}

TEST_F(Bound, AFailingEdidFileLoaderFallsBackToTheBuiltInEdid) {
  // The file itself is valid and would fit, so the injected loader fault is the only reason for
  // the fallback.
  hk::provide_firmware(kFw, edid_bytes(256));
  hk::faults().fail("firmware");
  ASSERT_EQ(bind(), 0) << hk::log().dump();
  EXPECT_EQ(stored_edid(sd()), std::vector<uint8_t>(morlek_frl_edid, morlek_frl_edid + 256));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "Loading Morlek default edid\n", kDev));
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + 256),
            std::vector<uint8_t>(morlek_frl_edid, morlek_frl_edid + 256));
}

TEST_F(Bound, RemoveWithTheInterruptLive) {
  ASSERT_EQ(bind(), 0);
  // An interrupt the handlers have not yet seen when remove starts.
  core->raise(MHDMIRX_PIO_STA, 1);
  hk::irq_of(&pdev->dev).raise();
  // Cleared after the raise and before the remove, so a handler that ran during or after the
  // remove would be recorded.
  hk::clear_irq_runs();
  hk::log().clear();
  unbind();
  // Gives anything still queued its chance to run; a handler left behind would run now, on state
  // the remove has released.
  hk::run_pending();
  EXPECT_TRUE(hk::irq_runs().empty());
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "driver removed successfully\n", kDev));
  // The core model outlives the driver, so its registers can still be read. The audio block is not
  // listed; its interrupt is already off after the probe.
  for (uint32_t base : {MHDMIRX_PIO_BASE, MHDMIRX_VTD_BASE, MHDMIRX_DDC_BASE, MHDMIRX_PKT_BASE,
                        MHDMIRX_FRL_BASE, MHDMIRX_LNKSTA_BASE})
    EXPECT_EQ(core->control(base) & MHDMIRX_CTRL_IE, 0u) << base;
}

}  // namespace
}  // namespace mhdmirx_test
