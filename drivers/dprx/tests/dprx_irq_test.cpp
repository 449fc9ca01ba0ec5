// The shared interrupt: what each status bit does, in which order, what a
// stream's attributes publish, and training pattern 1 in the interrupt's
// thread.
#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>

#include <hk/irq.h>
#include <hk/sched.h>
#include <hk/v4l2.h>

#include "dprx_rig.h"

extern "C" {
#include <media/v4l2-device.h>
}

namespace dprx_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Source-change notifications the V4L2 device received.
std::vector<v4l2_event> notified;

void record_notify(struct v4l2_subdev*, unsigned int notification, void* arg) {
  if (notification == V4L2_DEVICE_NOTIFY_EVENT)
    notified.push_back(*static_cast<const v4l2_event*>(arg));
}

class Irq : public DprxTest {
 protected:
  void SetUp() override {
    DprxTest::SetUp();
    notified.clear();
    ASSERT_EQ(bring_up(), 0) << hk::log().dump();
    media_ = std::make_unique<hk::Media>();
    ASSERT_EQ(media_->bind(sd()), 0);
    media_->v4l2_dev()->notify = record_notify;
    hk::timeline().clear();
    hk::clear_phy_calls();
  }
  void TearDown() override {
    media_.reset();
    DprxTest::TearDown();
  }

  // Every event must be the source-change event the handler builds.
  static void expect_source_changes(size_t n) {
    ASSERT_EQ(notified.size(), n);
    for (const auto& ev : notified) {
      v4l2_event want{};
      want.type = V4L2_EVENT_SOURCE_CHANGE;
      want.u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
      EXPECT_EQ(memcmp(&ev, &want, sizeof(want)), 0);
    }
  }

  std::unique_ptr<hk::Media> media_;
};

// The thread's training step; `mask` is the interrupt mask it finds at the
// end, of which it unmasks the training-pattern bit alone.
std::vector<std::string> tp1_steps(unsigned lanes, unsigned code, unsigned rate,
                                   uint32_t mask = MDPRXSS_INTR_TP1) {
  std::vector<std::string> s = {reg_event('r', 0x400, code)};
  for (unsigned i = 0; i < lanes; i++)
    s.push_back("phy configure " + std::to_string(i) + " " + std::to_string(rate));
  s.push_back("w 200 38000000");
  s.push_back("phy reset 0");
  s.push_back(reg_event('r', 0x014, mask));
  s.push_back(reg_event('w', 0x014, mask & ~MDPRXSS_INTR_TP1));
  return s;
}

// Only masked bits pending (or none): not this device's interrupt, and
// nothing is touched.
struct MaskedCase {
  const char* name;
  uint32_t mask, status;
};
void PrintTo(const MaskedCase& c, std::ostream* os) { *os << c.name; }

class IrqMasked : public Irq, public ::testing::WithParamInterface<MaskedCase> {};

TEST_P(IrqMasked, IsNotOurs) {
  const MaskedCase& c = GetParam();
  describe_stream({});
  ASSERT_TRUE(locked());
  notified.clear();
  core_->poke(MDPRXSS_INTR_MASK, c.mask);
  core_->raise(c.status);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_NONE);
  EXPECT_THAT(trace(), ElementsAre(reg_event('r', 0x040, c.status), reg_event('r', 0x014, c.mask)));
  EXPECT_TRUE(locked());
  EXPECT_TRUE(notified.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Status, IrqMasked,
    ::testing::Values(
        MaskedCase{"NothingPending", MDPRXSS_INTR_DEFAULT_MASK, 0},
        MaskedCase{"StreamLost", MDPRXSS_INTR_DEFAULT_MASK, MDPRXSS_INTR_STREAM_LOST},
        MaskedCase{"StreamEventsAndAudio", MDPRXSS_INTR_DEFAULT_MASK,
                   MDPRXSS_INTR_STREAM_INVALID | MDPRXSS_INTR_STREAM_ATTRS |
                       MDPRXSS_INTR_AUDIO_INFO},
        MaskedCase{"Restore", MDPRXSS_INTR_DEFAULT_MASK, MDPRXSS_INTR_RESTORE},
        MaskedCase{"AllMasked", MDPRXSS_INTR_ALL, MDPRXSS_INTR_TP1 | BIT(1) | BIT(30)},
        MaskedCase{"TrainingUnderAHighMask", 0xffff0000, 0x00010000}),
    [](const auto& info) { return std::string(info.param.name); });

