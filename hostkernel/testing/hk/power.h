// Test side of the power providers: regulators, GPIO lines and clocks.
// Every change they see is appended, in order and stamped with the virtual
// clock, to one event list, so a test can check a power sequence across
// providers (and to hk::timeline(), to place it among sleeps and register
// accesses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct device;

namespace hk {

struct PowerEvent {
  enum class Kind {
    SupplyOn,        // regulator_enable of a consumer
    SupplyOff,       // regulator_disable of a consumer
    Gpio,            // a line took `value` (logical; requests included)
    ClockPrepare,
    ClockEnable,
    ClockDisable,
    ClockUnprepare,
  };
  Kind kind;
  std::string device;  // consumer device name
  std::string name;    // supply id, GPIO connection id, clock id ("" unnamed)
  int value = 0;       // GPIO value
  int64_t time_ns = 0;
  bool operator==(const PowerEvent&) const = default;
};

// "vdd on", "vdd off", "reset=1", "clk enable" (a named clock: "clk xclk
// enable"): the event as one line (also its text on hk::timeline()).
std::string power_text(const PowerEvent& e);

const std::vector<PowerEvent>& power_events();
void clear_power_events();

// Logical values a device's GPIO line took, oldest first (from the list).
std::vector<int> gpio_history(const std::string& device,
                              const std::string& con_id);

// Present state; false or -1 when the device holds no such resource.
bool supply_enabled(const struct device* dev, const std::string& id);
int gpio_value(const struct device* dev, const std::string& con_id);
bool clock_enabled(const struct device* dev, const std::string& id);
// Resources a device still holds (regulators, GPIOs, clocks).
int power_resources_held(const struct device* dev);

// Appends to the list; used by the providers.
void record_power_event(PowerEvent::Kind kind, const struct device* dev,
                        const std::string& name, int value = 0);

}  // namespace hk
