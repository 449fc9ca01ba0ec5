/*
 * Register-level models of a receiver core, its PHY and the connected source, for driver tests.
 * Bus accesses enter through CoreModel::read and write, which take the lock, apply the register
 * behaviour and then recompute the interrupt line; raise and set_level recompute it too when a
 * test changes status. SourceModel plays the far end on the same SCDC bytes and status bits,
 * calling its irq hook after every step so the driver can react before the next one. PhyModel
 * answers configure calls and keeps the callbacks registered there, so that tests can fire them
 * later.
 */
#include "mhdmirx_model.h"

#include <cstring>
#include <map>

namespace mhdmirx_test {

namespace {

// Each block here needs an entry in event_bits(), because the constructor looks it up with at(),
// which throws on a missing key.
constexpr uint32_t kBlocks[] = {MHDMIRX_PIO_BASE, MHDMIRX_TMR_BASE,    MHDMIRX_VTD_BASE,
                                MHDMIRX_DDC_BASE, MHDMIRX_PKT_BASE,    MHDMIRX_AUD_BASE,
                                MHDMIRX_LNKSTA_BASE, MHDMIRX_FRL_BASE};

// The event bits of each status register; the rest are levels.
const std::map<uint32_t, uint32_t>& event_bits() {
  static const std::map<uint32_t, uint32_t> m = {
      {MHDMIRX_PIO_STA, 0x1},
      {MHDMIRX_TMR_STA, 0xab},
      {MHDMIRX_VTD_STA, 0x43},
      {MHDMIRX_DDC_STA, 0x1},
      {MHDMIRX_PKT_STA, 0x1 | 0x2 | 0x4 | (0x7u << 20) | (1u << 25)},
      {MHDMIRX_AUD_STA, 0x1},
      {MHDMIRX_LNKSTA_STA, 0x1},
      {MHDMIRX_FRL_STA, 0x1 | 0x4 | 0x80 | 0x100 | 0x200 | 0x800},
  };
  return m;
}

}  // namespace

CoreModel::CoreModel() {
  for (uint32_t b : kBlocks) {
    set_clear(b + MHDMIRX_CTRL, b + MHDMIRX_CTRL_SET, b + MHDMIRX_CTRL_CLR);
    uint32_t sta = b + MHDMIRX_STA;
    // Just the event bits are write-one-to-clear, so acknowledging an event leaves the levels in
    // the same register alone.
    write1_clear(sta, 0, event_bits().at(sta));
    // Bit 0 is worked out at read time from the pending events, so it drops by itself once they
    // are acknowledged.
    on_read(sta, [this, b](uint32_t v) { return v | (block_events(b) ? 1u : 0u); });
  }
  set_clear(MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_SET, MHDMIRX_PIO_OUT_CLR);
  read_only(MHDMIRX_PIO_IN, 0);
  write1_clear(MHDMIRX_PIO_IN_EVT);
  plain(MHDMIRX_DDC_EDID_ADDR);
  plain(MHDMIRX_DDC_EDID_DATA);
  on_write(MHDMIRX_DDC_EDID_DATA, [this](uint32_t v) { edid_data_write(v); });
  fifo(MHDMIRX_PKT_DATA);  // a received packet's words, read in turn
  plain(MHDMIRX_FRL_SCDC);
  on_read(MHDMIRX_FRL_SCDC, [this](uint32_t) { return scdc_port_read(); });
  on_write(MHDMIRX_FRL_SCDC, [this](uint32_t v) { scdc_port_write(v); });
  set_edid_capacity(256);
}

// Unacknowledged events of a block (bit 0 of the pending-only blocks).
uint32_t CoreModel::block_events(uint32_t base) const {
  uint32_t sta = base + MHDMIRX_STA;
  // This block's events sit in a register of their own, and bit 0 of its status merely sums them
  // up.
  if (base == MHDMIRX_PIO_BASE)
    return reg(MHDMIRX_PIO_IN_EVT);
  uint32_t events = event_bits().at(sta);
  // With other event bits present, bit 0 is just their summary and must not count as an event:
  // 0x43 becomes 0x42. Where the mask is exactly 0x1, bit 0 is the event itself.
  if (events != 0x1)
    events &= ~1u;
  return reg(sta) & events;
}

bool CoreModel::level() const {
  for (uint32_t b : kBlocks) {
    uint32_t ev = block_events(b), ctrl = reg(b + MHDMIRX_CTRL);
    // The timer block enables events bit by bit, control bit n gating status bit n; the other
    // blocks have one enable for all their events.
    bool enabled = b == MHDMIRX_TMR_BASE ? (ev & ctrl) != 0 : ev && (ctrl & MHDMIRX_CTRL_IE);
    if (enabled)
      return true;
  }
  return false;
}

// Passes on changes of level, not every evaluation; delivered_ holds what the line was last told.
// The line is looked up until find_line gives a nonzero one, and a level that is already high is
// delivered then.
void CoreModel::update_line() {
  if (!line_ && find_line)
    line_ = find_line();
  if (!line_)
    return;
  bool now = level();
  if (now != delivered_) {
    delivered_ = now;
    hk::irq(line_).set_level(now, this);
  }
}

// The line is lowered before it is forgotten, as nothing could lower it afterwards. Clearing
// delivered_ lets a later update_line find a line again and raise it afresh.
void CoreModel::disconnect_line() {
  if (line_ && delivered_)
    hk::irq(line_).set_level(false, this);
  line_ = 0;
  delivered_ = false;
}

// Also wipes the RAM, so contents loaded earlier are lost. The status register reports the low 16
// bits of the size.
void CoreModel::set_edid_capacity(uint32_t bytes) {
  read_only(MHDMIRX_DDC_EDID_STA, bytes & 0xffff);
  edid_ram.assign(bytes, 0);
}

uint64_t CoreModel::read(uint64_t offset, unsigned bytes) {
  std::lock_guard g(lock_);
  uint64_t v = RegisterKit::read(offset, bytes);
  update_line();
  if (after_access)
    after_access('r', offset);
  return v;
}

void CoreModel::write(uint64_t offset, uint64_t value, unsigned bytes) {
  // This hook runs before the lock is taken and before the byte is stored, whereas after_access
  // runs with the lock held and the line up to date.
  if (offset == MHDMIRX_DDC_EDID_DATA && on_edid_data)
    on_edid_data();
  std::lock_guard g(lock_);
  RegisterKit::write(offset, value, bytes);
  update_line();
  if (after_access)
    after_access('w', offset);
}

// The EDID RAM takes one byte per data write, at the address register,
// which counts on.
void CoreModel::edid_data_write(uint32_t v) {
  uint32_t addr = reg(MHDMIRX_DDC_EDID_ADDR);
  // Bytes past the end are dropped but the address still advances: with 256 bytes, a write at 255
  // is stored and the next one, at 256, is not.
  if (addr < edid_ram.size())
    edid_ram[addr] = static_cast<uint8_t>(v);
  poke(MHDMIRX_DDC_EDID_ADDR, addr + 1);
}

// Each call uses up one busy read. The after-ready count is loaded once, at the first ready: with
// 2 busy reads and 3 after ready, the answers are no, no, yes, no, no, no, then yes from there on.
bool CoreModel::scdc_ready() {
  if (scdc_mode == Scdc::NeverReady)
    return false;
  if (scdc_busy_reads > 0) {
    scdc_busy_reads--;
    return false;
  }
  scdc_busy_reads = scdc_busy_after_ready;
  scdc_busy_after_ready = 0;
  return true;
}

// The port reads its ready bit with the offset and data of the last access.
uint32_t CoreModel::scdc_port_read() {
  return (scdc_ready() ? MHDMIRX_FRL_SCDC_RDY : 0) | scdc_word_;
}

// A write strobe stores the data byte at the offset (unless the byte is
// read-only), a read strobe fetches it; either completes an access.
void CoreModel::scdc_port_write(uint32_t v) {
  uint8_t addr = v & MHDMIRX_FRL_SCDC_ADDR_MASK;
  // Without a strobe the previous data byte stays in the word and just the offset changes.
  uint8_t data = scdc_word_ >> MHDMIRX_FRL_SCDC_DATA_SHIFT & 0xff;
  bool strobe = v & (MHDMIRX_FRL_SCDC_WR | MHDMIRX_FRL_SCDC_RD);
  if (v & MHDMIRX_FRL_SCDC_WR) {
    uint8_t byte = (v >> MHDMIRX_FRL_SCDC_DATA_SHIFT) & 0xff;
    // Logged even when the offset is read-only, so tests see the attempt.
    scdc_writes.emplace_back(addr, byte);
    if (!scdc_read_only.count(addr)) {
      uint8_t old = scdc[addr];
      scdc[addr] = byte;
      if (on_scdc_write)
        on_scdc_write(addr, old, byte);
    }
    // Read back after the hook, so the port shows a kept read-only value or whatever the hook
    // changed.
    data = scdc[addr];
  }
  if (v & MHDMIRX_FRL_SCDC_RD)
    data = scdc[addr];
  // The strobe that brings the count to zero still takes effect; it is the ready bit that never
  // comes. A count of 0 disables this.
  if (strobe && scdc_fail_after > 0 && --scdc_fail_after == 0)
    scdc_mode = Scdc::NeverReady;
  scdc_word_ = addr | static_cast<uint32_t>(data) << MHDMIRX_FRL_SCDC_DATA_SHIFT;
  if (strobe && on_strobe)
    on_strobe(*this);
}

void CoreModel::raise(uint32_t status_reg, uint32_t bits) {
  latch(status_reg, bits);
  update_line();
}

void CoreModel::set_level(uint32_t status_reg, uint32_t mask, uint32_t value) {
  poke(status_reg, (reg(status_reg) & ~mask) | (value & mask));
  update_line();
}

// A field row holds the byte offset, the unshifted mask and the shift. With mask 0xf and shift 4,
// a byte of 0x5a yields 5.
uint8_t CoreModel::scdc_field(unsigned field) const {
  const uint8_t* f = frlscdcfield[field];
  return (scdc[f[0]] >> f[2]) & f[1];
}

// Changes the byte directly, bypassing the port's write log, hooks and read-only check;
// neighbouring bits are kept.
void CoreModel::set_scdc_field(unsigned field, uint8_t value) {
  const uint8_t* f = frlscdcfield[field];
  scdc[f[0]] = static_cast<uint8_t>((scdc[f[0]] & ~(f[1] << f[2])) | ((value & f[1]) << f[2]));
}

// Paired vertical values share a register, index 0 in the low half: 562 and 563 pack to
// 0x02330232. Polarity and interlace are levels in bits 3 to 5, so no event is latched; a test
// must raise one itself.
void CoreModel::set_timing(const Timing& t) {
  poke(MHDMIRX_VTD_HTOTAL, t.htotal);
  poke(MHDMIRX_VTD_HACT, t.hact);
  poke(MHDMIRX_VTD_HSYNC, t.hsync);
  poke(MHDMIRX_VTD_HFP, t.hfp);
  poke(MHDMIRX_VTD_HBP, t.hbp);
  poke(MHDMIRX_VTD_VACT, t.vact);
  poke(MHDMIRX_VTD_VTOTAL, t.vtotal[0] | uint32_t(t.vtotal[1]) << 16);
  poke(MHDMIRX_VTD_VFP, t.vfp[0] | uint32_t(t.vfp[1]) << 16);
  poke(MHDMIRX_VTD_VSYNC, t.vsync[0] | uint32_t(t.vsync[1]) << 16);
  poke(MHDMIRX_VTD_VBP, t.vbp[0] | uint32_t(t.vbp[1]) << 16);
  set_level(MHDMIRX_VTD_STA, 0x38,
            (t.vsync_pos ? 0x8 : 0) | (t.hsync_pos ? 0x10 : 0) | (t.interlaced ? 0x20 : 0));
}

PhyModel::PhyModel(hk::TestPhy& p) : phy(p) {
  phy.ops.configure = [this](unsigned lane, union phy_configure_opts* opts) {
    return configure(lane, opts);
  };
}

int PhyModel::configure(unsigned lane, union phy_configure_opts* opts) {
  // Fails before touching anything, so no callback is registered and no clock returned. A negative
  // fail_lane matches no ordinary lane number.
  if (static_cast<int>(lane) == fail_lane)
    return fail_error;
  auto* o = reinterpret_cast<hdmiphy_opts*>(opts);
  if (o->register_cb && o->cb_kind < callbacks.size())
    callbacks[o->cb_kind] = {o->cb, o->cb_ctx};
  // The rate goes back to the caller in its own options structure.
  if (o->get_refclk)
    o->refclk = refclk_hz;
  return 0;
}

std::vector<hdmiphy_opts> PhyModel::records(unsigned lane) const {
  std::vector<hdmiphy_opts> out;
  for (const auto& bytes : phy.configure_records(lane)) {
    hdmiphy_opts o;
    EXPECT_EQ(bytes.size(), sizeof(o));
    // Copied out because the record is raw bytes, with the length capped at the structure's size.
    memcpy(&o, bytes.data(), std::min(bytes.size(), sizeof(o)));
    out.push_back(o);
  }
  return out;
}

void PhyModel::call(unsigned kind) {
  // at() throws for an unknown kind, and a kind with no callback registered fails the test instead
  // of jumping through null.
  Callback c = callbacks.at(kind);
  ASSERT_NE(c.cb, nullptr) << "no callback of kind " << kind;
  phy.from_provider([c] { c.cb(c.ctx); });
}

void PhyModel::call_from_irq(unsigned kind) {
  Callback c = callbacks.at(kind);
  ASSERT_NE(c.cb, nullptr) << "no callback of kind " << kind;
  phy.from_provider_irq([c] { c.cb(c.ctx); });
}

SourceModel::SourceModel(CoreModel& core, std::function<void()> irq)
    : core_(core), irq_(std::move(irq)) {}

void SourceModel::write_frl_rate(uint8_t rate, uint8_t ffe_levels) {
  // Rate in the low nibble, FFE levels in the high one: rate 6 with 3 levels gives 0x36. The byte
  // is stored before the event is raised, so a handler finds the new request.
  core_.scdc[0x31] = static_cast<uint8_t>((rate & 0xf) | (ffe_levels & 0xf) << 4);
  core_.raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_RATE_WR);
  log.push_back("rate " + std::to_string(rate) + " ffe " + std::to_string(ffe_levels));
  irq_();
}

