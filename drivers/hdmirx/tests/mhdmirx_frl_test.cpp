// FRL link training: SCDC field access through the access port, the
// tables, each state handler, the FRL events and whole trainings against
// the source model.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>

#include "mhdmirx_rig.h"

namespace mhdmirx_test {
namespace {

using ::testing::ElementsAre;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

class Frl : public MhdmirxTest {
 protected:
  void clear() {
    hk::mmio().clear_trace();
    hk::clear_phy_calls();
    core->scdc_writes.clear();
  }
  // Writes to one register since the last clear.
  std::vector<uint64_t> writes_to(uint64_t reg) {
    std::vector<uint64_t> out;
    for (auto& [off, v] : hk::mmio().writes(kBase))
      if (off == reg) out.push_back(v);
    return out;
  }
  // Reads of the SCDC access port and its strobes (completed accesses)
  // since the trace was last cleared.
  size_t port_reads() {
    // Counts every read of the access port, the polls that found it busy included, which is what
    // the retry limits are measured by.
    size_t n = 0;
    for (auto& a : hk::mmio().trace(kBase))
      n += a.op == hk::MmioAccess::Read && a.offset == MHDMIRX_FRL_SCDC;
    return n;
  }
  size_t strobes() {
    size_t n = 0;
    for (auto& [off, v] : hk::mmio().writes(kBase))
      n += off == MHDMIRX_FRL_SCDC && (v & (MHDMIRX_FRL_SCDC_WR | MHDMIRX_FRL_SCDC_RD));
    return n;
  }
  std::array<uint8_t, 4> published() { return source->ltp_requests(); }
  std::vector<hdmiphy_opts> lane0() { return phy->records(0); }
};

// A row is SCDC offset, mask and shift, and its index is the field number; a field's value is the
// byte shifted right, then masked. Row 14, {0x40, 0x01, 6}, is FLT_Ready: byte 0x40 holding 0x40
// gives 1. The masks apply after the shift, so a write has to shift the mask back up.
TEST_F(Frl, FieldTable) {
  const uint8_t rows[MHDMIRX_SCDC_FIELDS][3] = {
      {0x01, 0xff, 0}, {0x02, 0xff, 0}, {0x10, 0x01, 1}, {0x10, 0x01, 3}, {0x10, 0x01, 4},
      {0x10, 0x01, 5}, {0x10, 0x01, 6}, {0x20, 0x03, 0}, {0x21, 0x01, 0}, {0x30, 0x01, 1},
      {0x31, 0x0f, 0}, {0x31, 0x0f, 4}, {0x35, 0x01, 5}, {0x40, 0x0f, 1}, {0x40, 0x01, 6},
      {0x41, 0x0f, 0}, {0x41, 0x0f, 4}, {0x42, 0x0f, 0}, {0x42, 0x0f, 4}, {0x50, 0xff, 0},
      {0x51, 0xff, 0}, {0x52, 0xff, 0}, {0x53, 0xff, 0}, {0x54, 0xff, 0}, {0x55, 0xff, 0},
      {0x56, 0xff, 0}, {0x57, 0xff, 0}, {0x58, 0xff, 0}, {0x59, 0xff, 0}, {0x5a, 0xff, 0},
  };
  EXPECT_EQ(memcmp(rows, frlscdcfield, sizeof(rows)), 0);
  EXPECT_THAT(frltimeoutlts3, ElementsAre(180, 90, 60, 45));
}

// Codes 1 to 6 are the rates; the others tried here yield 0 Gbit/s on 0 lanes, which the training
// code takes as no supported rate. 0xffffffff is also what a failed field read returns, so an
// unreadable rate ends up there too.
TEST_F(Frl, RateTable) {
  struct Case {
    uint32_t code;
    uint8_t line_rate, lanes;
  } cases[] = {{0, 0, 0}, {1, 3, 3},  {2, 6, 3},  {3, 6, 4},         {4, 8, 4},
               {5, 10, 4}, {6, 12, 4}, {7, 0, 0}, {15, 0, 0}, {0xffffffff, 0, 0}};
  for (const Case& c : cases) {
    auto r = mhdmi_frl_rate_lookup(c.code);
    EXPECT_EQ(r.line_rate, c.line_rate) << c.code;
    EXPECT_EQ(r.lanes, c.lanes) << c.code;
  }
}

TEST_F(Frl, ReadEveryField) {
  // 37 is odd, so all 256 bytes differ and a wrong offset is likely to show. Byte 0x31 becomes 49
  // * 37 + 11 = 1824, which is 0x20 in eight bits: rate 0, FFE level 2.
  for (unsigned i = 0; i < 256; i++) core->scdc[i] = static_cast<uint8_t>(i * 37 + 11);
  for (unsigned f = 0; f < MHDMIRX_SCDC_FIELDS; f++) {
    const uint8_t* row = frlscdcfield[f];
    EXPECT_EQ(mhdmi_frlddcreadfield(s, f), uint32_t((core->scdc[row[0]] >> row[2]) & row[1]))
        << "field " << f;
  }
}

// Byte 0x31 holds two fields, 0x36 being FFE level 3 and rate 6. The whole access is three port
// operations, and the strobe carries the offset with the read bit and no data.
TEST_F(Frl, ReadAccessSequence) {
  core->scdc[0x31] = 0x36;
  clear();
  EXPECT_EQ(mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_FFE_LEVELS), 3u);
  // One read finds the port ready, the strobe, one read finds it done.
  auto trace = hk::mmio().trace(kBase);
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0].op, hk::MmioAccess::Read);
  EXPECT_EQ(trace[1].op, hk::MmioAccess::Write);
  EXPECT_EQ(trace[1].value, 0x31u | MHDMIRX_FRL_SCDC_RD);
  EXPECT_EQ(trace[2].op, hk::MmioAccess::Read);
  for (auto& a : trace) EXPECT_EQ(a.offset, MHDMIRX_FRL_SCDC);
}

struct RetryCase {
  const char* name;
  int busy_before;  // not-ready reads before the strobe
  int busy_after;   // not-ready reads after it
  uint32_t result;
  size_t port_reads;
  size_t strobes;
};
class FrlReadRetry : public Frl, public ::testing::WithParamInterface<RetryCase> {};