// Bits 1, 15, 17, 18 and 30 (unmasked by default) are only acknowledged.
class IrqAcknowledged : public Irq, public ::testing::WithParamInterface<unsigned> {};

TEST_P(IrqAcknowledged, OnlyAcknowledged) {
  core_->raise(1u << GetParam());
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_HANDLED);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(notified.empty());
}

INSTANTIATE_TEST_SUITE_P(DefaultUnmasked, IrqAcknowledged, ::testing::Values(1u, 15u, 17u, 18u, 30u),
                         [](const auto& info) { return "Bit" + std::to_string(info.param); });

// Each handled bit alone, with every interrupt unmasked.
struct BitCase {
  const char* name;
  uint32_t bit;
  std::vector<std::string> writes;
  bool valid_after;
  size_t events;
};
void PrintTo(const BitCase& c, std::ostream* os) { *os << c.name; }

class IrqBit : public Irq, public ::testing::WithParamInterface<BitCase> {};

TEST_P(IrqBit, DoesItsPart) {
  const BitCase& c = GetParam();
  describe_stream({});
  ASSERT_TRUE(locked());
  notified.clear();
  core_->poke(MDPRXSS_INTR_MASK, 0);
  core_->poke(MDPRXSS_SPC_TOGGLE, 0xabcd0002);
  core_->poke(MDPRXSS_PULSE, 0);
  core_->raise(c.bit);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_HANDLED);
  EXPECT_THAT(writes(), ElementsAreArray(c.writes));
  EXPECT_EQ(locked(), c.valid_after);
  expect_source_changes(c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Handled, IrqBit,
    ::testing::Values(BitCase{"Bit31RestoresTheDefaultMask",
                              MDPRXSS_INTR_RESTORE,
                              {"w 01c 00000001", "w 01c 00000000", "w 014 ffffffff",
                               "w 014 bff87ffd", "w 02c 13880002"},
                              true,
                              0},
                      BitCase{"Bit4StreamInvalidNoEvent",
                              MDPRXSS_INTR_STREAM_INVALID,
                              {"w 02c 02ee0002", "w 01c 00000080", "w 01c 00000000"},
                              false,
                              0},
                      BitCase{"Bit2StreamLost",
                              MDPRXSS_INTR_STREAM_LOST,
                              {"w 094 00000001", "w 014 00000000", "w 014 00000004",
                               "w 00c abcd0002", "w 00c abcd0003", "w 01c 00000001",
                               "w 01c 00000000"},
                              false,
                              1},
                      BitCase{"Bit8AudioInfoPacket", MDPRXSS_INTR_AUDIO_INFO, {}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream's attributes: pixel clock, samples per clock, frame rate.
struct AttrCase {
  const char* name;
  Stream s;
  uint32_t spc, fps;
};
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

class IrqStreamAttrs : public Irq, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(IrqStreamAttrs, GiveSamplesPerClockAndFrameRate) {
  const AttrCase& c = GetParam();
  core_->poke(MDPRXSS_SPC_TOGGLE, 0x12345679);
  hk::timeline().clear();
  EXPECT_EQ(describe_stream(c.s), IRQ_HANDLED);
  // The MSA in its order, then the output programming.
  std::vector<std::string> reads;
  for (const auto& e : trace({K::Mmio}))
    if (e[0] == 'r' && e.compare(2, 3, "040") && e.compare(2, 3, "014"))
      reads.push_back(e.substr(0, 5));
  EXPECT_THAT(reads, ElementsAre("r 530", "r 534", "r 500", "r 514", "r 528", "r 524", "r 510",
                                 "r 400", "r 404", "r 00c", "r 00c"));
  EXPECT_THAT(writes(), ElementsAre("w 094 00000000", "w 008 00000001", "w 00c 00005678",
                                    reg_event('w', 0x010, c.spc), "w 00c 00005679"));
  // The frame rate is the state's alone unless the timing table has it.
  EXPECT_EQ(state()->frame_rate, c.fps);
  v4l2_mbus_framefmt f = active_format();
  EXPECT_EQ(f.width, c.s.width);
  EXPECT_EQ(f.height, c.s.height);
  EXPECT_TRUE(locked());
  expect_source_changes(1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, IrqStreamAttrs,
    ::testing::Values(
        AttrCase{"At148MHz59HzRoundsTo60", {11, 40, 20, 4, 1920, 1080, 2200, 1125, 0x22}, 1, 60},
        AttrCase{"At594MHzOn4Lanes", {11, 10, 20, 4, 3840, 2160, 4400, 2250, 0x22}, 4, 60},
        AttrCase{"At594MHzOn2Lanes", {11, 10, 20, 2, 3840, 2160, 4400, 2250, 0x22}, 2, 60},
        AttrCase{"At594MHzOn1Lane", {11, 10, 20, 1, 3840, 2160, 4400, 2250, 0x22}, 1, 60},
        AttrCase{"At297MHzOn4Lanes", {11, 20, 20, 4, 3840, 2160, 4400, 2250, 0x22}, 2, 30},
        AttrCase{"At270MHzIsNotAbove270", {1, 2, 20, 4, 1920, 1080, 2200, 1125, 0x22}, 1, 110},
        AttrCase{"At74MHz23HzRoundsTo25", {11, 40, 10, 4, 1920, 1080, 2750, 1125, 0x22}, 1, 25},
        AttrCase{"NoNvid", {11, 0, 20, 4, 1920, 1080, 2200, 1125, 0x22}, 1, 0},
        AttrCase{"NoTotals", {11, 40, 20, 4, 1920, 1080, 0, 1125, 0x22}, 1, 0},
        AttrCase{"LowSixteenBitsOfTotalsAndLanes",
                 {11, 40, 20, 0x30004, 1920, 1080, 0x50000 | 2200, 0x70000 | 1125, 0x22},
                 1,
                 60},
        // MVID x code x 27 in 64 bits: the same wherever 32 bits held it
        // (up to MVID 5302428 at code 30), right above that.
        AttrCase{"At511MHzTheLastProduct32BitsHold",
                 {5302428, 0x800000, 30, 4, 3840, 2160, 4400, 2250, 0x22},
                 2,
                 55},
        AttrCase{"At512MHzTheFirstProductPast32Bits",
                 {5302429, 0x800000, 30, 4, 3840, 2160, 4400, 2250, 0x22},
                 2,
                 55},
        AttrCase{"At594MHzAt8Gbits1With24BitMAndN",
                 {6151646, 0x800000, 30, 4, 3840, 2160, 4400, 2250, 0x22},
                 4,
                 60},
        // Past 4294 MHz the frame rate's product needs 64 bits too.
        AttrCase{"PastAPixelClockOf4294MHz",
                 {0xffffff, 0x100000, 30, 4, 7680, 4320, 9000, 4400, 0x22},
                 4,
                 330}),
    [](const auto& info) { return std::string(info.param.name); });

// The V4L2 device's notify hook runs in the handler, on the event: a
// pipeline driver that asks for the format there finds the stream the
// event announces, published before it; on a loss, already gone.
struct SeenOnNotify {
  int fmt_ret;
  v4l2_mbus_framefmt fmt;
  u32 status;
};
std::vector<SeenOnNotify> seen_on_notify;

void query_on_notify(struct v4l2_subdev* sd, unsigned int notification, void* arg) {
  record_notify(sd, notification, arg);
  SeenOnNotify s{};
  s.fmt_ret = hk::get_fmt(sd, 0, V4L2_SUBDEV_FORMAT_ACTIVE, &s.fmt);
  s.status = 0xdead;
  EXPECT_EQ(v4l2_subdev_call(sd, video, g_input_status, &s.status), 0);
  seen_on_notify.push_back(s);
}

TEST_F(Irq, TheStreamIsPublishedBeforeTheEvent) {
  seen_on_notify.clear();
  media_->v4l2_dev()->notify = query_on_notify;
  Stream s;
  s.width = 1280;
  s.height = 720;
  s.misc0 = 0x04;  // Y'CbCr 4:4:4
  EXPECT_EQ(describe_stream(s), IRQ_HANDLED);
  core_->raise(MDPRXSS_INTR_STREAM_LOST);
  EXPECT_EQ(interrupt(), IRQ_HANDLED);
  expect_source_changes(2);
  ASSERT_EQ(seen_on_notify.size(), 2u);
  EXPECT_EQ(seen_on_notify[0].fmt_ret, 0);
  EXPECT_EQ(seen_on_notify[0].fmt.code, static_cast<u32>(MEDIA_BUS_FMT_VUY8_1X24));
  EXPECT_EQ(seen_on_notify[0].fmt.width, 1280u);
  EXPECT_EQ(seen_on_notify[0].fmt.height, 720u);
  EXPECT_EQ(seen_on_notify[0].status, 0u);
  EXPECT_EQ(seen_on_notify[1].fmt_ret, -EINVAL);
  EXPECT_EQ(seen_on_notify[1].status, static_cast<u32>(V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC));
  EXPECT_EQ(hk::log().count("Video not locked!\n"), 1u);
}

// MISC0: the component format gives the code; the bit depth is kept apart.
struct FormatCase {
  const char* name;
  uint32_t misc0, code, rx_bpc;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class IrqComponentFormat : public Irq, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(IrqComponentFormat, GivesTheCode) {
  const FormatCase& c = GetParam();
  Stream s;
  s.misc0 = c.misc0;
  state()->format.reserved[0] = 0x5a5a;  // not the handler's: left as it is
  describe_stream(s);
  v4l2_mbus_framefmt f = active_format();
  EXPECT_EQ(f.code, c.code);
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(f.field, static_cast<u32>(V4L2_FIELD_NONE));
  EXPECT_EQ(f.colorspace, static_cast<u32>(V4L2_COLORSPACE_REC709));
  EXPECT_EQ(f.ycbcr_enc, 0);
  EXPECT_EQ(f.quantization, 0);
  EXPECT_EQ(f.xfer_func, 0);
  EXPECT_EQ(f.reserved[0], 0x5a5a);
  // The received depth is the state's alone; the codes stay the
  // configured 10 bits' ones.
  EXPECT_EQ(state()->rx_bpc, c.rx_bpc);
  EXPECT_EQ(mbus_codes(), (std::vector<uint32_t>{0x201a, 0x2102, 0x1100}));
}

INSTANTIATE_TEST_SUITE_P(
    Misc0, IrqComponentFormat,
    ::testing::Values(FormatCase{"Rgb6Bits", 0x00, MEDIA_BUS_FMT_RBG888_1X24, 6},
                      FormatCase{"YCbCr422At8Bits", 0x22, MEDIA_BUS_FMT_UYVY8_1X16, 8},
                      FormatCase{"YCbCr444At10Bits", 0x44, MEDIA_BUS_FMT_VUY8_1X24, 10},
                      FormatCase{"YCbCr444At12Bits", 0x64, MEDIA_BUS_FMT_VUY8_1X24, 12},
                      FormatCase{"YCbCr422At16Bits", 0x82, MEDIA_BUS_FMT_UYVY8_1X16, 16},
                      FormatCase{"RgbUnknownDepth", 0xa0, MEDIA_BUS_FMT_RBG888_1X24, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Irq, AnUnsupportedFormatKeepsTheLastOne) {
  describe_stream({});
  v4l2_mbus_framefmt before = active_format();
  notified.clear();
  hk::log().clear();
  Stream s;
  s.width = 1280;
  s.misc0 = 0x06;
  EXPECT_EQ(describe_stream(s), IRQ_HANDLED);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Unsupported color format\n", kDevice));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "Unable to get stream properties!\n", kDevice));
  EXPECT_FALSE(locked());
  EXPECT_TRUE(notified.empty());
  // A new node starts from the format, which is the last one.
  {
    hk::SubdevFh fh(sd());
    ASSERT_EQ(fh.status(), 0);
    EXPECT_EQ(memcmp(&fh.try_fmt(0), &before, sizeof(before)), 0);
  }
  // The audio bit of the same interrupt is still handled: the packet is
  // read and recognised.
  core_->queue_packet({0x00008400, 1, 2, 3, 4, 5, 6, 7});
  core_->raise(MDPRXSS_INTR_STREAM_ATTRS | MDPRXSS_INTR_AUDIO_INFO);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_HANDLED);
  auto t = trace();
  EXPECT_EQ(std::count(t.begin(), t.end(), "r 304 00008400"), 1);
  EXPECT_TRUE(capture_starts());
}

// The packet's InfoFrame type (byte 1 of its first word) must be 0x84: a
// capture then starts at once.
struct PacketCase {
  const char* name;
  uint32_t first;
  bool detected;
};
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class IrqAudioPacket : public Irq, public ::testing::WithParamInterface<PacketCase> {
 protected:
  void packet(uint32_t first) {
    std::array<uint32_t, 8> words = {first, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    core_->queue_packet(words);
    core_->raise(MDPRXSS_INTR_AUDIO_INFO);
    hk::timeline().clear();
    EXPECT_EQ(interrupt(), IRQ_HANDLED);
    size_t reads = 0;
    for (const auto& e : trace())
      reads += e.compare(0, 5, "r 304") == 0;
    EXPECT_EQ(reads, 8u);
    EXPECT_EQ(memcmp(state()->adata->infoframe, words.data(), sizeof(words)), 0);
  }
};

TEST_P(IrqAudioPacket, IsReadAndRecognised) {
  core_->poke(MDPRXSS_INTR_MASK, 0);
  packet(GetParam().first);
  EXPECT_EQ(capture_starts(), GetParam().detected);
}

INSTANTIATE_TEST_SUITE_P(InfoFrameType, IrqAudioPacket,
                         ::testing::Values(PacketCase{"Type82", 0x00008200, false},
                                           PacketCase{"Type84", 0x00008400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once seen, never forgotten: a later packet of another type changes
// nothing.
TEST_F(IrqAudioPacket, ASeenPacketStaysSeen) {
  core_->poke(MDPRXSS_INTR_MASK, 0);
  packet(0x00008400);
  packet(0x00008200);
  EXPECT_TRUE(capture_starts());
}

// All handled bits at once: 31, 16, 4, 2, 6, 8 in this order, in the hard
// handler; the training step follows in the thread.
TEST_F(Irq, BitsAreHandledInOrder) {
  set_stream({});
  core_->poke(MDPRXSS_INTR_MASK, 0);
  core_->poke(MDPRXSS_SPC_TOGGLE, 0);
  core_->poke(MDPRXSS_RX_LINK_RATE, 20);
  core_->queue_packet({0x00008400, 0, 0, 0, 0, 0, 0, 0});
  core_->raise(MDPRXSS_INTR_RESTORE | MDPRXSS_INTR_TP1 | MDPRXSS_INTR_STREAM_INVALID |
               MDPRXSS_INTR_STREAM_LOST | MDPRXSS_INTR_STREAM_ATTRS | MDPRXSS_INTR_AUDIO_INFO);
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  // The thread starts with its read of the link rate, before the PHYs.
  auto all = trace();
  auto phy = std::find(all.begin(), all.end(), "phy configure 0 5400");
  ASSERT_NE(phy, all.end());
  std::vector<std::string> hard, thread;
  for (auto it = all.begin(); it != phy - 1; ++it)
    if ((*it)[0] == 'w')
      hard.push_back(*it);
  for (auto it = phy - 1; it != all.end(); ++it)
    thread.push_back(*it);
  EXPECT_THAT(hard,
              ElementsAre(
                  // 31
                  "w 01c 00000001", "w 01c 00000000", "w 014 ffffffff", "w 014 bff87ffd",
                  "w 02c 13880002",
                  // 16: everything unmasked but bit 16, until the thread is done
                  "w 014 00010000",
                  // 4
                  "w 02c 02ee0002", "w 01c 00000080", "w 01c 00000000",
                  // 2
                  "w 094 00000001", "w 014 00010000", "w 014 00010004", "w 00c 00000000",
                  "w 00c 00000001", "w 01c 00000001", "w 01c 00000000",
                  // 6
                  "w 094 00000000", "w 008 00000001", "w 00c 00000000", "w 010 00000001",
                  "w 00c 00000001"));
  EXPECT_THAT(thread, ElementsAreArray(tp1_steps(4, 20, 5400, 0x00010004)));
  // As if the step had run at once: bit 2 masked and bit 3 unmasked by the
  // loss that followed it.
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), MDPRXSS_INTR_STREAM_LOST);
  EXPECT_TRUE(locked());
  expect_source_changes(2);
  EXPECT_TRUE(capture_starts());
}

/* Training pattern 1. */

// The hard handler unmasks every bit but 16 and wakes the thread: no PHY call
// (phy_configure and phy_reset sleep) in hard-interrupt context, where the
// layer's atomic-context check would fail the test.
TEST_F(Irq, TrainingPatternOneIsDeferredToTheThread) {
  core_->poke(MDPRXSS_RX_LINK_RATE, 10);
  core_->raise(MDPRXSS_INTR_TP1);
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  // The hard handler, then the thread's step: one order across the core's
  // registers, the PHY calls and the handler runs.
  std::vector<std::string> want = {"r 040 00010000", "r 014 bff87ffd", "w 014 00010000",
                                   "hard -> " + std::to_string(IRQ_WAKE_THREAD)};
  auto steps = tp1_steps(4, 10, 2700);
  want.insert(want.end(), steps.begin(), steps.end());
  want.push_back("thread -> " + std::to_string(IRQ_HANDLED));
  EXPECT_THAT(trace({K::Mmio, K::Phy, K::Irq}), ElementsAreArray(want));

  // Each lane got a zeroed DisplayPort record with the rate and only the
  // set-rate flag.
  union phy_configure_opts want_opts;
  memset(&want_opts, 0, sizeof(want_opts));
  want_opts.dp.link_rate = 2700;
  want_opts.dp.set_rate = 1;
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&want_opts),
                             reinterpret_cast<uint8_t*>(&want_opts) + sizeof(want_opts));
  for (unsigned lane = 0; lane < 4; lane++)
    EXPECT_THAT(phy_->configure_records(lane), ElementsAre(bytes)) << lane;
}

// The source's link-rate code gives every lane's rate; an unknown one is
// logged, after the code's read and before the lanes, which get rate 0.
struct RateCase {
  uint32_t code, rate;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.code; }

class IrqLinkRate : public Irq, public ::testing::WithParamInterface<RateCase> {};

TEST_P(IrqLinkRate, GivesThePhyRate) {
  const RateCase& c = GetParam();
  core_->poke(MDPRXSS_RX_LINK_RATE, c.code);
  core_->raise(MDPRXSS_INTR_TP1);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  std::vector<std::string> got;
  for (const auto& e : trace({K::Mmio, K::Phy, K::Log}))
    if (e.compare(0, 5, "r 040") && e.compare(0, 5, "r 014") && e.compare(0, 14, "w 014 00010000"))
      got.push_back(e);
  std::vector<std::string> want;
  for (const auto& e : tp1_steps(4, c.code, c.rate)) {
    if (e.compare(0, 5, "r 014"))
      want.push_back(e);
    if (c.rate == 0 && e.compare(0, 5, "r 400") == 0)
      want.push_back("log <3> invalid link rate");
  }
  EXPECT_THAT(got, ElementsAreArray(want));
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, IrqLinkRate,
                         ::testing::Values(RateCase{6, 1620}, RateCase{10, 2700},
                                           RateCase{20, 5400}, RateCase{30, 8100},
                                           RateCase{14, 0}, RateCase{0, 0}),
                         [](const auto& info) {
                           return "Code" + std::to_string(info.param.code);
                         });

// Bit 16 stays masked until the thread's final unmask; one reported
// meanwhile unmasks the rest again and makes the thread train again, and
// the default mask of bit 31 keeps bit 16 masked as well. The end is the
// events' order: training, training, training lost gives the default mask.
TEST_F(Irq, TrainingStaysMaskedUntilTheThreadIsDone) {
  phy_configure_ms = 1;
  auto hold = std::make_unique<hk::TimeHold>();  // the PHY's sleep lasts
  core_->poke(MDPRXSS_RX_LINK_RATE, 20);
  core_->raise(MDPRXSS_INTR_TP1);
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  // The thread read the link rate and is asleep in lane 0's configuration.
  auto t = trace({K::Mmio, K::Phy, K::Sleep});
  ASSERT_GE(t.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(t.end() - 2, t.end()),
              ElementsAre("r 400 00000014", "sleep 1000-1000"));
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), MDPRXSS_INTR_TP1);

  // Another one while masked: not this interrupt, but not lost either.
  core_->poke(MDPRXSS_INTR_MASK, MDPRXSS_INTR_TP1 | MDPRXSS_INTR_STREAM_LOST);
  core_->raise(MDPRXSS_INTR_TP1);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_NONE);
  EXPECT_THAT(writes(), ElementsAre("w 014 00010000"));

  // Bit 31 restores the default mask, with bit 16 still masked.
  core_->poke(MDPRXSS_INTR_MASK, core_->reg(MDPRXSS_INTR_MASK) & ~MDPRXSS_INTR_RESTORE);
  core_->raise(MDPRXSS_INTR_RESTORE);
  EXPECT_EQ(interrupt(), IRQ_HANDLED);
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), MDPRXSS_INTR_DEFAULT_MASK | MDPRXSS_INTR_TP1);

  hk::timeline().clear();
  hold.reset();
  // Lane 0's msleep(1) in the PHY and seven more: each lasts
  // msecs_to_jiffies(1) + 1 jiffies, fired a jiffy late by the timer
  // wheel, so up to 3 ticks of 4 ms.
  run_for_ms(8 * 12);
  // The rest of the first step (lane 0's configuration returns), then the
  // second one, then one unmask.
  std::vector<std::string> want;
  for (unsigned lane = 0; lane < 4; lane++)
    want.push_back("phy configure " + std::to_string(lane) + " 5400");
  want.push_back("w 200 38000000");
  want.push_back("phy reset 0");
  auto second = tp1_steps(4, 20, 5400, MDPRXSS_INTR_DEFAULT_MASK | MDPRXSS_INTR_TP1);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_THAT(trace(), ElementsAreArray(want));
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), MDPRXSS_INTR_DEFAULT_MASK);
  // Nothing more is owed.
  hk::timeline().clear();
  run_for_ms(100);
  EXPECT_TRUE(trace().empty());
}

