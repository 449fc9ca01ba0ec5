/*
 * Runs the receiver driver against a simulated board: a register model of the core, a PHY provider
 * with four lanes, and a device tree from a file or from text. bring_up() assembles these, starts
 * the probe and ties the model's interrupt to the driver's line; take_down() undoes it in the
 * order the driver needs. What happens in between lands on one shared timeline, which trace()
 * turns into short strings for comparison. The stream helpers fill the model's registers first and
 * then interrupt, since the handler reads them. Every access to the core is also checked against
 * the state of its AXI clock.
 */
#include "dprx_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <hk/irq.h>
#include <hk/sched.h>
#include <hk/v4l2.h>

extern "C" {
#include <linux/delay.h>
}

namespace dprx_test {

std::string reg_event(char op, uint64_t offset, uint32_t value) {
  // The longest result is 1 + 1 + 16 + 1 + 8 characters and the terminator, 28 bytes. Offset 0x9c
  // with value 20 gives "w 09c 00000014".
  char buf[32];
  snprintf(buf, sizeof(buf), "%c %03llx %08x", op, static_cast<unsigned long long>(offset),
           value);
  return buf;
}

// Reading the status clears it, so a handler sees each event once. The line follows status and
// mask together, where a set mask bit blocks its event. Audio info is a queue that successive
// reads drain.
CoreModel::CoreModel() {
  clear_on_read(MDPRXSS_INTR_STATUS);
  plain(MDPRXSS_INTR_MASK);
  level_irq(MDPRXSS_INTR_STATUS, MDPRXSS_INTR_MASK);
  fifo(MDPRXSS_AUDIO_INFO);
}

uint64_t CoreModel::read(uint64_t offset, unsigned bytes) {
  // Without a clock callback nothing is checked. With one, a bad access is counted and reported,
  // yet still carried out, so the test runs on and shows later errors too.
  if (clocked && !clocked()) {
    unclocked_accesses++;
    ADD_FAILURE() << "read of " << std::hex << offset << " with the AXI clock off";
  }
  return hk::RegisterKit::read(offset, bytes);
}

void CoreModel::write(uint64_t offset, uint64_t value, unsigned bytes) {
  if (clocked && !clocked()) {
    unclocked_accesses++;
    ADD_FAILURE() << "write of " << std::hex << offset << " with the AXI clock off";
  }
  hk::RegisterKit::write(offset, value, bytes);
}

void CoreModel::queue_packet(const std::array<uint32_t, 8>& words) {
  push(MDPRXSS_AUDIO_INFO, std::vector<uint32_t>(words.begin(), words.end()));
}

// Tests edit this text by searching for whole properties, so the spelling and spacing of each line
// matter.
const char kExampleProps[] = R"(
		phys = <&gt_phy 0>, <&gt_phy 1>, <&gt_phy 2>, <&gt_phy 3>;
		phy-names = "dp-phy0", "dp-phy1", "dp-phy2", "dp-phy3";
		mrlk,bpc = <10>;
		mrlk,audio-enable;
		mrlk,link-rate = <20>;
		mrlk,lane-count = <4>;
		mrlk,mode = <0>;
)";

// extra goes in at the root, ahead of the receiver, and props inside the receiver's node. The PHY
// list and all mrlk properties must come from props; without them the node has none.
std::string board_dts(const std::string& props, const std::string& extra) {
  return R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	gic: interrupt-controller {
		interrupt-controller;
		#interrupt-cells = <3>;
	};
	axi_clk: clock-axi {
		compatible = "fixed-clock";
		#clock-cells = <0>;
		clock-frequency = <99999999>;
	};
	link_clk: clock-link {
		compatible = "fixed-clock";
		#clock-cells = <0>;
		clock-frequency = <270000000>;
	};
	video_clk: clock-video {
		compatible = "fixed-clock";
		#clock-cells = <0>;
		clock-frequency = <300000000>;
	};
	gt_phy: phy {
		#phy-cells = <1>;
	};
)" + extra + R"(
	dp-rx@a0040000 {
		compatible = "mrlk,v-dp-rxss-3.0";
		reg = <0xa0040000 0x10000>, <0xa0050000 0x10000>;
		reg-names = "dp_base", "edid_base";
		interrupt-parent = <&gic>;
		interrupts = <0 89 4>;
		clocks = <&axi_clk>, <&link_clk>, <&video_clk>;
		clock-names = "s_axi_aclk", "rx_lnk_clk", "rx_vid_clk";
)" + props + R"(
	};
};
)";
}

void DprxTest::SetUp() {
  hk::KernelTest::SetUp();
  core_ = &hk::mmio().attach<CoreModel>(kDpBase);
  // Looks the device up at each access, because it comes and goes with the tree. While there is no
  // device, the clock counts as off.
  core_->clocked = [this] {
    platform_device* p = pdev();
    return p && hk::clock_enabled(&p->dev, "s_axi_aclk");
  };
}