// The port is polled at most 256 times before the strobe and 256 times after it. Ready on the
// 256th poll before costs 256 reads plus one after, 257; never ready before costs 256 and no
// strobe; never ready after costs 1 + 256 with the strobe already sent.
TEST_P(FrlReadRetry, LimitsThePortReads) {
  const RetryCase& c = GetParam();
  core->scdc[0x40] = 0x40;  // FLT_ready
  core->scdc_busy_reads = c.busy_before;
  int after = c.busy_after;
  // The busy count for the second phase is loaded when the strobe arrives, since one set earlier
  // would be used up by the polls before it.
  core->on_strobe = [after](CoreModel& m) { m.scdc_busy_reads = after; };
  hk::mmio().clear_trace();
  EXPECT_EQ(mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_FLT_READY), c.result);
  EXPECT_EQ(port_reads(), c.port_reads);
  EXPECT_EQ(strobes(), c.strobes);
}

INSTANTIATE_TEST_SUITE_P(Rows, FrlReadRetry,
                         ::testing::Values(RetryCase{"ReadyOn256thReadBefore", 255, 0, 1, 257, 1},
                                           RetryCase{"NeverReadyBefore", 256, 0,
                                                     MHDMIRX_SCDC_READ_FAILED, 256, 0},
                                           RetryCase{"ReadyOn256thReadAfter", 0, 255, 1, 257, 1},
                                           RetryCase{"NeverReadyAfter", 0, 256,
                                                     MHDMIRX_SCDC_READ_FAILED, 257, 1}),
                         RowName<RetryCase>);

TEST_F(Frl, ReadOfAPortNeverReadyFails) {
  core->scdc_mode = CoreModel::Scdc::NeverReady;
  EXPECT_EQ(mhdmi_frlddcreadfield(s, 0), MHDMIRX_SCDC_READ_FAILED);
}

// A partial field is read, changed and written back. Channel lock 0xa into 0x41: the field's bits
// 1 to 4 are cleared, 0xa shifted by one is 0x14, and 0x41 with 0x14 gives 0x55, so FLT_Ready in
// bit 6 stays set.
TEST_F(Frl, WriteKeepsTheRestOfTheByte) {
  struct Case {
    unsigned field;
    uint8_t before;
    uint32_t value;
    uint8_t after;
  } cases[] = {
      {MHDMIRX_SCDC_CH_LOCKED, 0x41, 0xa, 0x55},
      {MHDMIRX_SCDC_CH_LOCKED, 0xff, 0x0, 0xe1},
      {MHDMIRX_SCDC_FLT_READY, 0x1e, 1, 0x5e},
      {MHDMIRX_SCDC_LN1_LTP_REQ, 0x05, 0x6, 0x65},
      {MHDMIRX_SCDC_LN0_LTP_REQ, 0x65, 0x1f, 0x6f},  // value masked to 4 bits
      {MHDMIRX_SCDC_TMDS_CONFIG, 0xfc, 3, 0xff},
      {MHDMIRX_SCDC_FRL_START, 0x20, 1, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " value " << c.value);
    const uint8_t off = frlscdcfield[c.field][0];
    core->scdc[off] = c.before;
    EXPECT_EQ(mhdmi_frlddcwritefield(s, c.field, c.value), 0);
    EXPECT_EQ(core->scdc[off], c.after);
  }
}

// With a mask of 0xff there is nothing to preserve, so the write goes out without a prior read.
// Its strobe holds the offset in the low byte and the value in the next one, 1 giving 0x100; the
// read after it serves the comparison with what was written.
TEST_F(Frl, WholeByteFieldsAreWrittenDirectly) {
  core->scdc[0x01] = 0x00;
  clear();
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SINK_VERSION, 1), 0);
  EXPECT_EQ(core->scdc[0x01], 1);
  EXPECT_THAT(core->scdc_writes, ElementsAre(std::pair<uint8_t, uint8_t>{0x01, 1}));
  // The write strobe, then the read-back: no read before the write.
  auto w = writes_to(MHDMIRX_FRL_SCDC);
  EXPECT_THAT(w, ElementsAre(0x01u | 0x100u | MHDMIRX_FRL_SCDC_WR, 0x01u | MHDMIRX_FRL_SCDC_RD));
  EXPECT_EQ(mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_SINK_VERSION), 1u);
}

struct WriteRetryCase {
  const char* name;
  unsigned field;
  int busy_before;      // not-ready reads before the first ready one
  int busy_after_read;  // not-ready reads once the field was read
  int result;
  size_t port_reads;
};
class FrlWriteRetry : public Frl, public ::testing::WithParamInterface<WriteRetryCase> {};

// Writing part of a byte takes a field read with two port reads, up to 513 polls until the port is
// ready, and two more reads for the read-back: 2 + 513 + 2. A port still busy after 513 polls
// gives -EBUSY with neither write nor read-back, which leaves 2 + 513.
TEST_P(FrlWriteRetry, LimitsThePortReads) {
  const WriteRetryCase& c = GetParam();
  int busy = c.busy_after_read;
  bool armed = true;
  core->on_strobe = [&armed, busy](CoreModel& m) {
    // In the read-modify-write rows the first strobe is the one of the field read. Only that one
    // makes the port busy again; otherwise the later strobes would do so too and change the count.
    if (armed) m.scdc_busy_after_ready = busy;
    armed = false;
  };
  core->scdc_busy_reads = c.busy_before;
  hk::mmio().clear_trace();
  EXPECT_EQ(mhdmi_frlddcwritefield(s, c.field, 1), c.result);
  EXPECT_EQ(port_reads(), c.port_reads);
  // The hook refers to a local of this test, so it is detached before that goes out of scope.
  core->on_strobe = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrlWriteRetry,
    ::testing::Values(
        WriteRetryCase{"ReadModifyWriteReadyOn513thRead", MHDMIRX_SCDC_FLT_READY, 0, 512, 0,
                       2 + 513 + 2},
        WriteRetryCase{"ReadModifyWriteNeverReady", MHDMIRX_SCDC_FLT_READY, 0, 513, -EBUSY,
                       2 + 513},
        // A whole-byte field waits up to 513 reads for the port.
        WriteRetryCase{"WholeByteReadyOn513thRead", MHDMIRX_SCDC_SINK_VERSION, 512, 0, 0,
                       513 + 2},
        WriteRetryCase{"WholeByteNeverReady", MHDMIRX_SCDC_SINK_VERSION, 513, 0, -EBUSY, 513}),
    RowName<WriteRetryCase>);

TEST_F(Frl, AFieldThatCannotBeReadIsNotWritten) {
  core->scdc_mode = CoreModel::Scdc::NeverReady;
  core->scdc_writes.clear();
  // The error tells which step gave up: a partial field fails in its read with -EINVAL, a whole
  // byte has no read and fails waiting for the port with -EBUSY. Nothing is written in either
  // case, as a value merged into an unread byte would destroy its other fields.
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1), -EINVAL);
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_SINK_VERSION, 1), -EBUSY);
  EXPECT_TRUE(core->scdc_writes.empty());
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FIELDS, 1), -EINVAL);
}