// The mask ends as the events' order gives it, as if the whole of
// training pattern 1 ran in the hard handler: training pattern 1 leaves
// every bit unmasked, bit 31 restores the default mask, bit 2 masks bit 2
// and unmasks bit 3. The thread's lane configuration, however late it
// ends, changes nothing else; the interrupts of a sequence come while it
// is still asleep in lane 0's configuration.
struct OrderCase {
  const char* name;
  uint32_t mask_before;
  std::vector<std::pair<uint32_t, irqreturn_t>> interrupts;  // status, result
  uint32_t mask_after;
  size_t events;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class IrqMaskOrder : public Irq, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(IrqMaskOrder, TheMaskEndsAsTheEventsOrderGivesIt) {
  const OrderCase& c = GetParam();
  describe_stream({});
  core_->poke(MDPRXSS_RX_LINK_RATE, 20);
  core_->poke(MDPRXSS_INTR_MASK, c.mask_before);
  notified.clear();
  phy_configure_ms = 1;
  auto hold = std::make_unique<hk::TimeHold>();
  hk::timeline().clear();
  for (const auto& [status, result] : c.interrupts) {
    core_->raise(status);
    EXPECT_EQ(interrupt(), result) << status;
  }
  // The sequence came while the thread was asleep in lane 0's first
  // configuration.
  EXPECT_TRUE(trace({K::Phy}).empty());
  hold.reset();
  // Up to two steps of four lanes' msleep(1) in the PHY, each up to 3
  // ticks of 4 ms.
  run_for_ms(8 * 12);
  phy_configure_ms = 0;
  // One step for each training pattern reported, and no more.
  unsigned trainings = 0;
  for (const auto& i : c.interrupts)
    trainings += (i.first & MDPRXSS_INTR_TP1) != 0;
  auto phy = trace({K::Phy});
  EXPECT_EQ(static_cast<unsigned>(std::count(phy.begin(), phy.end(), "phy reset 0")), trainings);
  EXPECT_EQ(core_->reg(MDPRXSS_INTR_MASK), c.mask_after);
  expect_source_changes(c.events);

  // The source keeps reporting the loss: once bit 2 is masked again it
  // is not this device's interrupt, and no further event goes out.
  bool masked = c.mask_after & MDPRXSS_INTR_STREAM_LOST;
  core_->raise(MDPRXSS_INTR_STREAM_LOST);
  EXPECT_EQ(interrupt(), masked ? IRQ_NONE : IRQ_HANDLED);
  expect_source_changes(c.events + (masked ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, IrqMaskOrder,
    ::testing::Values(
        OrderCase{"RetrainingAndStreamLossInOneInterrupt",
                  0,
                  {{MDPRXSS_INTR_TP1 | MDPRXSS_INTR_STREAM_LOST, IRQ_WAKE_THREAD}},
                  MDPRXSS_INTR_STREAM_LOST,
                  1},
        OrderCase{"StreamLossWhileTheLanesAreConfigured",
                  0,
                  {{MDPRXSS_INTR_TP1, IRQ_WAKE_THREAD}, {MDPRXSS_INTR_STREAM_LOST, IRQ_HANDLED}},
                  MDPRXSS_INTR_STREAM_LOST,
                  1},
        OrderCase{"TrainingLostDuringTheFirstTraining",
                  MDPRXSS_INTR_DEFAULT_MASK,
                  {{MDPRXSS_INTR_TP1, IRQ_WAKE_THREAD}, {MDPRXSS_INTR_RESTORE, IRQ_HANDLED}},
                  MDPRXSS_INTR_DEFAULT_MASK,
                  0},
        OrderCase{"TrainingLostDuringARetraining",
                  0,
                  {{MDPRXSS_INTR_TP1, IRQ_WAKE_THREAD}, {MDPRXSS_INTR_RESTORE, IRQ_HANDLED}},
                  MDPRXSS_INTR_DEFAULT_MASK,
                  0},
        OrderCase{"TrainingLostThenTrainedAgainWhileTheFirstStepIsOwed",
                  MDPRXSS_INTR_DEFAULT_MASK,
                  {{MDPRXSS_INTR_TP1, IRQ_WAKE_THREAD},
                   {MDPRXSS_INTR_RESTORE, IRQ_HANDLED},
                   {MDPRXSS_INTR_TP1, IRQ_NONE},
                   {MDPRXSS_INTR_STREAM_LOST, IRQ_HANDLED}},
                  MDPRXSS_INTR_STREAM_LOST,
                  1},
        // A bit that the default mask covers and the handler only
        // acknowledges, as the next training pattern's.
        OrderCase{"ADefaultMaskedEventWhileTheStepIsOwed",
                  MDPRXSS_INTR_DEFAULT_MASK,
                  {{MDPRXSS_INTR_TP1, IRQ_WAKE_THREAD}, {BIT(14), IRQ_HANDLED}},
                  0,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Irq, TwoTrainingsInARowEachConfigureThePhys) {
  for (uint32_t code : {10u, 20u}) {
    SCOPED_TRACE(code);
    core_->poke(MDPRXSS_RX_LINK_RATE, code);
    core_->raise(MDPRXSS_INTR_TP1);
    EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  }
  for (unsigned lane = 0; lane < 4; lane++) {
    auto records = phy_->configure_records(lane);
    ASSERT_EQ(records.size(), 2u) << lane;
    union phy_configure_opts a, b;
    memcpy(&a, records[0].data(), sizeof(a));
    memcpy(&b, records[1].data(), sizeof(b));
    EXPECT_EQ(a.dp.link_rate, 2700u);
    EXPECT_EQ(b.dp.link_rate, 5400u);
  }
}

TEST_F(Irq, OnlyTheConfiguredLanesAreTrained) {
  take_down();
  std::string props = kExampleProps;
  std::string from = "mrlk,lane-count = <4>;";
  props.replace(props.find(from), from.size(), "mrlk,lane-count = <2>;");
  ASSERT_EQ(bring_up(board_dts(props)), 0);
  core_->poke(MDPRXSS_RX_LINK_RATE, 6);
  core_->raise(MDPRXSS_INTR_TP1);
  hk::timeline().clear();
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  std::vector<std::string> phy;
  for (const auto& e : trace())
    if (e.compare(0, 3, "phy") == 0)
      phy.push_back(e);
  EXPECT_THAT(phy, ElementsAre("phy configure 0 1620", "phy configure 1 1620", "phy reset 0"));
}

// Remove while the thread trains and another training waits for it: the
// running step ends (remove waits for the thread), the waiting one is
// dropped, nothing reaches the core after the clocks stop, nothing is left.
TEST_F(Irq, RemoveDropsAPendingTraining) {
  phy_configure_ms = 1;
  auto hold = std::make_unique<hk::TimeHold>();
  core_->poke(MDPRXSS_RX_LINK_RATE, 10);
  core_->raise(MDPRXSS_INTR_TP1);
  EXPECT_EQ(interrupt(), IRQ_WAKE_THREAD);
  core_->raise(MDPRXSS_INTR_TP1);
  EXPECT_EQ(interrupt(), IRQ_NONE);
  ASSERT_EQ(state()->tp1_pending, 2u);
  media_.reset();
  hk::timeline().clear();
  // Nothing sleeps in remove before free_irq, which lets the thread go on.
  hold.reset();
  take_down();
  hk::run_for_ms(20);
  // The running step ends (lane 0's configuration returns first), then
  // the lanes exit.
  EXPECT_THAT(trace(), ElementsAre("w 014 ffffffff", "phy configure 0 2700",
                                   "phy configure 1 2700", "phy configure 2 2700",
                                   "phy configure 3 2700", "w 200 38000000", "phy reset 0",
                                   "phy exit 0", "phy exit 1", "phy exit 2", "phy exit 3"));
  EXPECT_EQ(core_->unclocked_accesses, 0);
}

}  // namespace
}  // namespace dprx_test
