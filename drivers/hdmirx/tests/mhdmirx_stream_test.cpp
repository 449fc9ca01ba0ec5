// The bound receiver driven through its interrupt line: the TMDS and FRL
// stream start-up, stream loss, the timer ticks, and the sub-device
// operations (formats, DV timings, input status, events, EDID).
#include <hk/firmware.h>

#include <cstring>
#include <functional>
#include <memory>

#include "mhdmirx_model.h"
#include "mhdmirx_rig.h"

extern "C" {
#include <linux/platform_device.h>
#include <media/v4l2-subdev.h>
}

namespace mhdmirx_test {
namespace {

constexpr unsigned long kRate = 100000000;  // "s_axi_cpu_aclk"

using Timing = CoreModel::Timing;
Timing t1080p() {
  return {2200, 1920, 44, 88, 148, 1080, {1125, 0}, {4, 0}, {5, 0}, {36, 0}, false, true, true};
}

constexpr uint32_t kCable = MHDMIRX_PIO_IN_CABLE;
constexpr uint32_t kLink = MHDMIRX_PIO_IN_LINK_RDY;
constexpr uint32_t kVid = MHDMIRX_PIO_IN_VID_RDY;

class Stream : public BoundReceiverTest {
 protected:
  void SetUp() override {
    BoundReceiverTest::SetUp();
    if (HasFatalFailure()) return;
    tree = hk::DeviceTree::load(hk::dtb("mhdmirx-board.dtb"));
    ASSERT_NE(tree, nullptr);
    provider = std::make_unique<hk::TestPhy>(tree->find("/hdmi-phy"), 4);
    phy = std::make_unique<PhyModel>(*provider);
    phy->refclk_hz = 148500000;
    tree->populate();
    pdev = hk::find_platform_device("a0000000.hdmi");
    ASSERT_NE(pdev, nullptr);
    ASSERT_EQ(hk::probe_result(&pdev->dev), 0) << hk::log().dump();
    s = static_cast<struct mhdmirx_state*>(platform_get_drvdata(pdev));
    source = std::make_unique<SourceModel>(*core, [this] { irq(MHDMIRX_FRL_STA, 0); });
  }
  void TearDown() override {
    source.reset();
    fh.reset();
    BoundReceiverTest::TearDown();
  }
  void avi(bool valid) {
    core->set_level(MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_AVI_VALID | MHDMIRX_PKT_STA_CS_MASK,
                    valid ? MHDMIRX_PKT_STA_AVI_VALID : 0);
  }
  size_t stream_param_records() {
    size_t n = 0;
    for (auto& r : phy->records(0)) n += r.stream_params;
    return n;
  }
  // Cable, link ready and the 10 ms wait: the stream is in init.
  void to_init() {
    phy->call(MHDMIRX_PHY_CB_RXREADY);  // the reference clock is known
    pio(kCable, kCable);
    pio(kLink, kCable | kLink);
    ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_IDLE);
    ASSERT_EQ(tmr1(), kRate / 100);
    timer(1);
    ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
  }
  // From init to up with the AVI InfoFrame present.
  void to_up() {
    avi(true);
    timer(1);
    pio(kVid, kCable | kLink | kVid);
    ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_ARM);
    timer(1);
    ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_LOCK);
    core->set_timing(t1080p());
    irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
    irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
    ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_UP);
  }
  uint32_t input_status() { return mhdmirx_test::input_status(sd()); }
  int query(v4l2_dv_timings* t) { return query_timings(sd(), t); }

  std::unique_ptr<SourceModel> source;
  std::unique_ptr<hk::SubdevFh> fh;
};