TEST_F(Frl, MismatchMessageIsRateLimited) {
  core->scdc[0x40] = 0;
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1), 0);
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1), 0);  // already 1
  EXPECT_TRUE(hk::log().lines().empty());

  // A read-only byte makes each read-back return 0 where 1 was written. The call still returns 0:
  // a mismatch is only logged.
  core->scdc_read_only.insert(0x40);
  core->scdc[0x40] = 0;
  const std::string text = "field 14 to write 1 != written value 0";
  // Of 15 mismatches 10 are logged, the burst of the kernel's default rate limit, and the 11th
  // message appears only after its five-second interval has passed.
  for (int i = 0; i < 15; i++) EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1), 0);
  EXPECT_EQ(hk::log().count(text), 10u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, text, dev_name(dev)));
  hk::clock().advance_ms(5010);
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 1), 0);
  EXPECT_EQ(hk::log().count(text), 11u);

  // An unreadable read-back is reported with its value.
  core->scdc_read_only.clear();
  hk::clock().advance_ms(5010);
  // Two strobes succeed, the read and the write, and the third, the read-back, fails. Its error
  // value 0xffffffff is then printed as the value found, 4294967295.
  core->scdc_fail_after = 2;  // the write's read and write strobes
  EXPECT_EQ(mhdmi_frlddcwritefield(s, MHDMIRX_SCDC_FLT_READY, 0), 0);
  EXPECT_EQ(hk::log().count("field 14 to write 0 != written value 4294967295"), 1u);
}

// The block's bit 0 is cleared while bit 1 stays, so 0x3 becomes 0x2. The TMDS configuration in
// byte 0x20 is cleared as well.
TEST_F(Frl, ResetStopsTheBlockAndAdvertisesTheSinkVersion) {
  core->poke(MHDMIRX_FRL_BASE + MHDMIRX_CTRL, 0x3);
  core->scdc[0x01] = 0;
  core->scdc[0x20] = 0x3;
  mhdmi_frlreset(s);
  EXPECT_EQ(core->control(MHDMIRX_FRL_BASE), 0x2u);
  EXPECT_EQ(mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_SINK_VERSION), 1u);
  EXPECT_EQ(core->scdc[0x20], 0);
}

// The divisors match the table 180, 90, 60, 45: 1000 / 180 is 5, then 11, 16 and 22, each rounded
// down. Level 1 thus gives 100000000 / 11 = 9090909. Levels above 3 use the last entry, so a large
// value in the 8-bit member does not read past the table.
TEST_F(Frl, Lts3TimeoutCount) {
  struct Case {
    uint8_t ffe_levels;
    uint32_t count;
  } cases[] = {
      {0, 100000000 / 5},  {1, 100000000 / 11}, {2, 100000000 / 16}, {3, 100000000 / 22},
      {4, 100000000 / 22}, {15, 100000000 / 22}, {0xff, 100000000 / 22},  // clamped to 3
  };
  for (const Case& c : cases) {
    s->ffe_levels = c.ffe_levels;
    EXPECT_EQ(mhdmi_frl_lts3_count(s), c.count) << int(c.ffe_levels);
  }
}

class FrlIdleState : public Frl, public ::testing::WithParamInterface<uint32_t> {};

// The trace holds reads as well as writes, so running one of these states must not even look at a
// register.
TEST_P(FrlIdleState, TouchesNothing) {
  uint32_t st = GetParam();
  s->frl_state = st;
  clear();
  mhdmi_execfrlstate(s);
  EXPECT_TRUE(hk::mmio().trace(kBase).empty());
  EXPECT_TRUE(hk::phy_calls().empty());
  EXPECT_EQ(s->frl_state, st);
}

INSTANTIATE_TEST_SUITE_P(States, FrlIdleState, ::testing::Values(3u, 4u, 9u, 12u));

class FrlInvalidState : public Frl, public ::testing::WithParamInterface<uint32_t> {};

// State 10 lies between numbers that are handled, and 13 comes just after 12. The state is logged
// as an unsigned number, so 0xffffffff appears as 4294967295.
TEST_P(FrlInvalidState, IsLoggedAndTouchesNothing) {
  uint32_t st = GetParam();
  s->frl_state = st;
  clear();
  mhdmi_execfrlstate(s);
  std::string text = "RX:S:FRL_INVALID_STATE(" + std::to_string(st) + ")!";
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, text, dev_name(dev))) << text;
  EXPECT_TRUE(hk::mmio().trace(kBase).empty());
}

INSTANTIATE_TEST_SUITE_P(States, FrlInvalidState, ::testing::Values(10u, 13u, 0xffffffffu));

TEST_F(Frl, ReadyAssertsFltReady) {
  s->frl_state = MHDMIRX_FRL_READY;
  mhdmi_execfrlstate(s);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_READY), 1);
}

// The way out of FRL: the stream goes down, the requested rate is cleared, FLT_Ready is raised,
// the PHY is set to TMDS and output bits 0x500001 are dropped.
TEST_F(Frl, LegacyReturnsToTmds) {
  s->frl_state = MHDMIRX_FRL_LEGACY;
  s->stream_state = MHDMIRX_STREAM_FRL_TRAINING;
  s->frl_mode = 1;
  core->scdc[0x31] = 0x06;
  core->set_pio_out(0xffffffff);
  clear();
  mhdmi_execfrlstate(s);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(s->frl_mode, 0);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_READY), 1);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FRL_RATE), 0);
  ASSERT_EQ(lane0().size(), 1u);
  EXPECT_EQ(lane0()[0].config_tmds, 1);
  EXPECT_THAT(writes_to(MHDMIRX_FRL_VCKE_RATIO), ElementsAre(0u));
  EXPECT_EQ(core->pio_out() & 0x500001u, 0u);
}

// FRL_Start must not be raised while the source still has an FLT_Update to clear; the handler then
// leaves the field at 0 and has to be run again once the pending flag is 0.
TEST_F(Frl, StartWaitsForTheSourceToClearFltUpdate) {
  s->frl_state = MHDMIRX_FRL_START;
  s->flt_update_pending = 1;
  mhdmi_execfrlstate(s);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FRL_START), 0);
  s->flt_update_pending = 0;
  mhdmi_execfrlstate(s);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FRL_START), 1);
}