void DprxTest::TearDown() {
  // A test's access hook must not fire during removal, so it goes first. The clock check stays
  // until take_down() is over, to cover the removal's own accesses, and is then dropped because it
  // captures this fixture.
  core_->on_access = nullptr;
  take_down();
  core_->clocked = nullptr;
  hk::KernelTest::TearDown();
}

// An empty dts selects the example tree. The PHYs and the module must be in place before
// populate(), which is when the probe runs. Returns the probe's result, or -ENODEV if the tree
// yields no receiver.
int DprxTest::bring_up(const std::string& dts, bool phy_registered) {
  tree_ = dts.empty() ? hk::DeviceTree::load(hk::dtb("example.dtb"))
                      : hk::DeviceTree::from_source(dts);
  phy_ = std::make_unique<hk::TestPhy>(tree_->find("/phy"), 4, phy_registered);
  // trace() uses the position in this list to print a lane's number in place of its device name.
  lane_names_.clear();
  for (unsigned lane = 0; lane < phy_->lanes(); lane++)
    lane_names_.push_back(dev_name(&phy_->lane(lane)->dev));
  phy_->ops.configure = [this](unsigned, union phy_configure_opts*) {
    if (phy_configure_ms)
      msleep(phy_configure_ms);
    return 0;
  };
  module_ = std::make_unique<hk::Module>("morlek_dprxss");
  tree_->populate();
  platform_device* p = pdev();
  // Noted even when the probe fails, so a test can still raise the line afterwards.
  if (p)
    irq_ = static_cast<int>(hk::irq_of(&p->dev).number());
  int ret = p ? hk::probe_result(&p->dev) : -ENODEV;
  // Only a bound driver gets interrupts from the model.
  if (!ret)
    core_->connect_line(static_cast<unsigned>(irq_));
  return ret;
}

// Devices go first, while the module's code and the PHYs they call on removal still exist. The
// pointers end up null, so a test may call this itself before TearDown() does.
void DprxTest::take_down() {
  if (tree_)
    tree_->depopulate();
  core_->connect_line(0);
  module_.reset();
  phy_.reset();
  tree_.reset();
}

platform_device* DprxTest::pdev() const { return hk::find_platform_device(kDevice); }
device* DprxTest::dev() const { return &pdev()->dev; }
mdprxss_state* DprxTest::state() const {
  return static_cast<mdprxss_state*>(platform_get_drvdata(pdev()));
}
v4l2_subdev* DprxTest::sd() const { return &state()->sd; }

std::vector<std::string> DprxTest::trace(std::initializer_list<K> kinds) const {
  std::vector<std::string> out;
  for (const hk::Event& e : hk::timeline().events()) {
    if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end())
      continue;
    switch (e.kind) {
      case K::Mmio: {
        const auto& a = std::get<hk::MmioAccess>(e.what);
        // Accesses to other windows, such as the EDID memory, are left out.
        if (a.base == kDpBase)
          out.push_back(reg_event(a.op == hk::MmioAccess::Read ? 'r' : 'w', a.offset,
                                  static_cast<uint32_t>(a.value)));
        break;
      }
      case K::Phy: {
        const auto& c = std::get<hk::PhyCall>(e.what);
        auto lane = std::find(lane_names_.begin(), lane_names_.end(), c.name);
        std::string who = c.name.empty()               ? "none"
                          : lane != lane_names_.end() ? std::to_string(lane - lane_names_.begin())
                                                      : c.name;
        std::string line = "phy " + c.op + " " + who;
        // The options arrive as raw bytes, so the size is checked before they are copied into the
        // union. A rate of 2700 on lane 0 reads "phy configure 0 2700".
        if (c.op == "configure" && c.opts.size() == sizeof(union phy_configure_opts)) {
          union phy_configure_opts opts;
          memcpy(&opts, c.opts.data(), sizeof(opts));
          line += " " + std::to_string(opts.dp.link_rate);
        }
        out.push_back(line);
        break;
      }
      case K::Irq: {
        const auto& r = std::get<hk::IrqRun>(e.what);
        // The receiver's own runs carry no name, giving "hard -> 1"; others are prefixed, as in
        // "other hard -> 1".
        out.push_back((r.name == kDevice ? "" : r.name + " ") + (r.thread ? "thread" : "hard") +
                      " -> " + std::to_string(r.result));
        break;
      }
      case K::Log: {
        const auto& l = std::get<hk::LogLine>(e.what);
        std::string text = l.text;
        if (!text.empty() && text.back() == '\n')
          text.pop_back();
        out.push_back("log <" + std::to_string(l.level) + "> " + text);
        break;
      }
      default:
        out.push_back(e.text);
        break;
    }
  }
  return out;
}