TEST_F(Stream, TmdsPlugToStreamUp) {
  fh = std::make_unique<hk::SubdevFh>(sd());
  ASSERT_EQ(fh->status(), 0);
  ASSERT_EQ(fh->subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  EXPECT_EQ(input_status(), V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);

  phy->call(MHDMIRX_PHY_CB_RXREADY);
  pio(kCable, kCable);
  EXPECT_EQ(last_cable(*phy), true);
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);  // hot-plug high at once
  EXPECT_TRUE(core->control(MHDMIRX_FRL_BASE) & MHDMIRX_CTRL_RUN);
  EXPECT_TRUE(phy->records(0).back().config_tmds);

  pio(kLink, kCable | kLink);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_IDLE);
  EXPECT_EQ(tmr1(), kRate / 100);  // 10 ms
  timer(1);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
  EXPECT_EQ(tmr1(), kRate / 5);  // AVI polls 200 ms apart
  EXPECT_TRUE(core->control(MHDMIRX_PKT_BASE) & MHDMIRX_CTRL_RUN);
  timer(1);  // no AVI InfoFrame yet
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
  EXPECT_EQ(stream_param_records(), 0u);
  avi(true);
  timer(1);
  EXPECT_EQ(stream_param_records(), 1u);  // PHY stream parameters
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);  // waits for video ready
  pio(kVid, kCable | kLink | kVid);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_ARM);
  EXPECT_EQ(tmr1(), kRate / 5);
  timer(1);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_LOCK);
  EXPECT_EQ(core->control(MHDMIRX_VTD_BASE) & 3u, 3u);
  core->set_timing(t1080p());
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_LOCK);  // one reading is not enough
  EXPECT_EQ(fh->pending(), 0);
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_UP);

  v4l2_event ev{};
  ASSERT_EQ(fh->dqevent(&ev), 0);
  EXPECT_EQ(ev.type, V4L2_EVENT_SOURCE_CHANGE);
  EXPECT_EQ(ev.u.src_change.changes, V4L2_EVENT_SRC_CH_RESOLUTION);
  EXPECT_EQ(input_status(), 0u);
  v4l2_dv_timings t{};
  hk::log().clear();
  ASSERT_EQ(query(&t), 0);
  EXPECT_EQ(t.bt.width, 1920u);
  EXPECT_EQ(t.bt.height, 1080u);
  EXPECT_EQ(t.bt.pixelclock, 148500000u);
  EXPECT_FALSE(hk::log().lines().empty());  // printed by the DV-timings printer
  v4l2_mbus_framefmt f{};
  ASSERT_EQ(hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  // The core is unmasked again after every thread run.
  EXPECT_TRUE(core->control(MHDMIRX_PIO_BASE) & MHDMIRX_CTRL_IE);
}

TEST_F(Stream, AviNeverArrivingContinuesAsRgb8AtTheNinthPoll) {
  to_init();
  core->poke(MHDMIRX_PKT_STA, 0);
  for (int poll = 1; poll <= 8; poll++) {
    timer(1);
    EXPECT_EQ(stream_param_records(), 0u) << poll;
    EXPECT_EQ(tmr1(), kRate / 5) << poll;
  }
  timer(1);
  EXPECT_EQ(stream_param_records(), 1u);
  EXPECT_EQ(s->color_space, static_cast<u32>(MHDMIRX_CS_RGB));
  // RGB: the stream parameters carry the depth.
  EXPECT_EQ(phy->records(0).back().bpc, 8);
}

TEST_F(Stream, VideoLostTakesTheStreamDown) {
  to_init();
  to_up();
  pio(kVid, kCable | kLink);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(input_status(), V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);
  v4l2_dv_timings t{};
  EXPECT_EQ(query(&t), -ENOLINK);
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_STREAM_LOSS);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_STREAM_UP);
  EXPECT_FALSE(core->control(MHDMIRX_VTD_BASE) & MHDMIRX_CTRL_RUN);
}

TEST_F(Stream, ModeChangeRestartsFromIdle) {
  to_init();
  to_up();
  core->reg(MHDMIRX_TMR1_CNT);
  pio(MHDMIRX_PIO_IN_MODE, kCable | kLink | kVid);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_IDLE);
  EXPECT_EQ(tmr1(), kRate / 100);
  EXPECT_EQ(input_status(), V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);
  // Outside lock and up a mode event changes nothing.
  timer(1);
  ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
  pio(MHDMIRX_PIO_IN_MODE, kCable | kLink | kVid);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
}