TEST_F(Frl, RateReceivedStartsTraining) {
  core->scdc[0x31] = 0x06;  // 12 Gbit/s on four lanes, no FFE
  core->set_scdc_field(MHDMIRX_SCDC_FLT_UPDATE, 1);
  s->flt_update_pending = 1;
  core->set_pio_out(0xffffffff);
  core->poke(MHDMIRX_VTD_BASE + MHDMIRX_CTRL, 0x3);
  // Records every SCDC write as offset=value in decimal. 65 and 66 are bytes 0x41 and 0x42 with
  // two lanes each: 15 then 255 set both halves to 0xF, 245 (0xf5) and 101 (0x65) put 5 and 6 in
  // their place. In byte 16 bit 5 is FLT_Update, hence 0 at first and 32 at the end, after the
  // patterns are in place.
  std::vector<std::string> scdc_steps;
  core->on_scdc_write = [&](uint8_t off, uint8_t, uint8_t v) {
    scdc_steps.push_back(std::to_string(off) + "=" + std::to_string(v));
  };
  s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
  clear();
  mhdmi_execfrlstate(s);
  core->on_scdc_write = nullptr;
  EXPECT_EQ(s->frl_rate, 6u);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_RATE_RECEIVED);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_FRL_TRAINING);
  EXPECT_EQ(s->frl_mode, 1);
  EXPECT_EQ(core->pio_out() & 0x700001u, 0u);
  EXPECT_EQ(core->control(MHDMIRX_VTD_BASE) & 1u, 0u);
  // FLT_Update cleared, 0xF on each lane (strobed), then the patterns
  // and FLT_Update published.
  EXPECT_THAT(scdc_steps, ElementsAre("16=0", "65=15", "65=255", "66=15", "66=255", "16=0",
                                      "65=245", "65=101", "66=247", "66=135", "16=32"));
  // The strobes: one at the start, one after each lane, one publishing.
  EXPECT_EQ(writes_to(MHDMIRX_FRL_CTRL_SET),
            std::vector<uint64_t>(6, MHDMIRX_FRL_CTRL_UPDATE));
  // The LTS3 wait of no FFE levels.
  EXPECT_THAT(writes_to(MHDMIRX_TMR1_CNT), ElementsAre(100000000u / 5));
  EXPECT_THAT(writes_to(MHDMIRX_TMR3_CNT), ElementsAre(400000u));
  EXPECT_THAT(writes_to(MHDMIRX_TMR_CTRL_SET), ElementsAre(MHDMIRX_TMR_RUN(3)));
  EXPECT_THAT(published(), ElementsAre(5, 6, 7, 8));
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_UPDATE), 1);
  // The PHY at the rate's line rate and lanes.
  ASSERT_EQ(lane0().size(), 1u);
  EXPECT_EQ(lane0()[0].config_frl, 1);
  EXPECT_EQ(lane0()[0].linerate, 12000000000ull);
  EXPECT_EQ(lane0()[0].lanes, 4);
}

struct FfeCase {
  const char* name;
  uint8_t ffe_adjust;
  uint8_t scdc_levels;
  uint32_t timer1;
};
class FrlFfeLevels : public Frl, public ::testing::WithParamInterface<FfeCase> {};

TEST_P(FrlFfeLevels, AreReadOnlyWhenAdjustmentIsAllowed) {
  const FfeCase& c = GetParam();
  s->ffe_adjust = c.ffe_adjust;
  // Rate 5 in the low half, the levels in the high one: level 2 gives 0x25. When adjustment is not
  // allowed the 2 is ignored and the count is that of level 0, 100000000 / 5.
  core->scdc[0x31] = static_cast<uint8_t>(0x05 | c.scdc_levels << 4);
  s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
  clear();
  mhdmi_execfrlstate(s);
  // The LTS3 wait is the one of the levels taken.
  EXPECT_THAT(writes_to(MHDMIRX_TMR1_CNT), ElementsAre(c.timer1));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrlFfeLevels,
    ::testing::Values(FfeCase{"Adjustable", 1, 2, 100000000 / 16},
                      FfeCase{"NotAdjustable", 0, 2, 100000000 / 5},
                      // a level past the table waits the shortest
                      FfeCase{"PastTheTable", 1, 9, 100000000 / 22}),
    RowName<FfeCase>);

class FrlUnsupportedRate : public Frl, public ::testing::WithParamInterface<uint8_t> {};

// A code without a rate is treated as the end of FRL: the legacy steps run, the rate field is
// cleared, and timer 3 is not loaded, so no training is left running.
TEST_P(FrlUnsupportedRate, ReturnsToLegacy) {
  core->scdc[0x31] = GetParam();
  s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
  s->stream_state = MHDMIRX_STREAM_UP;
  s->frl_mode = 1;
  clear();
  mhdmi_execfrlstate(s);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_LEGACY);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(s->frl_mode, 0);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FRL_RATE), 0);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_READY), 1);
  ASSERT_FALSE(lane0().empty());
  EXPECT_EQ(lane0()[0].config_tmds, 1);
  EXPECT_TRUE(writes_to(MHDMIRX_TMR3_CNT).empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, FrlUnsupportedRate, ::testing::Values(0, 7, 15));

// 0xf on a lane asks the source to change the rate; here 6 is above the maximum of 4, so all four
// lanes carry it instead of their patterns.
TEST_F(Frl, RateAboveTheMaximumKeepsTheRateChangeRequest) {
  s->max_frl_rate = 4;
  core->scdc[0x31] = 0x06;
  s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
  mhdmi_execfrlstate(s);
  EXPECT_THAT(published(), ElementsAre(0xf, 0xf, 0xf, 0xf));
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_UPDATE), 1);
  // Once the source cleared it, the update state publishes nothing new.
  source->clear_flt_update();
  ASSERT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_UPDATE), 0);
  EXPECT_THAT(published(), ElementsAre(0xf, 0xf, 0xf, 0xf));
}

class FrlTraining : public Frl {
 protected:
  // Training started at `rate`, patterns published and FLT_Update cleared.
  void start(uint8_t rate, uint8_t ffe = 0) {
    source->write_frl_rate(rate, ffe);
    ASSERT_TRUE(source->flt_update());
    source->clear_flt_update();
    ASSERT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
  }
};

// The first report is spent on the PHY reset and its lock bits are not judged, so even 0xf does
// not pass. Tests below that need a judged check therefore send the report twice.
TEST_F(FrlTraining, FirstPatternCheckResetsThePhy) {
  start(6);
  clear();
  source->report_patterns(0xf);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
  ASSERT_EQ(lane0().size(), 1u);
  EXPECT_EQ(lane0()[0].reset, 1);
  EXPECT_FALSE(source->flt_update());
  // Once per training: the next check looks at the locks instead.
  clear();
  source->report_patterns(0xf);
  EXPECT_TRUE(lane0().empty());
}

