// Core registers, state and PHY control: the option record's layout, the
// interrupt enables, the stream data reset, the EDID loader, the PHY
// routines and the callbacks the PHY calls.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <hk/sched.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "mhdmirx_rig.h"

namespace mhdmirx_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

class Core : public MhdmirxTest {
 protected:
  // Copies the whole object, padding included, so a comparison also catches a change outside the
  // field under test. It works only when both records started from all-zero bytes, since padding
  // holds no defined value otherwise.
  std::vector<uint8_t> bytes(const hdmiphy_opts& o) {
    const auto* b = reinterpret_cast<const uint8_t*>(&o);
    return {b, b + sizeof(o)};
  }
  // memset clears the padding as well, which value initialisation need not do. bytes() compares
  // the padding, so a record built another way could differ in bytes no field owns.
  static hdmiphy_opts zero() {
    hdmiphy_opts o;
    memset(&o, 0, sizeof(o));
    return o;
  }
  // The records every lane took since the last clear (all lanes equal).
  std::vector<std::vector<uint8_t>> records() {
    // Fits only calls that succeed on every lane and leave the record unchanged: after a failing
    // lane the later lists are shorter, and a reference clock request hands later lanes a record
    // that already holds an answer.
    auto first = phy_provider->configure_records(0);
    for (unsigned lane = 1; lane < 4; lane++)
      EXPECT_EQ(phy_provider->configure_records(lane), first) << "lane " << lane;
    return first;
  }
  Writes writes() { return hk::mmio().writes(kBase); }
  void clear() {
    // Only the journals are emptied; the log, the registers, the PHY model's settings and the
    // driver state stay. Tests call this after their preparation, so that what the setup caused is
    // not counted.
    hk::mmio().clear_trace();
    hk::clear_phy_calls();
  }
};

