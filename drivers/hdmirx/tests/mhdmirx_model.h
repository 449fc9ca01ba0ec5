// Test models of the HDMI 2.1 receiver's surroundings: the receiver core's
// register window (set/clear control registers, write-1-to-acknowledge
// status bits, the EDID RAM, the SCDC register file behind the FRL access
// port, the timing detector), the HDMI PHY driver behind the PHY
// framework, and an HDMI 2.1 source that trains an FRL link.
#pragma once

#include <hk/hk.h>
#include <hk/phy.h>
#include <hk/regkit.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "mhdmirx_regs.h"
#include "mhdmirx.h"
}

namespace mhdmirx_test {

// The receiver core's window on hk::RegisterKit: each block's control
// register with its set and clear aliases, the PIO outputs driven through
// their set and clear registers, write-1-to-acknowledge status registers
// (their level bits left alone), the input levels and the EDID word count
// read-only, the packet data register a FIFO. What the model adds is the core's behaviour: the pending
// flags, the interrupt line, the EDID RAM behind its data register, the
// SCDC register file behind the access port.
//
// The core drives its interrupt line as a level: high while any block has
// an unacknowledged event with the block's interrupt enabled (control bit 1;
// the timer block has one enable per timer, in the bits of its expiry
// events). Bit 0 of a block's status reads as its pending flag: set while
// any event of the block is unacknowledged (the input-event register for
// PIO), or while the test set it itself (it stands for a cause the model
// does not describe and drives no level; the DDC, audio and link-status
// blocks have no other event, so theirs is their event).
class CoreModel : public hk::RegisterKit {
 public:
  CoreModel();

  // Whole accesses under the model's lock, the line updated after each.
  uint64_t read(uint64_t offset, unsigned bytes) override;
  void write(uint64_t offset, uint64_t value, unsigned bytes) override;

  // Status bits that are events (acknowledged by writing them back); the
  // others are levels that only the model changes.
  void raise(uint32_t status_reg, uint32_t bits);
  void set_level(uint32_t status_reg, uint32_t mask, uint32_t value);
  uint32_t control(uint32_t block_base) const { return reg(block_base + MHDMIRX_CTRL); }

  // The line's level as the core drives it now.
  bool level() const;
  // The interrupt line the level goes to: its Linux number, found when the
  // receiver is bound (0: none yet). Every access and every raise passes the
  // level on when it changed.
  std::function<unsigned()> find_line;
  void disconnect_line();
  // Called for every register access the driver makes ('r' or 'w', offset),
  // after the access: a test places a device event between two accesses.
  std::function<void(char, uint64_t)> after_access;

  // PIO outputs (driven by output-set/-clear).
  uint32_t pio_out() const { return reg(MHDMIRX_PIO_OUT_SET); }
  void set_pio_out(uint32_t v) { poke(MHDMIRX_PIO_OUT_SET, v); }

  // EDID RAM: capacity in bytes (the word-count register), contents.
  void set_edid_capacity(uint32_t bytes);
  std::vector<uint8_t> edid_ram;
  // Runs before every EDID data write, in the writing thread, outside the
  // model's lock (so it may wait for another thread's accesses).
  std::function<void()> on_edid_data;

  // SCDC register file behind the access register.
  enum class Scdc { Ready, NeverReady };
  Scdc scdc_mode = Scdc::Ready;
  // The next reads of the access register that report "not ready" before
  // it is ready again (a slow DDC side).
  int scdc_busy_reads = 0;
  // Becomes scdc_busy_reads at the next read that reports ready.
  int scdc_busy_after_ready = 0;
  // After this many more completed accesses (strobes), the port stops
  // becoming ready (-1: never).
  int scdc_fail_after = -1;
  // Called after every completed access (strobe).
  std::function<void(CoreModel&)> on_strobe;
  std::array<uint8_t, 256> scdc{};
  std::set<uint8_t> scdc_read_only;  // writes to these offsets are dropped
  // Called for every SCDC byte the sink writes: offset, old, new.
  std::function<void(uint8_t, uint8_t, uint8_t)> on_scdc_write;
  std::vector<std::pair<uint8_t, uint8_t>> scdc_writes;  // (offset, byte)