struct LockCase {
  const char* name;
  uint8_t rate;
  uint8_t lock;
  bool passed;
};
class FrlPatternCheck : public FrlTraining, public ::testing::WithParamInterface<LockCase> {};

// The lock mask must equal the mask of the lanes in use. Rate 2 uses three lanes, so 0x7 passes,
// while 0xf with a fourth lane set does not. A pass publishes pattern 0 on all lanes with
// FLT_Update, zeroes the counts of timers 1 and 3 and clears timer 3's run bit.
TEST_P(FrlPatternCheck, PassesWhenAllLanesLock) {
  const LockCase& c = GetParam();
  start(c.rate);
  source->report_patterns(c.lock);  // the PHY reset
  clear();
  source->report_patterns(c.lock);
  if (c.passed) {
    EXPECT_EQ(s->frl_state, MHDMIRX_FRL_PASS_PUBLISHED);
    EXPECT_THAT(published(), ElementsAre(0, 0, 0, 0));
    EXPECT_TRUE(source->flt_update());
    EXPECT_THAT(writes_to(MHDMIRX_TMR3_CNT), ElementsAre(0u));
    EXPECT_THAT(writes_to(MHDMIRX_TMR_CTRL_CLR), ElementsAre(MHDMIRX_TMR_RUN(3)));
    EXPECT_THAT(writes_to(MHDMIRX_TMR1_CNT), ElementsAre(0u));
  } else {
    EXPECT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
    EXPECT_FALSE(source->flt_update());
    EXPECT_TRUE(writes_to(MHDMIRX_TMR3_CNT).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FrlPatternCheck,
                         ::testing::Values(LockCase{"FourLanesAllLocked", 6, 0xf, true},
                                           LockCase{"FourLanesThreeLocked", 6, 0x7, false},
                                           LockCase{"ThreeLanesAllLocked", 2, 0x7, true},
                                           LockCase{"ThreeLanesAndAFourth", 2, 0xf, false},
                                           LockCase{"ThreeLanesTwoLocked", 1, 0x3, false}),
                         RowName<LockCase>);

// Without FFE levels there is nothing left to adjust, so an expired LTS3 wait asks for another
// rate on all lanes, the locked ones 0 and 1 included.
TEST_F(FrlTraining, TimeoutWithoutFfeAsksForALowerRate) {
  start(5);
  source->report_patterns(0x3);
  source->report_patterns(0x3);
  clear();
  mhdmi_frl_timer1_expired(s);
  EXPECT_THAT(writes_to(MHDMIRX_TMR3_CNT), ElementsAre(0u));
  EXPECT_THAT(published(), ElementsAre(0xf, 0xf, 0xf, 0xf));
  EXPECT_TRUE(source->flt_update());
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
}

TEST_F(FrlTraining, TimeoutWithFfeAsksUnlockedLanesForAnFfeChange) {
  start(6, 2);
  // Two FFE levels taken: their LTS3 wait.
  EXPECT_EQ(core->reg(MHDMIRX_TMR1_CNT), 100000000u / 16);
  // 0x5 means lanes 0 and 2 are locked. They keep their patterns 5 and 7, and lanes 1 and 3 get
  // 0xe, the request for an FFE change. The wait is loaded anew with the count of level 2.
  source->report_patterns(0x5);
  source->report_patterns(0x5);
  clear();
  mhdmi_frl_timer1_expired(s);
  EXPECT_THAT(published(), ElementsAre(5, 0xe, 7, 0xe));
  EXPECT_THAT(writes_to(MHDMIRX_TMR1_CNT), ElementsAre(100000000u / 16));
  EXPECT_TRUE(writes_to(MHDMIRX_TMR3_CNT).empty());
  // Once the source has seen the request, the lanes' patterns again.
  source->clear_flt_update();
  EXPECT_THAT(published(), ElementsAre(5, 6, 7, 8));
  EXPECT_TRUE(source->flt_update());
}

// Rate 2 runs on three lanes, so the FFE request goes to lanes 0 to 2 only and the unused lane 3
// keeps its pattern 8.
TEST_F(FrlTraining, TimeoutWithThreeLanesLeavesLaneThree) {
  start(2, 1);
  ASSERT_TRUE(last_frl_config(*phy));
  EXPECT_EQ(last_frl_config(*phy)->lanes, 3);
  source->report_patterns(0x0);
  source->report_patterns(0x0);
  mhdmi_frl_timer1_expired(s);
  EXPECT_THAT(published(), ElementsAre(0xe, 0xe, 0xe, 8));
}

// FLT_no_retrain is taken into the state by the time the wait has expired. With it set, the old
// patterns stay, although lanes are unlocked and FFE levels were granted, and the wait is not
// loaded again.
TEST_F(FrlTraining, TimeoutChangesNothingWhenTheSourceForbidsRetraining) {
  start(6, 2);
  core->set_scdc_field(MHDMIRX_SCDC_FLT_NO_RETRAIN, 1);
  source->report_patterns(0x1);
  source->report_patterns(0x1);
  clear();
  mhdmi_frl_timer1_expired(s);
  EXPECT_EQ(s->flt_no_retrain, 1);
  EXPECT_THAT(published(), ElementsAre(5, 6, 7, 8));
  EXPECT_TRUE(writes_to(MHDMIRX_TMR1_CNT).empty());
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
}

struct Timer1Case {
  const char* name;
  uint32_t frl_state;
  uint32_t stream_state;
  uint32_t after;
};
class FrlTimer1 : public FrlTraining, public ::testing::WithParamInterface<Timer1Case> {};

// In these rows an expiry counts only while the stream state is FRL training, and then only in the
// update and link ready states, the latter moving on to update. Whether the state ran is judged by
// the register trace, because UPDATE looks the same before and after.
TEST_P(FrlTimer1, RunsTheStateOnlyWhileTraining) {
  const Timer1Case& c = GetParam();
  s->frl_state = c.frl_state;
  s->stream_state = c.stream_state;
  s->flt_update_pending = 1;
  clear();
  mhdmi_frl_timer1_expired(s);
  EXPECT_EQ(s->frl_state, c.after);
  bool ran = c.stream_state == MHDMIRX_STREAM_FRL_TRAINING &&
             (c.frl_state == MHDMIRX_FRL_UPDATE || c.frl_state == MHDMIRX_FRL_LINK_READY);
  EXPECT_EQ(!hk::mmio().trace(kBase).empty(), ran);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrlTimer1,
    ::testing::Values(
        Timer1Case{"Passed", MHDMIRX_FRL_PASSED, MHDMIRX_STREAM_FRL_TRAINING, MHDMIRX_FRL_PASSED},
        Timer1Case{"PassPublished", MHDMIRX_FRL_PASS_PUBLISHED, MHDMIRX_STREAM_FRL_TRAINING,
                   MHDMIRX_FRL_PASS_PUBLISHED},
        Timer1Case{"Start", MHDMIRX_FRL_START, MHDMIRX_STREAM_FRL_TRAINING, MHDMIRX_FRL_START},
        Timer1Case{"Active", MHDMIRX_FRL_ACTIVE, MHDMIRX_STREAM_FRL_TRAINING, MHDMIRX_FRL_ACTIVE},
        // via the timeout
        Timer1Case{"Update", MHDMIRX_FRL_UPDATE, MHDMIRX_STREAM_FRL_TRAINING, MHDMIRX_FRL_UPDATE},
        Timer1Case{"LinkReady", MHDMIRX_FRL_LINK_READY, MHDMIRX_STREAM_FRL_TRAINING,
                   MHDMIRX_FRL_UPDATE},
        Timer1Case{"UpdateNotTraining", MHDMIRX_FRL_UPDATE, MHDMIRX_STREAM_UP,
                   MHDMIRX_FRL_UPDATE}),
    RowName<Timer1Case>);

TEST_F(FrlTraining, Timer1InLegacyRunsTheLegacyHandler) {
  s->frl_state = MHDMIRX_FRL_LEGACY;
  s->stream_state = MHDMIRX_STREAM_FRL_TRAINING;
  clear();
  mhdmi_frl_timer1_expired(s);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(lane0().size(), 1u);
}

struct ReadyCase {
  const char* name;
  bool link;  // else video ready
  uint32_t before, after;
  bool runs;
};
class FrlReady : public FrlTraining, public ::testing::WithParamInterface<ReadyCase> {};

// Link ready and video ready can arrive in either order. The first one parks the training in a
// state of its own, without a register access; the second finds that state, moves to update and
// runs it. A repeated link ready in update does nothing.
TEST_P(FrlReady, LinkAndVideoReadyMeetInUpdate) {
  const ReadyCase& c = GetParam();
  s->stream_state = MHDMIRX_STREAM_FRL_TRAINING;
  s->frl_state = c.before;
  s->flt_update_pending = 1;
  clear();
  c.link ? mhdmi_frl_link_ready(s) : mhdmi_frl_vid_ready(s);
  EXPECT_EQ(s->frl_state, c.after);
  // A run clears FRL_Start first: an SCDC access.
  EXPECT_EQ(!hk::mmio().trace(kBase).empty(), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrlReady,
    ::testing::Values(
        ReadyCase{"LinkFirst", true, MHDMIRX_FRL_RATE_RECEIVED, MHDMIRX_FRL_LINK_READY, false},
        ReadyCase{"LinkAfterVideo", true, MHDMIRX_FRL_VIDEO_READY, MHDMIRX_FRL_UPDATE, true},
        ReadyCase{"LinkInUpdate", true, MHDMIRX_FRL_UPDATE, MHDMIRX_FRL_UPDATE, false},
        ReadyCase{"VideoFirst", false, MHDMIRX_FRL_RATE_RECEIVED, MHDMIRX_FRL_VIDEO_READY, false},
        ReadyCase{"VideoAfterLink", false, MHDMIRX_FRL_LINK_READY, MHDMIRX_FRL_UPDATE, true},
        ReadyCase{"VideoWhenPassed", false, MHDMIRX_FRL_PASSED, MHDMIRX_FRL_PASSED, false}),
    RowName<ReadyCase>);

TEST_F(FrlTraining, LinkAndVideoReadyOutsideTrainingChangeNothing) {
  s->stream_state = MHDMIRX_STREAM_UP;
  s->frl_state = MHDMIRX_FRL_RATE_RECEIVED;
  mhdmi_frl_link_ready(s);
  mhdmi_frl_vid_ready(s);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_RATE_RECEIVED);
}

TEST_F(FrlTraining, RateAndUpdateInOneInterrupt) {
  core->scdc[0x31] = 0x03;
  // Both events are pending at once, and the rate has to be taken first: the update step builds on
  // the patterns and the pending flag that the rate step sets. Code 3 is 6 Gbit/s on four lanes.
  core->raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_RATE_WR | MHDMIRX_FRL_STA_FLT_UPDATE_CLR);
  frl_irq();
  // The rate step published the patterns; the update step then found the
  // source's clear and nothing new to publish.
  ASSERT_TRUE(last_frl_config(*phy));
  EXPECT_EQ(last_frl_config(*phy)->lanes, 4);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_UPDATE);
  EXPECT_EQ(s->flt_update_pending, 0);
  EXPECT_THAT(published(), ElementsAre(5, 6, 7, 8));
  EXPECT_EQ(core->reg(MHDMIRX_FRL_STA) & 0x180u, 0u);
}

