// A camera board for the tests: a device tree with the sensor on an I2C
// bus, its clock, supplies and GPIO lines, the sensor model at 0x1a, and
// the camsen module loaded.
#pragma once

#include <gmock/gmock.h>
#include <hk/hk.h>
#include <hk/i2c.h>
#include <hk/pm.h>
#include <hk/power.h>
#include <hk/events.h>
#include <hk/v4l2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camsen_model.h"

extern "C" {
#include <linux/errno.h>
#include <linux/pm_runtime.h>
#include <media/v4l2-ctrls.h>

#include "camsen.h"
}

namespace camsen_test {

struct Board {
  std::string data_lanes = "1 2 3 4";        // empty: no data-lanes
  std::string link_frequencies = "594000000"; // empty: no property
  uint32_t clock_hz = 37125000;
  bool clock = true;
  bool endpoint = true;
  bool gpios = true;
  bool mono = true;
  uint16_t model = CAMSEN_CHIP_ID;
  std::array<uint8_t, 6> serial = {0xff, 0xff, 0xff, 0x12, 0x34, 0x56};
};

std::string board_dts(const Board& board);

class CamsenTest : public hk::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the board, loads the module and registers the bus (which
  // probes the sensor). Returns the probe result.
  int bring_up(const Board& board = Board());
  // Unregisters the bus (removing the sensor) and unloads the module.
  void tear_down();

  struct i2c_client* client() { return bus_->client(kAddr); }
  struct device* dev() { return &client()->dev; }
  struct v4l2_subdev* sd() {
    return static_cast<struct v4l2_subdev*>(i2c_get_clientdata(client()));
  }
  struct camsen* sensor() { return to_camsen(sd()); }

  // Bytes of every completed register write, in order, since the last
  // clear.
  std::vector<std::vector<uint8_t>> write_messages() const;
  // (address, value) of every register byte the sensor stored.
  const std::vector<std::pair<uint16_t, uint8_t>>& stored() const {
    return model_.writes();
  }
  void clear_traffic();

  // The power events and sleeps since the last clear, merged in order as
  // "VDIG on", "VDIG off", "nreset=1", "xclk prepare", "sleep 1000-2000"...
  std::vector<std::string> power_script() const;
  void clear_power();

  // Result of a control write through the device node path.
  int set_ctrl(uint32_t id, int32_t value);
  int get_ctrl(uint32_t id, int32_t* value);

  int stream(bool on);

  // A bus fault planned before the sensor is probed.
  std::optional<hk::I2cFault> bus_setup_fault_;
  CamsenModel model_;
  std::unique_ptr<hk::DeviceTree> tree_;
  std::unique_ptr<hk::I2cBus> bus_;
  bool loaded_ = false;
};

}  // namespace camsen_test