TEST_F(Stream, ScramblingFollowsTheLevel) {
  pio(MHDMIRX_PIO_IN_SCRAMBLED, MHDMIRX_PIO_IN_SCRAMBLED);
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_DESCRAMBLER);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_SCRAMBLER_STATUS), 1);
  pio(MHDMIRX_PIO_IN_SCRAMBLED, 0);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_DESCRAMBLER);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_SCRAMBLER_STATUS), 0);
}

TEST_F(Stream, PhyResetTick) {
  auto resets = [&] {
    size_t n = 0;
    for (auto& r : phy->records(0)) n += r.reset;
    return n;
  };
  s->frl_lanes = 4;
  // Partial lock: the PHY is reset on the next tick.
  core->set_level(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_LOCK_MASK, 0x3 << MHDMIRX_FRL_STA_LOCK_SHIFT);
  timer(3);
  EXPECT_EQ(core->reg(MHDMIRX_TMR3_CNT), kRate / 250);
  EXPECT_EQ(resets(), 0u);
  timer(3);
  EXPECT_EQ(resets(), 1u);
  // The reset starts the count of ticks again. No lock: every fourth tick.
  core->set_level(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_LOCK_MASK, 0);
  for (int tick = 1; tick <= 3; tick++) timer(3);
  EXPECT_EQ(resets(), 1u);
  timer(3);
  EXPECT_EQ(resets(), 2u);
}

uint8_t all_lanes(uint8_t rate) { return mhdmi_frl_rate_lookup(rate).lanes == 3 ? 0x7 : 0xf; }

TEST_F(Stream, FrlTrainingToLinkActiveAndStreamUp) {
  pio(kCable, kCable);
  uint8_t rate = source->train(6, 0, [](uint8_t r, int) { return all_lanes(r); },
                               [this] { timer(1); });
  ASSERT_EQ(rate, 6) << testing::PrintToString(source->log);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_ACTIVE);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_IDLE);
  avi(true);
  timer(1);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
  timer(1);  // properties known: released as in arm
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_ARM);
  timer(1);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_LOCK);
  core->set_timing(t1080p());
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_UP);
  EXPECT_EQ(input_status(), 0u);
  // The link drops: the stream is down and no signal is reported.
  source->link_active(false);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(input_status(), V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);
}

TEST_F(Stream, RateNotSupportedLeavesTheStreamDown) {
  pio(kCable, kCable);
  source->write_frl_rate(9);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(s->frl_mode, 0);
}

TEST_F(Stream, UnplugDuringTraining) {
  pio(kCable, kCable);
  source->write_frl_rate(6);
  ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_FRL_TRAINING);
  uint32_t frl_state = s->frl_state;
  pio(kCable, 0);
  EXPECT_EQ(last_cable(*phy), false);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_READY), 1);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_TMDS_CONFIG), 0);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_SINK_VERSION), 1);
  EXPECT_FALSE(phy->records(0).back().cable);
  EXPECT_EQ(s->frl_state, frl_state);
}

TEST_F(Stream, TmdsTimingChangeReturnsToLock) {
  to_init();
  to_up();
  Timing t = t1080p();
  t.hact = 1280;
  core->set_timing(t);
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_LOCK);
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_UP);
  v4l2_mbus_framefmt f{};
  ASSERT_EQ(hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
  EXPECT_EQ(f.width, 1280u);
}

TEST_F(Stream, FrlColourDepthEventRestartsTheStream) {
  pio(kCable, kCable);
  ASSERT_EQ(source->train(6, 0, [](uint8_t r, int) { return all_lanes(r); },
                          [this] { timer(1); }),
            6);
  s->stream_state = MHDMIRX_STREAM_UP;
  core->set_level(MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_GCP_VALID | MHDMIRX_PKT_STA_GCP_CD_MASK,
                  MHDMIRX_PKT_STA_GCP_VALID | 1u << MHDMIRX_PKT_STA_GCP_CD_SHIFT);
  core->poke(MHDMIRX_TMR1_CNT, 0);
  irq(MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_CD_EVT);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_INIT);
  EXPECT_EQ(s->color_depth, 10u);
  EXPECT_EQ(tmr1(), kRate / 5);
  EXPECT_TRUE(core->control(MHDMIRX_PKT_BASE) & MHDMIRX_CTRL_RUN);
  EXPECT_FALSE(core->reg(MHDMIRX_PKT_STA) & MHDMIRX_PKT_STA_CD_EVT);  // acknowledged
}

