// Audio capture: the ALSA SoC component and its DAI, capture start-up with
// and without an audio info packet, shutdown, and removal with a capture
// open.
#include <algorithm>
#include <atomic>
#include <thread>

#include <hk/sched.h>
#include <hk/task.h>
#include <hk/v4l2.h>

#include "dprx_rig.h"

namespace dprx_test {
namespace {

using ::testing::ElementsAre;

class Audio : public DprxTest {
 protected:
  void SetUp() override {
    DprxTest::SetUp();
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
    card_ = std::make_unique<hk::SocCard>("mrlk_dp_rx");
    ASSERT_EQ(card_->register_card(), 0);
    hk::timeline().clear();
  }
  void TearDown() override {
    card_.reset();
    DprxTest::TearDown();
  }

  void packet(uint32_t first = 0x00008400) {
    core_->poke(MDPRXSS_INTR_MASK, core_->reg(MDPRXSS_INTR_MASK) & ~MDPRXSS_INTR_AUDIO_INFO);
    core_->queue_packet({first, 0, 0, 0, 0, 0, 0, 0});
    core_->raise(MDPRXSS_INTR_AUDIO_INFO);
    EXPECT_EQ(interrupt(), IRQ_HANDLED);
  }

  // Writes to the audio control register and the mask.
  std::vector<std::string> audio_writes() const {
    std::vector<std::string> out;
    for (const auto& e : writes())
      if (!e.compare(2, 3, "300") || !e.compare(2, 3, "014"))
        out.push_back(e);
    return out;
  }

  std::unique_ptr<hk::SocCard> card_;
};

TEST_F(Audio, OneCaptureDai) {
  auto comps = hk::soc_components();
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0].name, kDevice);
  EXPECT_EQ(comps[0].dev, dev());
  ASSERT_EQ(comps[0].dais.size(), 1u);
  const hk::SocDai& d = comps[0].dais[0];
  // A lone DAI takes the device's name; cards find it by its driver's.
  EXPECT_EQ(d.name, kDevice);
  EXPECT_EQ(d.driver_name, "mrlk_dp_rx");
  EXPECT_EQ(card_->dai(), d.dai);
  const snd_soc_pcm_stream& cap = d.dai->driver->capture;
  EXPECT_STREQ(cap.stream_name, "Capture");
  EXPECT_EQ(cap.formats, SNDRV_PCM_FMTBIT_S16_LE | SNDRV_PCM_FMTBIT_S24_LE);
  EXPECT_EQ(cap.rates, SNDRV_PCM_RATE_32000 | SNDRV_PCM_RATE_44100 | SNDRV_PCM_RATE_48000 |
                           SNDRV_PCM_RATE_88200 | SNDRV_PCM_RATE_96000 |
                           SNDRV_PCM_RATE_176400 | SNDRV_PCM_RATE_192000);
  EXPECT_EQ(cap.channels_min, 2u);
  EXPECT_EQ(cap.channels_max, 8u);
  EXPECT_EQ(d.dai->driver->playback.channels_min, 0u);
  EXPECT_EQ(card_->open(SNDRV_PCM_STREAM_PLAYBACK), -ENODEV);
  EXPECT_TRUE(trace().empty());
}

