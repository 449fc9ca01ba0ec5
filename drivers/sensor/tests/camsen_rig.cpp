/*
 * Turns a Board into a device tree, puts the sensor model on its I2C bus and loads the module, so
 * that registering the bus probes the sensor. The helpers that reach the device go through the bus
 * client, so they need a successful bring_up() first. Tests then act through control and stream
 * calls and compare what the bus, the model and the timeline recorded. The clear functions start a
 * new recording without changing driver state.
 */
#include <cstdio>
#include <sstream>

#include "camsen_rig.h"

namespace camsen_test {

std::string board_dts(const Board& b) {
  std::ostringstream s;
  s << "/dts-v1/;\n/ {\n"
       "\txclk: xclk {\n\t\tcompatible = \"fixed-clock\";\n"
       "\t\t#clock-cells = <0>;\n"
    << "\t\tclock-frequency = <" << b.clock_hz << ">;\n\t};\n"
       "\tgpio: gpio {\n\t\tgpio-controller;\n\t\t#gpio-cells = <2>;\n\t};\n"
       "\tvana0: vana0 { compatible = \"regulator-fixed\"; };\n"
       "\tvana1: vana1 { compatible = \"regulator-fixed\"; };\n"
       "\tvdig: vdig { compatible = \"regulator-fixed\"; };\n"
       "\tvddl: vddl { compatible = \"regulator-fixed\"; };\n"
       "\ti2c0: i2c {\n\t\t#address-cells = <1>;\n\t\t#size-cells = <0>;\n"
       "\t\tsensor@1a {\n\t\t\tcompatible = \"sony,camsen\";\n"
       "\t\t\treg = <0x1a>;\n";
  // Leaving the clock out removes only the sensor's reference; the xclk node stays in the tree.
  if (b.clock) s << "\t\t\tclocks = <&xclk>;\n";
  s << "\t\t\tVANA0-supply = <&vana0>;\n\t\t\tVANA1-supply = <&vana1>;\n"
       "\t\t\tVDIG-supply = <&vdig>;\n\t\t\tVDDL-supply = <&vddl>;\n";
  if (b.gpios)
    s << "\t\t\tnreset-gpios = <&gpio 4 0>;\n"
         "\t\t\tdischarge-gpios = <&gpio 5 0>;\n";
  // Without an endpoint the lane and link-frequency settings have no effect, since both properties
  // live inside it.
  if (b.endpoint) {
    s << "\t\t\tport {\n\t\t\t\tendpoint {\n";
    if (!b.data_lanes.empty())
      s << "\t\t\t\t\tdata-lanes = <" << b.data_lanes << ">;\n";
    // Link frequencies are 64-bit values, hence the /bits/ 64 prefix in front of the list.
    if (!b.link_frequencies.empty())
      s << "\t\t\t\t\tlink-frequencies = /bits/ 64 <" << b.link_frequencies
        << ">;\n";
    s << "\t\t\t\t};\n\t\t\t};\n";
  }
  s << "\t\t};\n\t};\n};\n";
  return s.str();
}

// Identity, tree and planned fault must be in place before the bus is added, because that step
// probes the sensor. Failures before probing are returned as they occur.
int CamsenTest::bring_up(const Board& board) {
  model_.set_id(board.model, board.mono);
  model_.set_serial(board.serial);
  tree_ = hk::DeviceTree::from_source(board_dts(board));
  if (!tree_) {
    ADD_FAILURE() << hk::last_dtc_error();
    return -EINVAL;
  }
  bus_ = std::make_unique<hk::I2cBus>(tree_->find("/i2c"));
  bus_->attach(kAddr, model_);
  if (bus_setup_fault_) bus_->inject(*bus_setup_fault_);
  int ret = hk::load_module("camsen");
  if (ret) return ret;
  loaded_ = true;
  ret = bus_->add();
  if (ret) return ret;
  // Checked before dev(), which takes an address inside the client.
  if (!client()) return -ENODEV;
  return hk::probe_result(dev());
}

// Undoes bring_up() in reverse: the device goes while its module is still loaded, and the tree
// outlives the bus built from it. The guards allow a second call or a partial bring-up.
void CamsenTest::tear_down() {
  if (bus_) bus_->remove();
  bus_.reset();
  if (loaded_) hk::unload_module("camsen");
  loaded_ = false;
  tree_.reset();
}

void CamsenTest::SetUp() {
  hk::KernelTest::SetUp();
  clear_power();
}

void CamsenTest::TearDown() {
  tear_down();
  // Runs work still queued after the removal before the base class is torn down.
  hk::run_pending();
  hk::KernelTest::TearDown();
}

std::vector<std::vector<uint8_t>> CamsenTest::write_messages() const {
  std::vector<std::vector<uint8_t>> out;
  // Register writes only: the address phase of a read is not one.
  for (const auto& t : bus_->transfers()) {
    bool has_read = false;
    for (const auto& m : t.msgs) has_read |= m.read;
    // A transfer that recorded fewer messages than requested was cut short or refused, so it does
    // not count as a write.
    if (has_read || t.requested > static_cast<int>(t.msgs.size())) continue;
    for (const auto& m : t.msgs) out.push_back(m.data);
  }
  return out;
}

void CamsenTest::clear_traffic() {
  bus_->clear_transfers();
  model_.clear_log();
}

// Clock events use a fixed "clk" prefix instead of the event's name; supplies and GPIO lines use
// theirs.
static std::string event_text(const hk::PowerEvent& e) {
  using K = hk::PowerEvent::Kind;
  switch (e.kind) {
    case K::SupplyOn: return e.name + " on";
    case K::SupplyOff: return e.name + " off";
    case K::Gpio: return e.name + "=" + std::to_string(e.value);
    case K::ClockPrepare: return "clk prepare";
    case K::ClockEnable: return "clk enable";
    case K::ClockDisable: return "clk disable";
    case K::ClockUnprepare: return "clk unprepare";
  }
  return "?";
}

std::vector<std::string> CamsenTest::power_script() const {
  std::vector<std::string> out;
  for (const auto& e : hk::timeline().events()) {
    if (e.kind == hk::Event::Kind::Power)
      out.push_back(event_text(std::get<hk::PowerEvent>(e.what)));
    else if (e.kind == hk::Event::Kind::Sleep)
      out.push_back(e.text);
  }
  return out;
}

// The timeline feeds power_script(), while some tests read the sleep list directly, so both are
// emptied together.
void CamsenTest::clear_power() {
  hk::clear_power_events();
  hk::clock().clear_sleeps();
  hk::timeline().clear();
}

int CamsenTest::set_ctrl(uint32_t id, int32_t value) {
  struct v4l2_control c = {id, value};
  return v4l2_s_ctrl(nullptr, sd()->ctrl_handler, &c);
}

// The output is written even when the call fails, so check the return value before using it.
int CamsenTest::get_ctrl(uint32_t id, int32_t* value) {
  struct v4l2_control c = {id, 0};
  int ret = v4l2_g_ctrl(sd()->ctrl_handler, &c);
  *value = c.value;
  return ret;
}

int CamsenTest::stream(bool on) { return v4l2_subdev_call(sd(), video, s_stream, on); }

}  // namespace camsen_test