// Sets one field at a time in a zeroed record and compares all 112 bytes, so a field that moves,
// grows or overlaps another fails by name. The expected bytes assume a little-endian target with
// 8-byte pointers: linerate 0x0102030405060708 must appear from byte 8 as 8, 7, 6 down to 1.
TEST_F(Core, OptionRecordBytes) {
  EXPECT_EQ(sizeof(hdmiphy_opts), 112u);
  // byte is where the field starts and value holds the bytes expected from there on; the rest must
  // be zero. Flags share a byte: in byte 0, cable is bit 3 (0x08) and config_frl bit 7 (0x80).
  struct Case {
    const char* field;
    std::function<void(hdmiphy_opts&)> set;
    size_t byte;
    std::vector<uint8_t> value;
  } cases[] = {
      {"set_clk_ratio", [](hdmiphy_opts& o) { o.set_clk_ratio = 1; }, 0, {0x01}},
      {"clk_ratio", [](hdmiphy_opts& o) { o.clk_ratio = 1; }, 0, {0x02}},
      {"set_cable", [](hdmiphy_opts& o) { o.set_cable = 1; }, 0, {0x04}},
      {"cable", [](hdmiphy_opts& o) { o.cable = 1; }, 0, {0x08}},
      {"config_tmds", [](hdmiphy_opts& o) { o.config_tmds = 1; }, 0, {0x40}},
      {"config_frl", [](hdmiphy_opts& o) { o.config_frl = 1; }, 0, {0x80}},
      {"linerate", [](hdmiphy_opts& o) { o.linerate = 0x0102030405060708ull; }, 8,
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"lanes", [](hdmiphy_opts& o) { o.lanes = 4; }, 16, {4}},
      {"get_refclk", [](hdmiphy_opts& o) { o.get_refclk = 1; }, 17, {1}},
      {"refclk", [](hdmiphy_opts& o) { o.refclk = 0x1122334455667788ull; }, 24,
       {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"register_cb", [](hdmiphy_opts& o) { o.register_cb = 1; }, 32, {0x01}},
      {"cb", [](hdmiphy_opts& o) { o.cb = reinterpret_cast<void (*)(void*)>(0x1020304050607080ull); },
       40, {0x80, 0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10}},
      {"cb_ctx", [](hdmiphy_opts& o) { o.cb_ctx = reinterpret_cast<void*>(0xa0b0c0d0e0f00102ull); },
       48, {0x02, 0x01, 0xf0, 0xe0, 0xd0, 0xc0, 0xb0, 0xa0}},
      {"cb_kind", [](hdmiphy_opts& o) { o.cb_kind = 0x01020304; }, 56, {4, 3, 2, 1}},
      {"stream_params", [](hdmiphy_opts& o) { o.stream_params = 1; }, 64, {0x02}},
      {"ppc", [](hdmiphy_opts& o) { o.ppc = 4; }, 80, {4}},
      {"bpc", [](hdmiphy_opts& o) { o.bpc = 12; }, 81, {12}},
      {"reset", [](hdmiphy_opts& o) { o.reset = 1; }, 83, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    hdmiphy_opts o = zero();
    c.set(o);
    std::vector<uint8_t> want(sizeof(o), 0);
    std::copy(c.value.begin(), c.value.end(), want.begin() + c.byte);
    EXPECT_EQ(bytes(o), want);
  }
}

// The list is exact, so the order of the blocks counts too. Offset 0x08c, the timer block, takes
// four separate writes, one for each of the bits 0x2, 0x8, 0x20 and 0x80; every other block has
// the single bit 0x2 cleared.
TEST_F(Core, DisableAllInterrupts) {
  clear();
  mhdmirx_disable_allintr(s);
  EXPECT_EQ(writes(), (Writes{{0x04c, 0x2}, {0x0cc, 0x2}, {0x10c, 0x2}, {0x08c, 0x2},
                              {0x08c, 0x8}, {0x08c, 0x20}, {0x08c, 0x80}, {0x14c, 0x2},
                              {0x18c, 0x2}, {0x20c, 0x2}, {0x1cc, 0x2}}));
}

TEST_F(Core, EnableAllInterruptsLeavesAudioOff) {
  uint32_t blocks[] = {MHDMIRX_PIO_BASE, MHDMIRX_VTD_BASE, MHDMIRX_DDC_BASE, MHDMIRX_PKT_BASE,
                       MHDMIRX_AUD_BASE, MHDMIRX_LNKSTA_BASE, MHDMIRX_FRL_BASE};
  for (uint32_t b : blocks) core->poke(b + MHDMIRX_CTRL, 0x3);
  // The timer block has four enable bits, 0xaa together: 0xff with them cleared is the 0x55
  // expected below, and setting them again gives 0xff. Bit 0 of the other blocks must survive in
  // the same way, so 0x3 becomes 0x1.
  core->poke(MHDMIRX_TMR_BASE + MHDMIRX_CTRL, 0xff);
  mhdmirx_disable_allintr(s);
  for (uint32_t b : blocks) EXPECT_EQ(core->control(b), 0x1u) << std::hex << b;
  EXPECT_EQ(core->control(MHDMIRX_TMR_BASE), 0x55u);
  clear();
  mhdmirx_enable_allintr(s);
  EXPECT_EQ(writes(), (Writes{{0x048, 0x2}, {0x0c8, 0x2}, {0x108, 0x2}, {0x088, 0x2},
                              {0x088, 0x8}, {0x088, 0x20}, {0x088, 0x80}, {0x148, 0x2},
                              {0x208, 0x2}, {0x1c8, 0x2}}));
  for (uint32_t b : blocks)
    EXPECT_EQ(core->control(b), b == MHDMIRX_AUD_BASE ? 0x1u : 0x3u) << std::hex << b;
  EXPECT_EQ(core->control(MHDMIRX_TMR_BASE), 0xffu);
}

// The members get values that differ from their reset values, so one the reset forgets is noticed.
// color_depth goes back to 8 and not to 0, and frame_rate must keep its 60.
TEST_F(Core, ClearResetsTheStreamData) {
  s->interlaced = 1;
  s->stream_state = MHDMIRX_STREAM_UP;
  s->color_space = MHDMIRX_CS_YUV420;
  s->color_depth = 12;
  s->timing.htotal = 2200;
  s->timing.vsync[1] = 5;
  s->vsync_pos = s->hsync_pos = 1;
  s->dv_timings.bt.width = 1920;
  s->mbus_fmt.width = 1920;
  s->avi_retries = 3;
  s->frl_mode = 1;
  s->frl_state = MHDMIRX_FRL_ACTIVE;
  s->stream_valid = 1;
  s->frame_rate = 60;
  // All output bits are set so that the reset shows which it drops: 0x1, 0x100000 and 0x400000,
  // together 0x500001, in that order and with a write for each.
  core->set_pio_out(0xffffffff);
  clear();
  mhdmirx1_clear(s);
  EXPECT_EQ(s->interlaced, 0);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(s->color_space, 0u);
  EXPECT_EQ(s->color_depth, 8u);
  struct mhdmirx_timing zero_timing = {};
  EXPECT_EQ(memcmp(&s->timing, &zero_timing, sizeof(zero_timing)), 0);
  EXPECT_EQ(s->vsync_pos + s->hsync_pos, 0);
  // The timings are refused without a stream, so theirs is the member.
  struct v4l2_dv_timings zero_dv = {};
  EXPECT_EQ(memcmp(&s->dv_timings, &zero_dv, sizeof(zero_dv)), 0);
  struct v4l2_mbus_framefmt zero_fmt = {}, fmt = active_format(sd());
  EXPECT_EQ(memcmp(&fmt, &zero_fmt, sizeof(zero_fmt)), 0);
  EXPECT_EQ(s->avi_retries, 0);
  EXPECT_EQ(s->frl_mode, 0);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_LEGACY);
  // No stream is reported after the reset; the frame rate is left alone.
  EXPECT_EQ(input_status(sd()), V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_SYNC);
  EXPECT_EQ(s->frame_rate, 60u);
  EXPECT_EQ(writes(), (Writes{{0x05c, 0x1}, {0x05c, 0x100000}, {0x05c, 0x400000}}));
  EXPECT_EQ(core->pio_out(), 0xffffffffu & ~0x500001u);
}

struct EdidCase {
  const char* name;
  uint32_t wc_register;  // bits 15:0 are the capacity
  uint32_t length;
  int result;
};
std::ostream& operator<<(std::ostream& os, const EdidCase& c) { return os << c.name; }
class CoreLoadEdid : public Core, public ::testing::WithParamInterface<EdidCase> {};

// The capacity is the low half of the register, so 0xabcd0100 counts as 256 and 0x10000 as 0. A
// length equal to the capacity is accepted; one more is refused before the first register write.
TEST_P(CoreLoadEdid, WritesTheEdidRamWhenItFits) {
  const EdidCase& c = GetParam();
  core->edid_ram.assign(1024, 0);
  core->poke(MHDMIRX_DDC_EDID_STA, c.wc_register);
  core->poke(MHDMIRX_DDC_BASE + MHDMIRX_CTRL, 0);
  std::vector<uint8_t> edid(c.length);
  // 7 is odd, so the values do not repeat within 256 bytes, and a byte that is dropped, doubled or
  // swapped changes the comparison.
  for (size_t i = 0; i < edid.size(); i++) edid[i] = static_cast<uint8_t>(i * 7 + 1);
  clear();
  EXPECT_EQ(mhdmirx_load_edid(s, edid.data(), c.length), c.result);
  if (c.result) {
    EXPECT_EQ(hk::log().count("fail as length > edid wc!\n"), 1u);
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "fail as length > edid wc!\n", dev_name(dev)));
    EXPECT_TRUE(writes().empty());
    return;
  }
  // The address is written once, and the bytes then go one by one to the same data register. The
  // enable bit comes last, when the content is complete. An empty EDID still gives the address
  // write and the enable.
  Writes want{{MHDMIRX_DDC_EDID_ADDR, 0}};
  for (uint8_t b : edid) want.emplace_back(MHDMIRX_DDC_EDID_DATA, b);
  want.emplace_back(MHDMIRX_DDC_CTRL_SET, MHDMIRX_DDC_CTRL_EDID_EN);
  EXPECT_EQ(writes(), want);
  EXPECT_TRUE(std::equal(edid.begin(), edid.end(), core->edid_ram.begin()));
  EXPECT_EQ(core->control(MHDMIRX_DDC_BASE), MHDMIRX_DDC_CTRL_EDID_EN);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CoreLoadEdid,
    ::testing::Values(EdidCase{"Full", 256, 256, 0}, EdidCase{"UpperBitsIgnored", 0xabcd0100, 256, 0},
                      EdidCase{"OneByte", 256, 1, 0}, EdidCase{"Empty", 256, 0, 0},
                      EdidCase{"OneByteTooMany", 256, 257, -EINVAL},
                      EdidCase{"NoCapacity", 0x10000, 1, -EINVAL}),
    [](const ::testing::TestParamInfo<EdidCase>& i) { return std::string(i.param.name); });