// After a packet: reset the audio path, 50 ms, mask the packet interrupt,
// start.
TEST_F(Audio, StartsAfterTheResetWaitOnceAPacketWasSeen) {
  packet();
  core_->poke(MDPRXSS_AUDIO_CTRL, 0x10);
  uint32_t mask = core_->reg(MDPRXSS_INTR_MASK);
  hk::timeline().clear();
  hk::clock().clear_sleeps();
  uint64_t t0 = hk::clock().now_ns();
  ASSERT_EQ(card_->open(), 0);
  // msleep(50): 14 jiffies of schedule_timeout, its timer a jiffy late on
  // the wheel: 14 to 15 ticks of 4 ms, by where in a tick it starts.
  EXPECT_GT(hk::clock().now_ns() - t0, 56000000u);
  EXPECT_LE(hk::clock().now_ns() - t0, 60000000u);
  ASSERT_EQ(hk::clock().sleeps().size(), 1u);
  EXPECT_EQ(hk::clock().sleeps()[0].kind, hk::Sleep::Msleep);
  EXPECT_EQ(hk::clock().sleeps()[0].min_us, 50000u);
  EXPECT_THAT(audio_writes(), ElementsAre("w 300 00000010", "w 300 00000011",
                                          reg_event('w', 0x014, mask | 0x100)));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "Detected audio, starting capture\n", kDevice));

  // A packet while capturing changes nothing: its interrupt is masked.
  core_->queue_packet({0x00008200, 0, 0, 0, 0, 0, 0, 0});
  core_->raise(MDPRXSS_INTR_AUDIO_INFO);
  EXPECT_EQ(interrupt(), IRQ_NONE);

  hk::timeline().clear();
  card_->close();
  EXPECT_THAT(audio_writes(), ElementsAre("w 300 00000010", reg_event('w', 0x014, mask)));
  // Seen once is enough for every later capture.
  hk::timeline().clear();
  EXPECT_EQ(card_->open(), 0);
  card_->close();
}

// Without a packet: 50 ms, then at most 500 ms (125 ticks) of waiting, then
// -EIO. The failed start-up undoes itself, as ASoC does not shut it down,
// so a packet afterwards is seen and the next capture starts.
TEST_F(Audio, FailsAfterHalfASecondWithoutAPacket) {
  uint32_t mask = core_->reg(MDPRXSS_INTR_MASK);
  uint64_t t0 = hk::clock().now_ns();
  EXPECT_EQ(card_->open(), -EIO);
  // The reset's msleep(50), 14 to 15 ticks of 4 ms, ends on a tick; then
  // 125 ticks from there: the timer wheel puts a 125-tick timeout in a
  // level of 8-tick buckets and rounds it up by the level's granularity
  // (timer.c calc_index()), so it ends 1 to 8 ticks later, as on the
  // board, depending on where the wait starts among the buckets: at most
  // 15 + 133 ticks.
  uint64_t took = hk::clock().now_ns() - t0;
  EXPECT_GE(took, 546000000u);
  EXPECT_LE(took, 592000000u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "No audio detected in input stream\n", kDevice));
  EXPECT_FALSE(hk::log().contains(LOGLEVEL_INFO, "Detected audio, starting capture\n", kDevice));
  EXPECT_FALSE(card_->is_open());
  EXPECT_THAT(audio_writes(),
              ElementsAre("w 300 00000000", "w 300 00000001", reg_event('w', 0x014, mask | 0x100),
                          "w 300 00000000", reg_event('w', 0x014, mask & ~0x100u)));

  packet();
  EXPECT_EQ(card_->open(), 0);
  card_->close();
}

// A signal ends the wait with the same failure: one pending when the wait
// starts ends it at once (the 50 ms reset sleep is not interruptible).
TEST_F(Audio, ASignalEndsTheWait) {
  int ret = 0;
  uint64_t t0 = hk::clock().now_ns();
  std::thread capture([&] {
    hk::this_task().interrupt();
    ret = card_->open();
  });
  capture.join();
  EXPECT_EQ(ret, -EIO);
  // Only the reset's msleep(50): 14 to 15 ticks of 4 ms.
  EXPECT_GT(hk::clock().now_ns() - t0, 56000000u);
  EXPECT_LE(hk::clock().now_ns() - t0, 60000000u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "No audio detected in input stream\n", kDevice));
  EXPECT_FALSE(card_->is_open());
}

// The card closes an open capture when the component goes at removal;
// that shutdown writes the core, whose clocks still run then, after the
// interrupt was stopped.
TEST_F(Audio, RemoveClosesTheCaptureWhileTheClocksRun) {
  packet();
  ASSERT_EQ(card_->open(), 0);
  hk::timeline().clear();
  take_down();
  EXPECT_FALSE(card_->bound());
  EXPECT_FALSE(card_->is_open());
  // The interrupt is stopped first (mask all ones), then the shutdown
  // turns the audio path off and leaves the mask alone.
  EXPECT_THAT(writes(), ElementsAre("w 014 ffffffff", "w 300 00000000"));
  EXPECT_EQ(core_->unclocked_accesses, 0);
}