  uint8_t scdc_field(unsigned field) const;
  void set_scdc_field(unsigned field, uint8_t value);

  // The timing detector's registers.
  struct Timing {
    uint16_t htotal, hact, hsync, hfp, hbp;
    uint16_t vact;
    uint16_t vtotal[2], vfp[2], vsync[2], vbp[2];
    bool interlaced, vsync_pos, hsync_pos;
  };
  void set_timing(const Timing& t);

 private:
  bool scdc_ready();
  uint32_t scdc_port_read();
  void scdc_port_write(uint32_t v);
  void edid_data_write(uint32_t v);
  uint32_t block_events(uint32_t base) const;
  void update_line();
  uint32_t scdc_word_ = 0;  // offset and data of the last access
  // Accesses from several threads (an ioctl beside the probe) are whole.
  std::recursive_mutex lock_;
  unsigned line_ = 0;
  bool delivered_ = false;
};

// The HDMI PHY driver: decodes each option record, answers reference-clock
// requests, keeps the callbacks it is asked to register and calls them in
// its own context.
class PhyModel {
 public:
  explicit PhyModel(hk::TestPhy& phy);

  hk::TestPhy& phy;
  uint64_t refclk_hz = 297000000;
  // A lane whose configure fails, and with what.
  int fail_lane = -1;
  int fail_error = -EIO;

  // Registered callbacks by kind (0 rx-init, 1 rx-ready).
  struct Callback {
    void (*cb)(void*) = nullptr;
    void* ctx = nullptr;
  };
  std::array<Callback, 2> callbacks;

  // Every record each lane took, decoded.
  std::vector<hdmiphy_opts> records(unsigned lane) const;

  // The PHY calls a registered callback, as its driver would: from its
  // own process context, or from its interrupt handler.
  void call(unsigned kind);
  void call_from_irq(unsigned kind);

 private:
  int configure(unsigned lane, union phy_configure_opts* opts);
};

// The source's side of FRL training, over the SCDC register file and the
// core's FRL events. `irq` runs the receiver's FRL event handling as the
// interrupt thread will.
class SourceModel {
 public:
  SourceModel(CoreModel& core, std::function<void()> irq);

  void write_frl_rate(uint8_t rate, uint8_t ffe_levels = 0);
  std::array<uint8_t, 4> ltp_requests() const;
  bool flt_update() const;
  bool frl_start() const;
  void clear_flt_update();
  // The core saw the requested patterns with these lanes locked.
  void report_patterns(uint8_t lock);
  // The sink's lock flags (SCDC Ch_Locked) changed.
  void lock_flags(uint8_t lock);
  void link_active(bool active);

  // A whole training from `rate` down. While FLT_Update is up, the source
  // reads the requests and clears it, then answers: a lower rate for
  // rate-change requests, an FFE step for FFE requests. Otherwise it sends
  // the patterns, and the core locks lanes `lock_for(rate, round)`; when
  // not all lock and the sink publishes nothing, the LTS3 wait passes
  // (`timer1`, the sink's timer 1 expiry). When the sink asks for no
  // pattern: lock flags, FLT_Update cleared, FRL_Start expected, link
  // active. Returns the rate trained at (0: gave up).
  uint8_t train(uint8_t rate, uint8_t ffe_levels,
                const std::function<uint8_t(uint8_t rate, int round)>& lock_for,
                const std::function<void()>& timer1, int max_rounds = 40);
  std::vector<std::string> log;  // what the source saw and did

 private:
  CoreModel& core_;
  std::function<void()> irq_;
};

}  // namespace mhdmirx_test