// Lane order is low nibble first: 0x43 at 0x41 and 0x65 at 0x42 give 3, 4, 5, 6.
std::array<uint8_t, 4> SourceModel::ltp_requests() const {
  return {static_cast<uint8_t>(core_.scdc[0x41] & 0xf), static_cast<uint8_t>(core_.scdc[0x41] >> 4),
          static_cast<uint8_t>(core_.scdc[0x42] & 0xf), static_cast<uint8_t>(core_.scdc[0x42] >> 4)};
}

bool SourceModel::flt_update() const { return core_.scdc_field(MHDMIRX_SCDC_FLT_UPDATE); }
bool SourceModel::frl_start() const { return core_.scdc_field(MHDMIRX_SCDC_FRL_START); }

void SourceModel::clear_flt_update() {
  core_.set_scdc_field(MHDMIRX_SCDC_FLT_UPDATE, 0);
  core_.raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_FLT_UPDATE_CLR);
  irq_();
}

void SourceModel::report_patterns(uint8_t lock) {
  // The lane locks are set before the event that announces them, one bit per lane from bit 3.
  core_.set_level(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_LOCK_MASK, uint32_t(lock) << 3);
  core_.raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_PATTERN_EVT);
  irq_();
}

void SourceModel::lock_flags(uint8_t lock) {
  core_.set_scdc_field(MHDMIRX_SCDC_CH_LOCKED, lock);
  core_.raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_LOCK_EVT);
  irq_();
}

