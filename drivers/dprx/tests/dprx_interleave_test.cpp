// Interrupts placed between two register accesses of another context, as
// the board takes them: the line is shared and not one-shot, so a hard
// interrupt comes in the middle of the training thread, and wherever a
// sub-device call or the capture start-up has interrupts enabled. The core
// model raises the event at the access named; the layer runs the hard
// handler at the next preemption point.
#include <algorithm>
#include <ostream>

#include <hk/irq.h>
#include <hk/sched.h>

#include "dprx_rig.h"

extern "C" {
#include <media/v4l2-device.h>
}

namespace dprx_test {
namespace {

// The index of the first line equal to `e` (the size if none).
size_t at(const std::vector<std::string>& j, const std::string& e, size_t from = 0) {
  auto it = std::find(j.begin() + static_cast<long>(std::min(from, j.size())), j.end(), e);
  return static_cast<size_t>(it - j.begin());
}

class Interleave : public DprxTest {
 protected:
  void SetUp() override {
    DprxTest::SetUp();
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
    set_stream({});
    core_->poke(MDPRXSS_RX_LINK_RATE, 20);
    // The first training: everything unmasked afterwards.
    core_->raise(MDPRXSS_INTR_TP1);
    ASSERT_EQ(interrupt(), IRQ_WAKE_THREAD);
    ASSERT_EQ(core_->reg(MDPRXSS_INTR_MASK), 0u);
    hk::timeline().clear();
  }
  void TearDown() override {
    core_->on_access = nullptr;
    DprxTest::TearDown();
  }
  // The next access `op` of `offset` raises `bits` in the core (once).
  void raise_at(hk::MmioAccess::Op op, uint64_t offset, uint32_t bits) {
    core_->on_access = [this, op, offset, bits](hk::MmioAccess::Op o, uint64_t off, uint64_t) {
      if (o != op || off != offset) return;
      CoreModel* core = core_;
      uint32_t b = bits;
      core->on_access = nullptr;  // destroys this function: locals only now
      core->raise(b);
    };
  }
};

// A new stream described while the thread retrains: the hard handler runs
// right after the thread's access at which the core raised it (between the
// PHY control write and the PHY reset), publishes the stream, and the
// thread goes on.
TEST_F(Interleave, AStreamEventWhileTheThreadTrainsIsHandledAtOnce) {
  core_->raise(MDPRXSS_INTR_TP1);
  raise_at(hk::MmioAccess::Write, MDPRXSS_PHY_CTRL, MDPRXSS_INTR_STREAM_ATTRS);
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  auto j = trace({K::Mmio, K::Phy, K::Irq});
  size_t phy_ctrl = at(j, "w 200 38000000");
  size_t handler = at(j, reg_event('r', MDPRXSS_INTR_STATUS, MDPRXSS_INTR_STREAM_ATTRS));
  size_t handled = at(j, "hard -> " + std::to_string(IRQ_HANDLED), handler);
  size_t reset = at(j, "phy reset 0");
  ASSERT_LT(phy_ctrl, j.size());
  EXPECT_EQ(handler, phy_ctrl + 1) << ::testing::PrintToString(j);
  EXPECT_LT(handled, reset);
  EXPECT_LT(reset, j.size());
  EXPECT_TRUE(locked());
  EXPECT_EQ(active_format().width, 1920u);
  // Hard (training), the hard handler of the stream inside the thread,
  // then the thread's end.
  EXPECT_THAT(trace({K::Irq}), ::testing::ElementsAre("hard -> " + std::to_string(IRQ_WAKE_THREAD),
                                                    "hard -> " + std::to_string(IRQ_HANDLED),
                                                    "thread -> " + std::to_string(IRQ_HANDLED)));
}

// During the first training the hard handler has already unmasked
// everything but bit 16: a stream event that the default mask covers is
// taken right after the access at which the core raised it, still inside
// the thread, and nothing is lost.
TEST_F(Interleave, AStreamEventMaskedByDefaultIsTakenDuringTheFirstTraining) {
  take_down();
  ASSERT_EQ(bring_up(), 0);
  set_stream({});
  core_->poke(MDPRXSS_RX_LINK_RATE, 20);
  core_->raise(MDPRXSS_INTR_TP1);
  raise_at(hk::MmioAccess::Write, MDPRXSS_PHY_CTRL, MDPRXSS_INTR_STREAM_ATTRS);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  auto j = trace();
  size_t phy_ctrl = at(j, "w 200 38000000");
  ASSERT_LT(phy_ctrl, j.size()) << ::testing::PrintToString(j);
  EXPECT_EQ(at(j, reg_event('r', MDPRXSS_INTR_STATUS, MDPRXSS_INTR_STREAM_ATTRS)), phy_ctrl + 1);
  EXPECT_LT(phy_ctrl + 1, at(j, "w 014 00000000"));
  EXPECT_TRUE(locked());
}

struct MaskCase {
  const char* what;
  uint32_t event;     // raised while the thread retrains
  uint32_t end_mask;  // as if training pattern 1 had been handled first
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.what; }

class MaskOrder : public Interleave, public ::testing::WithParamInterface<MaskCase> {};

// An event that arrives while the lanes are configured changes the mask
// after training pattern 1 did: the end state is the events' order.
TEST_P(MaskOrder, AnEventWhileTheThreadTrainsKeepsItsMaskChange) {
  const MaskCase& c = GetParam();
  core_->raise(MDPRXSS_INTR_TP1);
  raise_at(hk::MmioAccess::Write, MDPRXSS_PHY_CTRL, c.event);
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), c.end_mask);
}