TEST_F(Stream, ReceivedPacketsAreReadAndDiscarded) {
  hk::mmio().clear_trace();
  irq(MHDMIRX_PKT_STA, MHDMIRX_PKT_STA_RCVD | MHDMIRX_PKT_STA_ACK_ONLY_2 | MHDMIRX_PKT_STA_ACK_ONLY_21);
  size_t reads = 0;
  for (auto& a : hk::mmio().trace(kBase))
    if (a.op == hk::MmioAccess::Read && a.offset == MHDMIRX_PKT_DATA) reads++;
  EXPECT_EQ(reads, 9u);
  EXPECT_EQ(core->reg(MHDMIRX_PKT_STA) &
                (MHDMIRX_PKT_STA_RCVD | MHDMIRX_PKT_STA_ACK_ONLY_2 | MHDMIRX_PKT_STA_ACK_ONLY_21),
            0u);
}

TEST_F(Stream, VideoReadyOnAnFrlLinkIsLoggedRateLimited) {
  pio(kCable, kCable);
  ASSERT_EQ(source->train(6, 0, [](uint8_t r, int) { return all_lanes(r); },
                          [this] { timer(1); }),
            6);
  uint32_t state = s->stream_state;
  hk::log().clear();
  for (int i = 0; i < 12; i++) pio(kVid, kCable | kLink);
  EXPECT_EQ(hk::log().count("VID_RDY during FRL Link fail!"), 10u);
  EXPECT_EQ(s->stream_state, state);  // otherwise ignored: no stream down
}

// The pass that handles timer 1 in training leaves timers 2 and 4
// unacknowledged; the core keeps its level up, so the line fires again as
// soon as the one-shot thread returns and the next pass acknowledges them.
TEST_F(Stream, TimerOneInTrainingLeavesTheOtherTimersForTheNextPass) {
  pio(kCable, kCable);
  source->write_frl_rate(6);
  ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_FRL_TRAINING);
  hk::clear_irq_runs();
  hk::mmio().clear_trace();
  irq(MHDMIRX_TMR_STA, MHDMIRX_TMR_STA_EXPIRED(1) | MHDMIRX_TMR_STA_EXPIRED(2) |
                           MHDMIRX_TMR_STA_EXPIRED(4));
  EXPECT_EQ(core->reg(MHDMIRX_TMR_STA) & 0xaa, 0u);
  // Two hard interrupts, each with its thread; the acknowledgements of
  // the timer block, pass by pass.
  std::vector<bool> threads;
  for (const auto& r : hk::irq_runs()) threads.push_back(r.thread);
  EXPECT_EQ(threads, (std::vector<bool>{false, true, false, true}));
  std::vector<std::vector<uint64_t>> acks(1);
  for (const auto& [off, val] : hk::mmio().writes(kBase)) {
    if (off == MHDMIRX_TMR_STA) acks.back().push_back(val);
    if (off == MHDMIRX_LNKSTA_CTRL_SET && !acks.back().empty()) acks.emplace_back();
  }
  EXPECT_EQ(acks, (std::vector<std::vector<uint64_t>>{
                      {MHDMIRX_TMR_STA_EXPIRED(1)},
                      {MHDMIRX_TMR_STA_EXPIRED(2), MHDMIRX_TMR_STA_EXPIRED(4)},
                      {}}));
}

