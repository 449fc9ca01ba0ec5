// The DisplayPort receiver under test: a model of the receiver core, its
// EDID memory, a PHY provider with four lanes, the clocks and the shared
// interrupt line. What the receiver did is read from the one timeline of
// kernel events, which orders the core's register accesses with the PHY
// calls, handler runs, log lines and sleeps.
#pragma once

#include <gmock/gmock.h>
#include <hk/hk.h>
#include <hk/phy.h>
#include <hk/power.h>
#include <hk/regkit.h>
#include <hk/sound.h>
#include <hk/timeline.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <linux/interrupt.h>
#include <linux/phy/phy.h>
#include <linux/platform_device.h>
#include <media/v4l2-subdev.h>

#include "mdprxss.h"
}

namespace dprx_test {

constexpr uint64_t kDpBase = 0xa0040000;
constexpr uint64_t kEdidBase = 0xa0050000;
constexpr char kDevice[] = "a0040000.dp-rx";

using K = hk::Event::Kind;

// A register access as trace() shows it: "w 014 00010000", "r 040 00000004".
std::string reg_event(char op, uint64_t offset, uint32_t value);

// The receiver core, declared on the register kit. Registers are plain
// memory except:
// - 0x040, the interrupt status: bits the core latches (raise()), which a
//   read returns and clears;
// - the core's interrupt output, a level from 0x040 and the mask 0x014:
//   high while a latched bit is not masked (connect_line());
// - 0x304, the audio info packet: each read takes the next queued word;
// - any access while the AXI clock is off fails the test.
class CoreModel : public hk::RegisterKit {
 public:
  CoreModel();
  uint64_t read(uint64_t offset, unsigned bytes) override;
  void write(uint64_t offset, uint64_t value, unsigned bytes) override;

  // A source event: the core latches status bits.
  void raise(uint32_t bits) { latch(MDPRXSS_INTR_STATUS, bits); }
  void queue_packet(const std::array<uint32_t, 8>& words);

  std::function<bool()> clocked;
  int unclocked_accesses = 0;
};

// Device-tree source of a board with the receiver; `props` replaces the
// receiver's configuration properties (link rate, lanes, mode, bpc, audio,
// phys), `extra` adds nodes.
std::string board_dts(const std::string& props, const std::string& extra = "");
// The properties of example.dts.
extern const char kExampleProps[];

// A stream's link and main stream attributes as the core reports them.
struct Stream {
  uint32_t mvid = 11, nvid = 40, link_rate = 20, lanes = 4;
  uint32_t width = 1920, height = 1080, htotal = 2200, vtotal = 1125;
  uint32_t misc0 = 0x22;
};

class DprxTest : public hk::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the tree (example.dtb when `dts` is empty), puts the PHY
  // provider behind /phy (registered unless told otherwise) and the module
  // in, and creates the devices; returns the probe's result.
  int bring_up(const std::string& dts = "", bool phy_registered = true);
  // Unbinds the receiver (remove) and drops the devices.
  void take_down();

  platform_device* pdev() const;
  device* dev() const;
  mdprxss_state* state() const;
  v4l2_subdev* sd() const;

  // Raises the interrupt line and lets the hard handlers and the threads
  // they wake run until nothing more can run without time passing (a
  // thread asleep in a PHY operation, see phy_configure_ms, stays asleep).
  // Returns what the receiver's hard handler returned.
  irqreturn_t interrupt();
  // Lets deferred work run for this much virtual time.
  void run_for_ms(uint64_t ms);
  // The receiver's interrupt line (as the probe requested it).
  int irq_line() const { return irq_; }
  // Raises the line with whatever handlers it has (also after removal).
  void raise_line();

  // Describes a stream through interrupt bit 6.
  void set_stream(const Stream& s);
  irqreturn_t describe_stream(const Stream& s);
  // A Y'CbCr 4:2:2 stream whose size and frame rate come out as given (a
  // multiple of 5): a 1000 x 1000 total at a pixel clock of `fps` MHz.
  static Stream keyed(uint32_t width, uint32_t height, uint32_t fps);

  // The one timeline (hk::timeline()) since it was last cleared, one short
  // line for each event of these kinds:
  // - Mmio: the core's register accesses, "w 014 00010000", "r 040
  //   00000004" (the EDID memory's are left out);
  // - Phy: the PHY calls as they return, "phy configure 2 2700" (lane and
  //   link rate), "phy reset 0", "phy init 1" (the lanes of the provider
  //   behind /phy; another PHY by its name, "none" for an empty slot);
  // - Irq: handler runs as they return, "hard -> 2", "thread -> 1" (those
  //   of another device's handler with its name first);
  // - Log: "log <3> invalid link rate" (without the line feed);
  // - Sleep: "sleep 1000-1000".
  std::vector<std::string> trace(std::initializer_list<K> kinds = {K::Mmio, K::Phy}) const;
  // The core's register writes on the timeline.
  std::vector<std::string> writes() const;

  // What the sub-device answers: a signal (g_input_status gives 0, the
  // described stream is valid), and the active format with get_fmt's
  // result in `ret`.
  bool locked() const;
  v4l2_mbus_framefmt active_format(int* ret = nullptr) const;
  // The codes enum_mbus_code offers, in order.
  std::vector<uint32_t> mbus_codes() const;
  // Whether a capture opened now starts at once (an audio info packet has
  // been seen): a card of its own opens the receiver's capture and closes
  // it again. Without a packet the start-up waits and fails, as it must.
  bool capture_starts();
  // The state's streaming bit: bookkeeping that nothing outside shows.
  bool streaming() const;

  // The PHY provider's configure sleeps this long (as a PHY waiting for
  // its PLL would): the interrupt thread is then asleep mid-training.
  unsigned phy_configure_ms = 0;

  CoreModel* core_ = nullptr;
  int irq_ = 0;
  std::unique_ptr<hk::DeviceTree> tree_;
  std::unique_ptr<hk::TestPhy> phy_;
  // The names of phy_'s lanes, which trace() shows by number (kept after
  // the provider went, for what it did before).
  std::vector<std::string> lane_names_;
  std::unique_ptr<hk::Module> module_;
};

}  // namespace dprx_test