class FrlRateEvent : public FrlTraining, public ::testing::WithParamInterface<uint8_t> {};

// A rate write outside FRL first drops output bits 0x1, 0x100000 and 0x400000, right after the
// acknowledge; inside FRL this is skipped. Rate 0 is used, so both rows end in legacy and the
// writes at the start tell them apart.
TEST_P(FrlRateEvent, HoldsTheReceivePathOnlyOutsideFrl) {
  uint8_t frl_mode = GetParam();
  s->frl_mode = frl_mode;
  core->scdc[0x31] = 0x00;
  core->raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_RATE_WR);
  clear();
  frl_irq();
  auto w = hk::mmio().writes(kBase);
  ASSERT_GE(w.size(), 1u);
  EXPECT_EQ(w[0], (std::pair<uint64_t, uint64_t>{MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_RATE_WR}));
  bool held = w.size() >= 4 && w[1] == std::pair<uint64_t, uint64_t>{MHDMIRX_PIO_OUT_CLR, 0x1} &&
              w[2] == std::pair<uint64_t, uint64_t>{MHDMIRX_PIO_OUT_CLR, 0x100000} &&
              w[3] == std::pair<uint64_t, uint64_t>{MHDMIRX_PIO_OUT_CLR, 0x400000};
  EXPECT_EQ(held, frl_mode == 0);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_LEGACY);
}

INSTANTIATE_TEST_SUITE_P(FrlMode, FrlRateEvent, ::testing::Values(0, 1));