TEST_F(Stream, OtherBlocksAreAcknowledgedAndTheCoreUnmasked) {
  for (uint32_t sta : {MHDMIRX_DDC_STA, MHDMIRX_AUD_STA, MHDMIRX_LNKSTA_STA}) {
    SCOPED_TRACE(sta);
    core->raise(sta, 1);
    hk::irq_of(&pdev->dev).raise();
    hk::run_pending();
    EXPECT_EQ(core->reg(sta) & 1u, 0u);
  }
  auto runs = hk::irq_runs();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_FALSE(runs[runs.size() - 2].thread);
  EXPECT_EQ(runs[runs.size() - 2].result, IRQ_WAKE_THREAD);
  EXPECT_TRUE(runs.back().thread);
  EXPECT_EQ(runs.back().result, IRQ_HANDLED);
  EXPECT_TRUE(core->control(MHDMIRX_PIO_BASE) & MHDMIRX_CTRL_IE);
  EXPECT_FALSE(hk::irq_of(&pdev->dev).masked());
}

// --- sub-device operations ---------------------------------------------

int get_edid(v4l2_subdev* sd, v4l2_edid* e) { return v4l2_subdev_call(sd, pad, get_edid, e); }
int set_edid(v4l2_subdev* sd, v4l2_edid* e) { return v4l2_subdev_call(sd, pad, set_edid, e); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + 3 * i);
  return v;
}

TEST_F(Stream, GetEdid) {
  struct Case {
    u32 pad, start, blocks;
    int result;
    u32 answered;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2}, {0, 0, 1, 0, 1}, {0, 0, 2, 0, 2},
      {0, 0, 5, 0, 2}, {1, 0, 2, -EINVAL, 2}, {0, 1, 2, -EINVAL, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pad << " " << c.start << " " << c.blocks);
    std::vector<uint8_t> buf(5 * 128, 0xee);
    v4l2_edid e{};
    e.pad = c.pad;
    e.start_block = c.start;
    e.blocks = c.blocks;
    e.edid = buf.data();
    memset(e.reserved, 0xff, sizeof(e.reserved));
    EXPECT_EQ(get_edid(sd(), &e), c.result);
    if (c.result) continue;
    EXPECT_EQ(e.blocks, c.answered);
    // The answer is the driver's own: none of the caller's reserved bytes.
    const auto* reserved = reinterpret_cast<const uint8_t*>(e.reserved);
    EXPECT_EQ(std::vector<uint8_t>(reserved, reserved + sizeof(e.reserved)),
              std::vector<uint8_t>(sizeof(e.reserved), 0));
    size_t copied = c.blocks ? c.answered * 128 : 0;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + copied),
              std::vector<uint8_t>(morlek_frl_edid, morlek_frl_edid + copied));
    EXPECT_EQ(buf[copied], 0xee);
  }
}

TEST_F(Stream, SetEdidLoadsAndRaisesHotPlugAfter25Jiffies) {
  auto bytes = pattern(3 * 128, 1);
  v4l2_edid e{0, 0, 3, {}, bytes.data()};
  core->set_pio_out(core->pio_out() | MHDMIRX_PIO_OUT_HPD);
  ASSERT_EQ(set_edid(sd(), &e), 0);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + 384), bytes);
  // Not before 25 jiffies; the timer wheel (5.10's calc_index()) rounds the
  // expiry up to the next tick.
  hk::run_for_jiffies(25);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  hk::run_for_jiffies(1);
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  std::vector<uint8_t> buf(4 * 128);
  v4l2_edid g{0, 0, 4, {}, buf.data()};
  ASSERT_EQ(get_edid(sd(), &g), 0);
  EXPECT_EQ(g.blocks, 3u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 384), bytes);
}

TEST_F(Stream, TwoSetEdidsWithin25JiffiesRaiseHotPlugOnce) {
  auto a = pattern(128, 1), b = pattern(256, 9);
  v4l2_edid ea{0, 0, 1, {}, a.data()}, eb{0, 0, 2, {}, b.data()};
  ASSERT_EQ(set_edid(sd(), &ea), 0);
  hk::run_for_jiffies(10);
  hk::mmio().clear_trace();
  ASSERT_EQ(set_edid(sd(), &eb), 0);
  // Not before 25 jiffies; the timer wheel (5.10's calc_index()) rounds the
  // expiry up to the next tick.
  hk::run_for_jiffies(25);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  hk::run_for_jiffies(1);
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  hk::run_for_jiffies(100);
  size_t rises = 0;
  for (auto& [off, v] : hk::mmio().writes(kBase))
    if (off == MHDMIRX_PIO_OUT_SET && (v & MHDMIRX_PIO_OUT_HPD)) rises++;
  EXPECT_EQ(rises, 1u);
}