// The lanes are configured in order and the first error ends the loop: lanes 0 to 2 have seen the
// record, lane 3 has not, and the caller gets lane 2's error.
TEST_F(Core, PhyConfigureStopsAtTheFirstFailingLane) {
  phy->fail_lane = 2;
  phy->fail_error = -EIO;
  hdmiphy_opts o = zero();
  o.config_tmds = 1;
  clear();
  EXPECT_EQ(mhdmirx_phy_configure(s, &o), -EIO);
  for (unsigned lane = 0; lane < 3; lane++) {
    ASSERT_EQ(phy_provider->configure_records(lane).size(), 1u) << lane;
    EXPECT_EQ(phy_provider->configure_records(lane)[0], bytes(o));
  }
  EXPECT_EQ(phy_provider->calls(2).back().result, -EIO);
  EXPECT_TRUE(phy_provider->configure_records(3).empty());
  EXPECT_EQ(hk::log().count("phy_configure error -5\n"), 1u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "phy_configure error -5\n", dev_name(dev)));

  phy->fail_lane = -1;
  EXPECT_EQ(mhdmirx_phy_configure(s, &o), 0);
  EXPECT_EQ(phy_provider->configure_records(3).size(), 1u);
}

// prepare sets the state the routine reads, want edits a zeroed record into the one expected, and
// registers is the exact list of writes, so an empty list means the routine writes no register.
struct PhyRoutineCase {
  const char* name;
  std::function<void(mhdmirx_state*)> prepare;
  std::function<void(mhdmirx_state*)> call;
  std::function<void(hdmiphy_opts&)> want;
  Writes registers;
  bool clears_reset_counts;  // phyresetcb: the 4 ms tick's counts
};
class CorePhyRoutine : public Core, public ::testing::WithParamInterface<PhyRoutineCase> {};