INSTANTIATE_TEST_SUITE_P(
    Events, MaskOrder,
    ::testing::Values(MaskCase{"TrainingLost", MDPRXSS_INTR_RESTORE, MDPRXSS_INTR_DEFAULT_MASK},
                      MaskCase{"StreamLost", MDPRXSS_INTR_STREAM_LOST, MDPRXSS_INTR_STREAM_LOST},
                      MaskCase{"StreamAttributes", MDPRXSS_INTR_STREAM_ATTRS, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// Capture start-up masks the audio-info interrupt with a read-modify-write
// of 0x014 under the state's lock with interrupts off; a stream loss the
// core reports at that read is taken when the lock is released, so its own
// mask change (bit 2 masked) lands after the start-up's and both stay.
TEST_F(Interleave, AStreamLossDuringCaptureStartUpsMaskChangeKeepsBoth) {
  auto card = std::make_unique<hk::SocCard>("mrlk_dp_rx");
  ASSERT_EQ(card->register_card(), 0);
  // A packet was seen: start-up does not wait for one.
  core_->queue_packet({0x00008400, 0, 0, 0, 0, 0, 0, 0});
  core_->raise(MDPRXSS_INTR_AUDIO_INFO);
  ASSERT_EQ(interrupt(), IRQ_HANDLED);
  hk::timeline().clear();
  raise_at(hk::MmioAccess::Read, MDPRXSS_INTR_MASK, MDPRXSS_INTR_STREAM_LOST);
  ASSERT_EQ(card->open(SNDRV_PCM_STREAM_CAPTURE), 0);
  auto j = trace();
  size_t startup = at(j, "w 014 00000100");
  size_t handler = at(j, reg_event('r', MDPRXSS_INTR_STATUS, MDPRXSS_INTR_STREAM_LOST));
  ASSERT_LT(startup, j.size()) << ::testing::PrintToString(j);
  EXPECT_GT(handler, startup);
  EXPECT_LT(handler, j.size());
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), MDPRXSS_INTR_AUDIO_INFO | MDPRXSS_INTR_STREAM_LOST);
  EXPECT_FALSE(locked());
  card->close(SNDRV_PCM_STREAM_CAPTURE);
  card.reset();
}

v4l2_mbus_framefmt read_active(v4l2_subdev* sd, int* ret) {
  v4l2_subdev_format f{};
  f.which = V4L2_SUBDEV_FORMAT_ACTIVE;
  *ret = v4l2_subdev_call(sd, pad, get_fmt, nullptr, &f);
  return f.format;
}

// A new stream the core reports while a sub-device call reads the active
// format: the read is under the state's lock with interrupts off, so the
// interrupt is taken when the lock is released and the caller gets the
// previous format whole; the next call gets the new one.
TEST_F(Interleave, AStreamPublishedWhileUserSpaceReadsTheFormatIsSeenWhole) {
  describe_stream({});
  ASSERT_TRUE(locked());
  Stream s720;
  s720.width = 1280;
  s720.height = 720;
  s720.htotal = 1650;
  s720.vtotal = 750;
  s720.misc0 = 0x24;  // Y'CbCr 4:4:4
  set_stream(s720);
  hk::timeline().clear();
  core_->raise(MDPRXSS_INTR_STREAM_ATTRS);  // the line is asserted now
  int ret = -1;
  v4l2_mbus_framefmt f = read_active(sd(), &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(f.code, static_cast<uint32_t>(MEDIA_BUS_FMT_UYVY8_1X16));
  // The hard handler ran inside the call, when interrupts came back on.
  ASSERT_EQ(trace({K::Irq}).size(), 1u);
  f = read_active(sd(), &ret);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(f.width, 1280u);
  EXPECT_EQ(f.height, 720u);
  EXPECT_EQ(f.code, static_cast<uint32_t>(MEDIA_BUS_FMT_VUY8_1X24));
}

// What a pipeline driver's notify hook reads of the stream the event
// announces, from inside the handler that publishes it.
struct Heard {
  int ret = 1;
  uint32_t width = 0;
};
Heard heard;
v4l2_subdev* heard_sd = nullptr;

void query_on_event(struct v4l2_subdev*, unsigned int notification, void*) {
  if (notification != V4L2_DEVICE_NOTIFY_EVENT) return;
  heard.width = read_active(heard_sd, &heard.ret).width;
}

TEST_F(Interleave, AListenerQueryingOnTheEventSeesThePublishedStream) {
  hk::Media media;
  ASSERT_EQ(media.bind(sd()), 0);
  media.v4l2_dev()->notify = query_on_event;
  heard = {};
  heard_sd = sd();
  describe_stream({});
  ASSERT_NE(heard.ret, 1) << "no event";
  EXPECT_EQ(heard.ret, 0);
  EXPECT_EQ(heard.width, 1920u);
}

}  // namespace
}  // namespace dprx_test