// Removal with a stream described, a node open and subscribed and a capture
// open: at the first core access after the sub-device has gone (the
// capture's shutdown, in remove) the source sends a new stream. The
// interrupt was stopped before the sub-device went, so nothing reaches
// the node any more; and the shutdown leaves the mask as the stop left it.
TEST_F(Audio, RemoveStopsTheInterruptBeforeTheSubdeviceGoes) {
  auto media = std::make_unique<hk::Media>();
  ASSERT_EQ(media->bind(sd()), 0);
  auto fh = std::make_unique<hk::SubdevFh>(sd());
  ASSERT_EQ(fh->subscribe(V4L2_EVENT_SOURCE_CHANGE), 0);
  packet();
  ASSERT_EQ(card_->open(), 0);
  describe_stream({});
  v4l2_event ev{};
  ASSERT_EQ(fh->dqevent(&ev), 0);
  ASSERT_EQ(fh->pending(), 0);
  Stream next;
  next.width = 1280;
  next.height = 720;
  set_stream(next);

  const std::thread::id remover = std::this_thread::get_id();
  bool raised = false;
  int queued_after = -1;
  core_->on_access = [&](hk::MmioAccess::Op, uint64_t, uint64_t) {
    if (raised || std::this_thread::get_id() != remover || hk::async_subdev(dev()))
      return;
    raised = true;
    core_->raise(MDPRXSS_INTR_STREAM_ATTRS);
    raise_line();
    queued_after = fh->pending();
    fh.reset();  // closed before the state goes with the device
  };
  tree_->depopulate();
  core_->on_access = nullptr;
  EXPECT_TRUE(raised);
  EXPECT_EQ(queued_after, 0);
  EXPECT_FALSE(card_->is_open());
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), MDPRXSS_INTR_ALL);
  EXPECT_EQ(core_->unclocked_accesses, 0);
  media.reset();
}

// The card is bound again inside the component's registration when the
// receiver comes back, and user space opens the capture at once: the
// capture start-up waits on a queue that exists by then (no packet has
// been seen since this probe, so it times out as it should).
TEST_F(Audio, ACaptureOpenedWhileTheComponentRegistersCanWait) {
  tree_->depopulate();
  ASSERT_FALSE(card_->bound());
  int ret = 1;
  uint64_t took_ns = 0;
  card_->on_bound([&] {
    std::thread user([&] {
      uint64_t t0 = hk::clock().now_ns();
      ret = card_->open();
      took_ns = hk::clock().now_ns() - t0;
    });
    user.join();
  });
  tree_->populate();
  ASSERT_TRUE(hk::bound(dev())) << hk::log().dump();
  EXPECT_TRUE(card_->bound());
  EXPECT_EQ(ret, -EIO);
  EXPECT_GE(took_ns, 550000000u);  // 50 ms, then the whole wait
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "No audio detected in input stream\n", kDevice));
  card_->on_bound(nullptr);
}

class NoAudio : public DprxTest {};

TEST_F(NoAudio, WithoutTheProperyThereIsNoComponent) {
  std::string props = kExampleProps;
  std::string from = "mrlk,audio-enable;";
  props.erase(props.find(from), from.size());
  ASSERT_EQ(bring_up(board_dts(props)), 0);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "audio not enabled\n", kDevice));
  EXPECT_FALSE(hk::log().contains(LOGLEVEL_INFO, "dp rx audio initialized\n", kDevice));
  EXPECT_TRUE(hk::soc_components().empty());
  hk::SocCard card("mrlk_dp_rx");
  EXPECT_EQ(card.register_card(), -EPROBE_DEFER);
  // Packets are still read and recognised (no capture shows it here).
  core_->poke(MDPRXSS_INTR_MASK, 0);
  core_->queue_packet({0x00008400, 0, 0, 0, 0, 0, 0, 0});
  core_->raise(MDPRXSS_INTR_AUDIO_INFO);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_HANDLED);
  auto t = trace();
  EXPECT_EQ(std::count_if(t.begin(), t.end(),
                          [](const std::string& e) { return !e.compare(0, 5, "r 304"); }),
            8);
  EXPECT_TRUE(state()->adata->audio_detected);
}

}  // namespace
}  // namespace dprx_test