TEST_P(CorePhyRoutine, PassesOneRecord) {
  const PhyRoutineCase& c = GetParam();
  c.prepare(s);
  clear();
  c.call(s);
  hdmiphy_opts want = zero();
  c.want(want);
  EXPECT_THAT(records(), ElementsAre(bytes(want)));
  EXPECT_EQ(writes(), c.registers);
  if (c.clears_reset_counts) {  // no reading on the board reports them
    EXPECT_EQ(s->phy_reset_needed, 0);
    EXPECT_EQ(s->lts3_ticks, 0);
  }
}

void no_preparation(mhdmirx_state*) {}

INSTANTIATE_TEST_SUITE_P(
    Rows, CorePhyRoutine,
    ::testing::Values(
        PhyRoutineCase{"Phyresetcb",
                       [](mhdmirx_state* s) {
                         s->phy_reset_needed = 1;
                         s->lts3_ticks = 3;
                       },
                       phyresetcb,
                       [](hdmiphy_opts& o) { o.reset = 1; }, {}, true},
        PhyRoutineCase{"Tmdsconfig", no_preparation, tmdsconfig,
                       [](hdmiphy_opts& o) { o.config_tmds = 1; },
                       {{MHDMIRX_FRL_VCKE_RATIO, 0}}, false},
        PhyRoutineCase{"Frlconfig12GbitFourLanes",
                       [](mhdmirx_state* s) { s->frl_line_rate = 12; s->frl_lanes = 4; },
                       frlconfig,
                       [](hdmiphy_opts& o) {
                         // The state holds the line rate in Gbit/s and the PHY takes bit/s: 12
                         // becomes 12000000000, which needs the record's 64-bit field.
                         o.config_frl = 1;
                         o.linerate = 12000000000ull;
                         o.lanes = 4;
                       },
                       {}, false},
        PhyRoutineCase{"Frlconfig3GbitThreeLanes",
                       [](mhdmirx_state* s) { s->frl_line_rate = 3; s->frl_lanes = 3; },
                       frlconfig,
                       [](hdmiphy_opts& o) {
                         o.config_frl = 1;
                         o.linerate = 3000000000ull;
                         o.lanes = 3;
                       },
                       {}, false},
        PhyRoutineCase{"Rxstreaminit422At12Bits",
                       [](mhdmirx_state* s) {
                         // At 12 bits the PHY is still told 8, since HDMI carries 4:2:2 in 24 bits
                         // per pixel at each of its depths. The RGB and 4:2:0 rows below pass
                         // their depth, 10 and 16, unchanged.
                         s->color_space = MHDMIRX_CS_YUV422;
                         s->color_depth = 12;
                       },
                       rxstreaminit,
                       [](hdmiphy_opts& o) { o.stream_params = 1; o.ppc = 4; o.bpc = 8; }, {},
                       false},
        PhyRoutineCase{"RxstreaminitRgbAt10Bits",
                       [](mhdmirx_state* s) {
                         s->color_space = MHDMIRX_CS_RGB;
                         s->color_depth = 10;
                       },
                       rxstreaminit,
                       [](hdmiphy_opts& o) { o.stream_params = 1; o.ppc = 4; o.bpc = 10; }, {},
                       false},
        PhyRoutineCase{"Rxstreaminit420At16Bits",
                       [](mhdmirx_state* s) {
                         s->color_space = MHDMIRX_CS_YUV420;
                         s->color_depth = 16;
                       },
                       rxstreaminit,
                       [](hdmiphy_opts& o) { o.stream_params = 1; o.ppc = 4; o.bpc = 16; }, {},
                       false}),
    RowName<PhyRoutineCase>);