struct ClearedCase {
  const char* name;
  uint32_t before, after;
};
class FrlUpdateCleared : public FrlTraining, public ::testing::WithParamInterface<ClearedCase> {};

TEST_P(FrlUpdateCleared, AdvancesOnlyFromChecksAndActive) {
  const ClearedCase& c = GetParam();
  s->frl_state = c.before;
  s->flt_update_pending = 1;
  // With rate 3 and all requests at 0 the update step finds nothing new to publish, so the state
  // after it shows the event's own effect.
  s->frl_rate = 3;
  for (auto& r : s->ltp_req) r = 0;
  core->raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_FLT_UPDATE_CLR);
  frl_irq();
  EXPECT_EQ(s->frl_state, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrlUpdateCleared,
    ::testing::Values(ClearedCase{"LinkReady", MHDMIRX_FRL_LINK_READY, MHDMIRX_FRL_LINK_READY},
                      ClearedCase{"VideoReady", MHDMIRX_FRL_VIDEO_READY, MHDMIRX_FRL_VIDEO_READY},
                      // runs: nothing new to publish
                      ClearedCase{"Passed", MHDMIRX_FRL_PASSED, MHDMIRX_FRL_PASSED},
                      ClearedCase{"PassPublished", MHDMIRX_FRL_PASS_PUBLISHED,
                                  MHDMIRX_FRL_PASS_PUBLISHED},
                      ClearedCase{"Start", MHDMIRX_FRL_START, MHDMIRX_FRL_START},
                      ClearedCase{"PatternCheck", MHDMIRX_FRL_PATTERN_CHECK, MHDMIRX_FRL_UPDATE},
                      ClearedCase{"Active", MHDMIRX_FRL_ACTIVE, MHDMIRX_FRL_UPDATE}),
    RowName<ClearedCase>);

class FrlPatternEvent : public FrlTraining, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FrlPatternEvent, OutsideChecksIsOnlyAcknowledged) {
  uint32_t st = GetParam();
  s->frl_state = st;
  core->raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_PATTERN_EVT);
  clear();
  frl_irq();
  EXPECT_EQ(s->frl_state, st);
  EXPECT_EQ(hk::mmio().writes(kBase), (Writes{{MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_PATTERN_EVT}}));
}

INSTANTIATE_TEST_SUITE_P(States, FrlPatternEvent, ::testing::Values(2u, 3u, 8u, 9u, 11u, 12u));

struct LockFlagCase {
  const char* name;
  uint32_t before;
  uint8_t lanes;
  uint8_t lock;
  uint32_t after;
};
class FrlLockFlags : public FrlTraining, public ::testing::WithParamInterface<LockFlagCase> {};

// Two things are needed: the pass already published, and a lock on each lane in use. Mask 0x7 is
// enough with three lanes and not with four, and in the update state even 0xf changes nothing.
TEST_P(FrlLockFlags, StartTheLinkWhenEveryLaneLocks) {
  const LockFlagCase& c = GetParam();
  s->frl_state = c.before;
  s->frl_lanes = c.lanes;
  source->lock_flags(c.lock);
  EXPECT_EQ(s->frl_state, c.after);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FRL_START), c.after == MHDMIRX_FRL_START);
  EXPECT_EQ(core->reg(MHDMIRX_FRL_STA) & MHDMIRX_FRL_STA_LOCK_EVT, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrlLockFlags,
    ::testing::Values(
        LockFlagCase{"FourLocked", MHDMIRX_FRL_PASS_PUBLISHED, 4, 0xf, MHDMIRX_FRL_START},
        LockFlagCase{"ThreeOfThree", MHDMIRX_FRL_PASS_PUBLISHED, 3, 0x7, MHDMIRX_FRL_START},
        LockFlagCase{"ThreeOfFour", MHDMIRX_FRL_PASS_PUBLISHED, 4, 0x7,
                     MHDMIRX_FRL_PASS_PUBLISHED},
        LockFlagCase{"InUpdate", MHDMIRX_FRL_UPDATE, 4, 0xf, MHDMIRX_FRL_UPDATE}),
    RowName<LockFlagCase>);

struct ActiveCase {
  const char* name;
  bool active;
  uint32_t before;
  uint32_t frl_after;
  uint32_t stream_after;
  bool restart;
  bool timer1;
};
class FrlLinkActive : public FrlTraining, public ::testing::WithParamInterface<ActiveCase> {};

TEST_P(FrlLinkActive, ChangesTheStreamAsTheLinkComesAndGoes) {
  const ActiveCase& c = GetParam();
  s->frl_state = c.before;
  s->stream_state = MHDMIRX_STREAM_FRL_TRAINING;
  s->frl_mode = 1;
  clear();
  source->link_active(c.active);
  EXPECT_EQ(s->frl_state, c.frl_after);
  EXPECT_EQ(s->stream_state, c.stream_after);
  EXPECT_EQ(writes_to(MHDMIRX_FRL_STA), std::vector<uint64_t>{MHDMIRX_FRL_STA_ACT_CHANGE});
  EXPECT_EQ(writes_to(MHDMIRX_VTD_CTRL_CLR).size(), c.restart ? 1u : 0u);
  EXPECT_EQ(writes_to(MHDMIRX_PIO_OUT_CLR).size(), c.restart ? 4u : 0u);  // in FRL mode
  EXPECT_EQ(writes_to(MHDMIRX_TMR1_CNT),
            c.timer1 ? std::vector<uint64_t>{1000000} : std::vector<uint64_t>{});
}

// Within start and active, the restart follows a link event that does not change the FRL state: up
// while active, or down at start. A real change, start to active or back, goes without it, and in
// update the event is only acknowledged.
INSTANTIATE_TEST_SUITE_P(
    Rows, FrlLinkActive,
    ::testing::Values(ActiveCase{"UpFromStart", true, MHDMIRX_FRL_START, MHDMIRX_FRL_ACTIVE,
                                 MHDMIRX_STREAM_IDLE, false, true},
                      ActiveCase{"UpAgainWhileActive", true, MHDMIRX_FRL_ACTIVE,
                                 MHDMIRX_FRL_ACTIVE, MHDMIRX_STREAM_IDLE, true, true},
                      ActiveCase{"DownWhileActive", false, MHDMIRX_FRL_ACTIVE, MHDMIRX_FRL_START,
                                 MHDMIRX_STREAM_DOWN, false, false},
                      ActiveCase{"DownAtStart", false, MHDMIRX_FRL_START, MHDMIRX_FRL_START,
                                 MHDMIRX_STREAM_DOWN, true, false},
                      ActiveCase{"DownInUpdate", false, MHDMIRX_FRL_UPDATE, MHDMIRX_FRL_UPDATE,
                                 MHDMIRX_STREAM_FRL_TRAINING, false, false}),
    RowName<ActiveCase>);