TEST_F(Stream, SetEdidEdgeCases) {
  auto first = pattern(128, 5);
  v4l2_edid e{0, 0, 1, {}, first.data()};
  ASSERT_EQ(set_edid(sd(), &e), 0);
  hk::run_for_jiffies(26);
  // Too many blocks: refused, count corrected, nothing changes.
  auto big = pattern(33 * 128, 7);
  v4l2_edid eb{0, 0, 33, {}, big.data()};
  EXPECT_EQ(set_edid(sd(), &eb), -E2BIG);
  EXPECT_EQ(eb.blocks, 32u);
  EXPECT_EQ(stored_edid(sd()), first);
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  // Pad or start block: refused.
  v4l2_edid ep{1, 0, 1, {}, first.data()}, es{0, 1, 1, {}, first.data()};
  EXPECT_EQ(set_edid(sd(), &ep), -EINVAL);
  EXPECT_EQ(set_edid(sd(), &es), -EINVAL);
  // More than the RAM holds: refused by the loader; the previous EDID stays.
  core->set_edid_capacity(256);
  std::copy(first.begin(), first.end(), core->edid_ram.begin());
  auto three = pattern(384, 11);
  v4l2_edid e3{0, 0, 3, {}, three.data()};
  hk::log().clear();
  EXPECT_EQ(set_edid(sd(), &e3), -EINVAL);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "fail as length > edid wc!\n"));
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  std::vector<uint8_t> buf(4 * 128);
  v4l2_edid g{0, 0, 4, {}, buf.data()};
  ASSERT_EQ(get_edid(sd(), &g), 0);
  EXPECT_EQ(g.blocks, 1u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 128), first);
  hk::run_for_jiffies(100);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  // Zero blocks: hot-plug stays low, the built-in EDID is reported, the RAM
  // keeps what it held.
  v4l2_edid e0{0, 0, 0, {}, nullptr};
  EXPECT_EQ(set_edid(sd(), &e0), 0);
  hk::run_for_jiffies(100);
  EXPECT_FALSE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
  g.blocks = 4;
  ASSERT_EQ(get_edid(sd(), &g), 0);
  EXPECT_EQ(g.blocks, 2u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 256),
            std::vector<uint8_t>(morlek_frl_edid, morlek_frl_edid + 256));
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + 128), first);
}