// Hot plug bit 0x8 is set first, then output bit 0x200000 is cleared. The record needs set_cable
// as well as cable, or it would not differ from one that leaves the cable alone.
TEST_F(Core, ConnectRaisesHotPlugAndTellsThePhy) {
  s->cable_connected = 1;
  clear();
  rxconnect(s);
  EXPECT_EQ(writes(), (Writes{{MHDMIRX_PIO_OUT_SET, 0x8}, {MHDMIRX_PIO_OUT_CLR, 0x200000}}));
  hdmiphy_opts want = zero();
  want.set_cable = 1;
  want.cable = 1;
  EXPECT_THAT(records(), ElementsAre(bytes(want)));
  EXPECT_TRUE(core->pio_out() & MHDMIRX_PIO_OUT_HPD);
}

TEST_F(Core, DisconnectSendsTwoRecords) {
  s->cable_connected = 0;
  core->set_pio_out(MHDMIRX_PIO_OUT_HPD | MHDMIRX_PIO_OUT_DESCRAMBLER);
  core->set_scdc_field(MHDMIRX_SCDC_SCRAMBLER_STATUS, 1);
  // The status is a field within byte 0x21, so it has to be cleared by reading, changing and
  // writing back; bit 7 must still be set at the end.
  core->scdc[0x21] |= 0x80;  // a neighbour of the field
  clear();
  rxconnect(s);
  Writes w = writes();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0], (std::pair<uint64_t, uint64_t>{MHDMIRX_PIO_OUT_CLR, 0x8}));
  EXPECT_EQ(w[1], (std::pair<uint64_t, uint64_t>{MHDMIRX_PIO_OUT_CLR, 0x1000}));
  for (size_t i = 2; i < w.size(); i++) EXPECT_EQ(w[i].first, MHDMIRX_FRL_SCDC);
  EXPECT_EQ(core->pio_out(), 0u);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_SCRAMBLER_STATUS), 0);
  EXPECT_EQ(core->scdc[0x21], 0x80);
  // Both records carry the clock ratio flag with a ratio of 0. The second adds set_cable with
  // cable at 0, so the flag from the first step is still set when the cable state is sent.
  hdmiphy_opts first = zero(), second = zero();
  first.set_clk_ratio = 1;
  second.set_clk_ratio = 1;
  second.set_cable = 1;
  EXPECT_THAT(records(), ElementsAre(bytes(first), bytes(second)));
}