// Outside FRL mode the restart also holds bits 0, 20 and 22 again.
TEST_F(FrlTraining, LinkDownOutsideFrlModeHoldsTheReceivePath) {
  s->frl_state = MHDMIRX_FRL_START;
  s->stream_state = MHDMIRX_STREAM_FRL_TRAINING;
  s->frl_mode = 0;
  clear();
  source->link_active(false);
  // The first four writes match the number the restart makes in FRL mode; the last three are the
  // ones a rate write makes outside FRL, in the same order.
  EXPECT_THAT(writes_to(MHDMIRX_PIO_OUT_CLR),
              ElementsAre(0x100000, 0x1, 0x200000, 0x400000, 0x1, 0x100000, 0x400000));
}

TEST_F(FrlTraining, SinkVersionReadsOneAfterReset) {
  core->scdc[0x01] = 0;
  mhdmi_frlreset(s);
  EXPECT_EQ(mhdmi_frlddcreadfield(s, MHDMIRX_SCDC_SINK_VERSION), 1u);
}

// The lock mask of a rate's lanes: 0x7 for three, otherwise 0xf. A code with no lanes would also
// give 0xf, so it fits supported rates only.
uint8_t all_lanes(uint8_t rate) { return mhdmi_frl_rate_lookup(rate).lanes == 3 ? 0x7 : 0xf; }

TEST_F(FrlTraining, CompleteTrainingRun) {
  // The first function answers with the lock mask for each pattern check, the second takes the
  // place of timer 1 running out. Here every check locks, so the timeout is not needed: the
  // expected log has no such entry.
  uint8_t rate = source->train(6, 0, [](uint8_t r, int) { return all_lanes(r); },
                               [this] { mhdmi_frl_timer1_expired(s); });
  EXPECT_EQ(rate, 6) << testing::PrintToString(source->log);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_ACTIVE);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_IDLE);
  EXPECT_EQ(s->frl_mode, 1);
  EXPECT_THAT(source->log,
              ElementsAre("rate 6 ffe 0", "req 5 6 7 8", "patterns lock 15", "patterns lock 15",
                          "req 0 0 0 0", "frl start"));
  // The PHY: FRL at 12 Gbit/s, then one reset at the first pattern check.
  auto records = lane0();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].config_frl, 1);
  EXPECT_EQ(records[1].reset, 1);
}

TEST_F(FrlTraining, SourceGivesUpToARateTheSinkTakes) {
  // Codes 6 and 5 are above the maximum, so each is answered with 15 on all lanes and no pattern
  // check; 4 is the first to get patterns and trains at 8 Gbit/s.
  s->max_frl_rate = 4;
  uint8_t rate = source->train(6, 0, [](uint8_t r, int) { return all_lanes(r); },
                               [this] { mhdmi_frl_timer1_expired(s); });
  EXPECT_EQ(rate, 4) << testing::PrintToString(source->log);
  EXPECT_THAT(source->log,
              ElementsAre("rate 6 ffe 0", "req 15 15 15 15", "rate 5 ffe 0", "req 15 15 15 15",
                          "rate 4 ffe 0", "req 5 6 7 8", "patterns lock 15", "patterns lock 15",
                          "req 0 0 0 0", "frl start"));
  ASSERT_TRUE(last_frl_config(*phy));
  EXPECT_EQ(last_frl_config(*phy)->linerate, 8000000000ull);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_ACTIVE);
}

TEST_F(FrlTraining, LanesThatNeverLockDriveTheRateDown) {
  // Lanes lock only at 3 Gbit/s on three lanes.
  uint8_t rate = source->train(
      3, 0, [](uint8_t r, int) -> uint8_t { return r == 1 ? 0x7 : 0x3; },
      [this] { mhdmi_frl_timer1_expired(s); });
  // At codes 3 and 2 the mask 0x3 leaves lanes unlocked, and with no FFE levels each timeout asks
  // for a lower rate. Code 1 uses three lanes, so its 0x7 is a full lock.
  EXPECT_EQ(rate, 1) << testing::PrintToString(source->log);
  ASSERT_TRUE(last_frl_config(*phy));
  EXPECT_EQ(last_frl_config(*phy)->lanes, 3);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_ACTIVE);
}

TEST_F(FrlTraining, FfeChangesUntilTheLanesLock) {
  // Lanes 1 and 3 lock only after the first FFE step.
  uint8_t rate = source->train(
      6, 3,
      [&](uint8_t, int) -> uint8_t {
        // The source's log is the only memory here: before its first FFE step lanes 0 and 2 lock,
        // 0x5, so the request reads 5 14 7 14; afterwards all lock. One report with 15 is then
        // enough, as the PHY reset is not repeated within a training.
        bool stepped = std::count(source->log.begin(), source->log.end(), "ffe step") > 0;
        return stepped ? 0xf : 0x5;
      },
      [this] { mhdmi_frl_timer1_expired(s); });
  EXPECT_EQ(rate, 6) << testing::PrintToString(source->log);
  EXPECT_THAT(source->log,
              ElementsAre("rate 6 ffe 3", "req 5 6 7 8", "patterns lock 5", "lts3 timeout",
                          "req 5 14 7 14", "ffe step", "req 5 6 7 8", "patterns lock 15",
                          "req 0 0 0 0", "frl start"));
}

TEST_F(FrlTraining, RateZeroAfterATrainingReturnsToTmds) {
  ASSERT_EQ(source->train(6, 0, [](uint8_t r, int) { return all_lanes(r); },
                          [this] { mhdmi_frl_timer1_expired(s); }),
            6);
  // The stream is put up and the PHY journal emptied, so that the fall to down and the first
  // record, config_tmds, can only come from the rate write of 0.
  s->stream_state = MHDMIRX_STREAM_UP;
  hk::clear_phy_calls();
  source->write_frl_rate(0);
  EXPECT_EQ(s->frl_state, MHDMIRX_FRL_LEGACY);
  EXPECT_EQ(s->stream_state, MHDMIRX_STREAM_DOWN);
  EXPECT_EQ(s->frl_mode, 0);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FLT_READY), 1);
  EXPECT_EQ(core->scdc_field(MHDMIRX_SCDC_FRL_RATE), 0);
  ASSERT_FALSE(lane0().empty());
  EXPECT_EQ(lane0()[0].config_tmds, 1);
}

}  // namespace
}  // namespace mhdmirx_test