TEST_F(Stream, FormatsAndCapabilities) {
  to_init();
  to_up();
  v4l2_mbus_framefmt f{};
  f.width = 640;
  f.height = 480;
  ASSERT_EQ(hk::set_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(hk::set_fmt(sd(), 1, V4L2_SUBDEV_FORMAT_ACTIVE, &f), -EINVAL);
  EXPECT_EQ(hk::get_fmt(sd(), 1, V4L2_SUBDEV_FORMAT_ACTIVE, &f), -EINVAL);
  v4l2_subdev_format bad{};
  bad.which = 7;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, nullptr, &bad), -EINVAL);
  bad.which = V4L2_SUBDEV_FORMAT_TRY;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, get_fmt, nullptr, &bad), -EINVAL);
  hk::SubdevFh h(sd());
  ASSERT_EQ(h.status(), 0);
  h.try_fmt(0).width = 77;
  ASSERT_EQ(hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_TRY, &f, &h), 0);
  EXPECT_EQ(f.width, 77u);
  EXPECT_EQ(h.subscribe(V4L2_EVENT_CTRL), -EINVAL);
  EXPECT_EQ(h.subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);

  // A try request is answered with the active format, which the handle's
  // try state keeps: the try get that follows reads the same back. The
  // requested values are applied nowhere.
  hk::SubdevFh t(sd());
  ASSERT_EQ(t.status(), 0);
  v4l2_mbus_framefmt req{};
  req.width = 640;
  req.height = 480;
  req.code = MEDIA_BUS_FMT_RGB888_1X24;
  ASSERT_EQ(hk::set_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_TRY, &req, &t), 0);
  const v4l2_mbus_framefmt active = active_format(sd());
  EXPECT_EQ(memcmp(&req, &active, sizeof(req)), 0);
  EXPECT_EQ(memcmp(&t.try_fmt(0), &active, sizeof(req)), 0);
  v4l2_mbus_framefmt back{};
  ASSERT_EQ(hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_TRY, &back, &t), 0);
  EXPECT_EQ(back.width, 1920u);
  EXPECT_EQ(back.height, 1080u);
  EXPECT_EQ(memcmp(&back, &active, sizeof(back)), 0);
  EXPECT_EQ(h.try_fmt(0).width, 77u);  // another handle's state
  ASSERT_EQ(hk::get_fmt(sd(), 0, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
  EXPECT_EQ(f.width, 1920u);

  // 5.10 copies the caller's record in for this call: a caller that did
  // not zero it still reads only the driver's answer back, every field.
  v4l2_dv_timings_cap cap;
  memset(&cap, 0xa5, sizeof(cap));
  cap.pad = 0;
  ASSERT_EQ(v4l2_subdev_call(sd(), pad, dv_timings_cap, &cap), 0);
  v4l2_dv_timings_cap want{};
  want.type = V4L2_DV_BT_656_1120;
  want.bt.max_width = 4096;
  want.bt.max_height = 2160;
  want.bt.min_pixelclock = 25000000;
  want.bt.max_pixelclock = 297000000;
  want.bt.standards =
      V4L2_DV_BT_STD_CEA861 | V4L2_DV_BT_STD_DMT | V4L2_DV_BT_STD_CVT | V4L2_DV_BT_STD_GTF;
  want.bt.capabilities = V4L2_DV_BT_CAP_INTERLACED | V4L2_DV_BT_CAP_PROGRESSIVE |
                         V4L2_DV_BT_CAP_REDUCED_BLANKING | V4L2_DV_BT_CAP_CUSTOM;
  EXPECT_EQ(cap.bt.min_width, 0u);
  EXPECT_EQ(cap.bt.min_height, 0u);
  EXPECT_EQ(memcmp(&cap, &want, sizeof(want)), 0);
  cap.pad = 1;
  EXPECT_EQ(v4l2_subdev_call(sd(), pad, dv_timings_cap, &cap), -EINVAL);
  EXPECT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);
}

// --- interrupts between two accesses ------------------------------------

// Arms the core to raise an event at its n-th access `op` of `offset` (once).
void event_at(CoreModel* core, char op, uint64_t offset, int n, std::function<void()> event) {
  auto count = std::make_shared<int>(0);
  core->after_access = [core, op, offset, n, count, event](char o, uint64_t off) {
    if (o != op || off != offset || ++*count != n) return;
    auto ev = event;
    core->after_access = nullptr;  // destroys this function: locals only now
    ev();
  };
}

// The index of the first access after `from` matching op and offset.
size_t find_access(const std::vector<hk::MmioAccess>& t, size_t from, hk::MmioAccess::Op op,
                   uint64_t offset) {
  for (size_t i = from; i < t.size(); i++)
    if (t[i].op == op && t[i].offset == offset) return i;
  return t.size();
}