std::vector<std::string> DprxTest::writes() const {
  std::vector<std::string> out;
  for (const auto& e : trace({K::Mmio}))
    if (e[0] == 'w')
      out.push_back(e);
  return out;
}

bool DprxTest::locked() const {
  // Starts non-zero so that a call which leaves the status untouched is not taken for a lock.
  u32 status = 0xdead;
  EXPECT_EQ(v4l2_subdev_call(sd(), video, g_input_status, &status), 0);
  return status == 0;
}

v4l2_mbus_framefmt DprxTest::active_format(int* ret) const {
  v4l2_mbus_framefmt f{};
  // With ret the caller judges the error itself; without it, an error fails the test.
  int r = hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_ACTIVE, &f);
  if (ret)
    *ret = r;
  else
    EXPECT_EQ(r, 0);
  return f;
}

std::vector<uint32_t> DprxTest::mbus_codes() const {
  std::vector<uint32_t> codes;
  for (uint32_t index = 0;; index++) {
    v4l2_subdev_mbus_code_enum code{};
    code.index = index;
    code.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    // The driver ends the list by refusing an index, so this loop relies on it doing so.
    if (v4l2_subdev_call(sd(), pad, enum_mbus_code, nullptr, &code))
      return codes;
    codes.push_back(code.code);
  }
}

bool DprxTest::capture_starts() {
  hk::SocCard card("mrlk_dp_rx");
  EXPECT_EQ(card.register_card(), 0);
  int ret = card.open(SNDRV_PCM_STREAM_CAPTURE);
  // Only a stream that opened is closed again; a refused open is a valid answer here.
  if (!ret)
    card.close(SNDRV_PCM_STREAM_CAPTURE);
  return ret == 0;
}

bool DprxTest::streaming() const { return test_bit(MDPRXSS_STREAMING, &state()->flags); }

void DprxTest::set_stream(const Stream& s) {
  core_->poke(MDPRXSS_MSA_MVID, s.mvid);
  core_->poke(MDPRXSS_MSA_NVID, s.nvid);
  core_->poke(MDPRXSS_RX_LINK_RATE, s.link_rate);
  core_->poke(MDPRXSS_RX_LANE_COUNT, s.lanes);
  core_->poke(MDPRXSS_MSA_WIDTH, s.width);
  core_->poke(MDPRXSS_MSA_HEIGHT, s.height);
  core_->poke(MDPRXSS_MSA_HTOTAL, s.htotal);
  core_->poke(MDPRXSS_MSA_VTOTAL, s.vtotal);
  core_->poke(MDPRXSS_MSA_MISC0, s.misc0);
}

irqreturn_t DprxTest::interrupt() {
  // Runs of earlier interrupts stay in the list, so the search starts behind them. It takes the
  // hard handler's result and skips the thread, which run_pending() has also let finish.
  size_t before = hk::irq_runs().size();
  hk::irq(static_cast<unsigned>(irq_)).raise();
  hk::run_pending();
  auto runs = hk::irq_runs();
  for (size_t i = before; i < runs.size(); i++)
    if (!runs[i].thread && runs[i].name == kDevice)
      return static_cast<irqreturn_t>(runs[i].result);
  ADD_FAILURE() << "the receiver's handler did not run";
  return IRQ_NONE;
}

void DprxTest::run_for_ms(uint64_t ms) { hk::run_for_ms(ms); }

// Unlike interrupt(), this doesn't expect the receiver's handler to run, so it also serves after a
// removal.
void DprxTest::raise_line() {
  hk::irq(static_cast<unsigned>(irq_)).raise();
  hk::run_pending();
}

// With fps = 60 the pixel clock is 60 x 10 x 27 / 270 = 60 MHz, and 1000 x 1000 pixels per frame
// give 60 frames. Width and height don't enter the rate.
Stream DprxTest::keyed(uint32_t width, uint32_t height, uint32_t fps) {
  Stream s;
  // fps x 10 x 27 / 270 = fps MHz, over 1000 x 1000 pixels: fps frames.
  s.mvid = fps;
  s.nvid = 270;
  s.link_rate = 10;
  s.width = width;
  s.height = height;
  s.htotal = 1000;
  s.vtotal = 1000;
  s.misc0 = 0x22;
  return s;
}

irqreturn_t DprxTest::describe_stream(const Stream& s) {
  // The description must be in the registers before the event is raised, as the handler may read
  // it at once.
  set_stream(s);
  // Bit 6 is masked by default: a source has trained the link first.
  core_->poke(MDPRXSS_INTR_MASK, 0);
  core_->raise(MDPRXSS_INTR_STREAM_ATTRS);
  return interrupt();
}

}  // namespace dprx_test