class Callbacks : public Core {
 protected:
  // Registers both callbacks as probe does: one record, three calls.
  void register_callbacks() {
    // One record serves both registrations; only the function and its kind change between them.
    // The init callback must land in slot 0 and the ready callback in slot 1.
    hdmiphy_opts o = zero();
    o.register_cb = 1;
    o.cb = phy_rxinit_cb;
    o.cb_ctx = s;
    o.cb_kind = MHDMIRX_PHY_CB_RXINIT;
    mhdmirx_phy_configure(s, &o);
    o.cb = phy_rxready_cb;
    o.cb_kind = MHDMIRX_PHY_CB_RXREADY;
    mhdmirx_phy_configure(s, &o);
    ASSERT_EQ(phy->callbacks[0].cb, &phy_rxinit_cb);
    ASSERT_EQ(phy->callbacks[1].cb, &phy_rxready_cb);
    ASSERT_EQ(phy->callbacks[0].ctx, s);
    ASSERT_EQ(phy->callbacks[1].ctx, s);
  }
};

TEST_F(Callbacks, RxInitPassesTheClockRatioTheSourceSet) {
  register_callbacks();
  for (bool ratio40 : {true, false}) {
    SCOPED_TRACE(ratio40);
    // The two values differ in bit 8 alone, so that bit decides the ratio. set_clk_ratio is
    // expected in both passes: a ratio of 0 is a setting to pass on and not the absence of one.
    core->poke(MHDMIRX_PIO_IN, ratio40 ? 0x185 : 0x085);
    clear();
    phy->call(MHDMIRX_PHY_CB_RXINIT);
    hdmiphy_opts want = zero();
    want.set_clk_ratio = 1;
    want.clk_ratio = ratio40;
    EXPECT_THAT(records(), ElementsAre(bytes(want)));
  }
}

// The PHY reports 64 bits and the state keeps 32: 0x123456789 loses its top digit and is stored as
// 0x23456789.
struct RefclkCase {
  const char* name;
  uint64_t refclk;
  uint32_t stored;
};
std::ostream& operator<<(std::ostream& os, const RefclkCase& c) { return os << c.name; }
class CallbacksRefclk : public Callbacks, public ::testing::WithParamInterface<RefclkCase> {};

TEST_P(CallbacksRefclk, RxReadyStoresTheReferenceClock) {
  const RefclkCase& c = GetParam();
  register_callbacks();
  phy->refclk_hz = c.refclk;
  // A start value of 1 lets the zero row show that a clock of 0 is stored as well and not treated
  // as no answer.
  s->ref_clock = 1;
  clear();
  phy->call(MHDMIRX_PHY_CB_RXREADY);
  EXPECT_EQ(s->ref_clock, c.stored);
  hdmiphy_opts want = zero();
  want.get_refclk = 1;
  // The journal keeps the record as passed to each lane: lane 0 got it
  // empty, the later lanes with lane 0's answer already in it.
  EXPECT_EQ(phy_provider->configure_records(0), std::vector<std::vector<uint8_t>>{bytes(want)});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CallbacksRefclk,
    ::testing::Values(RefclkCase{"Hz297M", 297000000, 297000000},
                      RefclkCase{"TruncatedTo32Bits", 0x123456789ull, 0x23456789},
                      RefclkCase{"Zero", 0, 0}),
    [](const ::testing::TestParamInfo<RefclkCase>& i) { return std::string(i.param.name); });

// Lane 0 has already taken the request when lane 1 fails, yet the clock must stay as it was: an
// answer counts only when every lane succeeded. The lane loop logs first, then the callback, both
// with -110, the value of -ETIMEDOUT.
TEST_F(Callbacks, RxReadyFailureKeepsTheClock) {
  register_callbacks();
  s->ref_clock = 148500000;
  phy->fail_lane = 1;
  phy->fail_error = -ETIMEDOUT;
  phy->call(MHDMIRX_PHY_CB_RXREADY);
  EXPECT_EQ(s->ref_clock, 148500000u);
  auto lines = hk::log().lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text, "phy_configure error -110\n");
  EXPECT_EQ(lines.back().text, "Unable to get ref clk from phy -110\n");
  EXPECT_EQ(lines.back().level, LOGLEVEL_ERR);
  EXPECT_EQ(lines.back().device, dev_name(dev));
}