// A new cause while the thread publishes the stream: the core's interrupt
// enables are off and the one-shot line is masked, so nothing runs between
// the thread's accesses; the core's level is up when the thread enables
// the core again, and the line fires as soon as the thread returns.
TEST_F(Stream, ACauseWhileTheThreadPublishesTheStreamWaitsForTheThread) {
  to_init();
  avi(true);
  timer(1);
  pio(kVid, kCable | kLink | kVid);
  timer(1);
  ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_LOCK);
  core->set_timing(t1080p());
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  fh = std::make_unique<hk::SubdevFh>(sd());
  ASSERT_EQ(fh->subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  // The DDC block reports an event at the thread's first timing read.
  event_at(core, 'r', MHDMIRX_VTD_HTOTAL, 1, [this] { core->raise(MHDMIRX_DDC_STA, 1); });
  hk::clear_irq_runs();
  hk::mmio().clear_trace();
  irq(MHDMIRX_VTD_STA, MHDMIRX_VTD_STA_TIMING_EVT);
  ASSERT_EQ(s->stream_state, MHDMIRX_STREAM_UP);
  EXPECT_EQ(input_status(), 0u);
  EXPECT_EQ(fh->pending(), 1);
  std::vector<bool> threads;
  for (const auto& r : hk::irq_runs()) threads.push_back(r.thread);
  EXPECT_EQ(threads, (std::vector<bool>{false, true, false, true}));
  // No hard handler sampled the core between the thread's timing read and
  // its final enable; the second one sampled the DDC event and its thread
  // acknowledged it.
  auto t = hk::mmio().trace(kBase);
  size_t read = find_access(t, 0, hk::MmioAccess::Read, MHDMIRX_VTD_HTOTAL);
  size_t enabled = find_access(t, read, hk::MmioAccess::Write, MHDMIRX_LNKSTA_CTRL_SET);
  size_t sampled = find_access(t, read, hk::MmioAccess::Read, MHDMIRX_PIO_STA);
  ASSERT_LT(enabled, t.size());
  EXPECT_GT(sampled, enabled);
  EXPECT_LT(sampled, t.size());
  EXPECT_EQ(core->reg(MHDMIRX_DDC_STA) & 1u, 0u);
}

// set-EDID from user space writes the EDID RAM with interrupts enabled: a
// cable plug the core reports in the middle is taken between two EDID
// writes (the hard handler samples and disables the core), the load goes
// on unharmed, and the thread plugs the cable in afterwards; the control
// bits of both end up set (set and clear registers, no read-modify-write).
TEST_F(Stream, ACablePlugDuringSetEdidsLoadIsTakenBetweenTwoEdidWrites) {
  auto bytes = pattern(2 * 128, 7);
  v4l2_edid e{0, 0, 2, {}, bytes.data()};
  event_at(core, 'w', MHDMIRX_DDC_EDID_DATA, 10, [this] {
    core->set_level(MHDMIRX_PIO_IN, 0xffffffff, kCable);
    core->raise(MHDMIRX_PIO_IN_EVT, kCable);
  });
  hk::clear_irq_runs();
  hk::mmio().clear_trace();
  ASSERT_EQ(set_edid(sd(), &e), 0);
  auto t = hk::mmio().trace(kBase);
  size_t tenth = t.size();
  for (size_t i = 0, n = 0; i < t.size(); i++)
    if (t[i].op == hk::MmioAccess::Write && t[i].offset == MHDMIRX_DDC_EDID_DATA && ++n == 10) {
      tenth = i;
      break;
    }
  ASSERT_LT(tenth, t.size());
  // The hard handler's first sample right after the tenth EDID write.
  EXPECT_EQ(t[tenth + 1].op, hk::MmioAccess::Read);
  EXPECT_EQ(t[tenth + 1].offset, MHDMIRX_PIO_STA);
  hk::run_pending();
  EXPECT_EQ(std::vector<uint8_t>(core->edid_ram.begin(), core->edid_ram.begin() + 256), bytes);
  EXPECT_EQ(last_cable(*phy), true);
  EXPECT_EQ(core->control(MHDMIRX_DDC_BASE) & (MHDMIRX_DDC_CTRL_EDID_EN | MHDMIRX_CTRL_IE),
            MHDMIRX_DDC_CTRL_EDID_EN | MHDMIRX_CTRL_IE);
  std::vector<bool> threads;
  for (const auto& r : hk::irq_runs()) threads.push_back(r.thread);
  EXPECT_EQ(threads, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace mhdmirx_test