void SourceModel::link_active(bool active) {
  core_.set_level(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_ACTIVE, active ? MHDMIRX_FRL_STA_ACTIVE : 0);
  core_.raise(MHDMIRX_FRL_STA, MHDMIRX_FRL_STA_ACT_CHANGE);
  irq_();
}

// Returns the rate at which the link came up, or 0 on failure. Each round either answers a pending
// update or reports patterns, and rounds are not refunded after a rate change, so max_rounds
// bounds the whole training.
uint8_t SourceModel::train(uint8_t rate, uint8_t ffe_levels,
                           const std::function<uint8_t(uint8_t, int)>& lock_for,
                           const std::function<void()>& timer1, int max_rounds) {
  write_frl_rate(rate, ffe_levels);
  for (int round = 0; round < max_rounds; round++) {
    if (flt_update()) {
      // Read before the update flag is cleared, since clearing it calls the irq hook, where the
      // driver may post new requests.
      auto req = ltp_requests();
      std::string seen = "req";
      for (uint8_t r : req) seen += " " + std::to_string(r);
      log.push_back(seen);
      bool none = true, rate_change = false, ffe_change = false;
      for (uint8_t r : req) {
        none = none && r == 0;
        rate_change = rate_change || r == MHDMIRX_LTP_RATE_CHANGE;
        ffe_change = ffe_change || r == MHDMIRX_LTP_FFE_CHANGE;
      }
      // No request on any lane means training is done. The source flags all lanes locked, 0x7 for
      // three lanes or 0xf for four, and clears the update before checking for the start flag.
      if (none) {
        uint8_t all = mhdmi_frl_rate_lookup(rate).lanes == 3 ? 0x7 : 0xf;
        lock_flags(all);
        clear_flt_update();
        log.push_back(frl_start() ? "frl start" : "no frl start");
        if (!frl_start())
          return 0;
        link_active(true);
        return rate;
      }
      clear_flt_update();
      // A rate change on any lane outranks an FFE change. It steps down by one, say 3 to 2, and
      // gives up at 1; an FFE step is just logged.
      if (rate_change) {
        if (rate <= 1)
          return 0;
        write_frl_rate(--rate, ffe_levels);
      } else if (ffe_change) {
        log.push_back("ffe step");
      }
      continue;
    }
    uint8_t lock = lock_for(rate, round);
    log.push_back("patterns lock " + std::to_string(lock));
    report_patterns(lock);
    uint8_t all = mhdmi_frl_rate_lookup(rate).lanes == 3 ? 0x7 : 0xf;
    // The timeout is played when the driver left the report unanswered and some lane is still
    // unlocked; an update it posts is picked up next round.
    if (!flt_update() && lock != all && timer1) {
      log.push_back("lts3 timeout");
      timer1();
    }
  }
  return 0;
}

}  // namespace mhdmirx_test