// The PHY driver may call either callback from its interrupt handler. Both
// callbacks configure the PHY, which sleeps (phy_configure takes the PHY's
// mutex), so from interrupt context they hand that to the receiver's work
// queue: nothing sleeps in the interrupt, no PHY call is made there, and
// the work then does what the callback does in process context.
struct IrqCallbackCase {
  const char* name;
  unsigned kind;
  int fail_lane;       // -1: none
  uint32_t ref_clock;  // after the work ran (set to 1 before)
  const char* last_log;  // nullptr: nothing logged
};
std::ostream& operator<<(std::ostream& os, const IrqCallbackCase& c) { return os << c.name; }
class CallbacksFromInterrupt : public Callbacks,
                               public ::testing::WithParamInterface<IrqCallbackCase> {};

TEST_P(CallbacksFromInterrupt, SleepNowhereAndTakeEffectFromTheWorkQueue) {
  const IrqCallbackCase& c = GetParam();
  register_callbacks();
  core->poke(MHDMIRX_PIO_IN, 0x185);  // TMDS bit clock ratio 1/40
  phy->refclk_hz = 148500000;
  phy->fail_lane = c.fail_lane;
  phy->fail_error = -ETIMEDOUT;
  s->ref_clock = 1;
  clear();
  hk::log().clear();
  auto faults = hk::failures_of([&] { phy->call_from_irq(c.kind); });
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  // Nothing reached the PHY from the interrupt; the work waits.
  EXPECT_TRUE(phy_provider->calls().empty());
  EXPECT_EQ(hk::deferred().works, 1u);
  hk::run_pending();
  EXPECT_EQ(hk::deferred().works, 0u);
  hdmiphy_opts want = zero();
  if (c.kind == MHDMIRX_PHY_CB_RXINIT) {
    want.set_clk_ratio = 1;
    want.clk_ratio = 1;
  } else {
    want.get_refclk = 1;
  }
  // Lane 0 alone is compared, as the ready callback's record reaches later lanes with the clock
  // filled in, and in the failing row lane 1 stops the loop.
  auto first = phy_provider->configure_records(0);
  EXPECT_EQ(first, std::vector<std::vector<uint8_t>>{bytes(want)});
  EXPECT_EQ(s->ref_clock, c.ref_clock);
  if (c.last_log) {
    ASSERT_FALSE(hk::log().lines().empty());
    EXPECT_EQ(hk::log().lines().back().text, c.last_log);
  } else {
    EXPECT_TRUE(hk::log().lines().empty()) << hk::log().dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CallbacksFromInterrupt,
    ::testing::Values(
        IrqCallbackCase{"RxInit", MHDMIRX_PHY_CB_RXINIT, -1, 1, nullptr},
        IrqCallbackCase{"RxReady", MHDMIRX_PHY_CB_RXREADY, -1, 148500000, nullptr},
        IrqCallbackCase{"RxReadyFailing", MHDMIRX_PHY_CB_RXREADY, 1, 1,
                        "Unable to get ref clk from phy -110\n"}),
    [](const ::testing::TestParamInfo<IrqCallbackCase>& i) { return std::string(i.param.name); });

// A callback the PHY's interrupt handed to the work queue just before the
// receiver goes: remove drops it before it releases the PHYs, so no PHY
// call follows the release.
TEST_F(Callbacks, AnInterruptCallbackPendingAtRemoveIsDropped) {
  register_callbacks();
  clear();
  phy->call_from_irq(MHDMIRX_PHY_CB_RXREADY);
  ASSERT_EQ(hk::deferred().works, 1u);
  // Removing the device ends the life of its state, so s is dropped right after. The work must be
  // gone by then, as it would run on that state.
  tree->depopulate();
  s = nullptr;
  hk::run_pending();
  EXPECT_EQ(hk::deferred().works, 0u);
  // Not even on a lane the receiver has already let go of (an empty PHY).
  for (const auto& call : hk::phy_calls())
    EXPECT_NE(call.op, "configure") << call.name << " -> " << call.result;
  // -22 is -EINVAL, the error the callback would log if the work still ran and found the lanes
  // already released.
  EXPECT_EQ(hk::log().count("Unable to get ref clk from phy -22\n"), 0u) << hk::log().dump();
}

}  // namespace
}  // namespace mhdmirx_test
