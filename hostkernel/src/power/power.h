// What the power providers (regulator.cpp, gpio.cpp, clk.cpp) share with
// each other and with the test side's power view (testing/src/power.cpp).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct device;

namespace hk::power {

// A change a provider saw, for the test side's event list.
enum class Event {
  SupplyOn,
  SupplyOff,
  Gpio,
  ClockPrepare,
  ClockEnable,
  ClockDisable,
  ClockUnprepare,
};

// Present state, per provider; false or -1 when the device holds no such
// resource.
bool supply_enabled(const struct device* dev, const std::string& id);
int gpio_value(const struct device* dev, const std::string& con_id);
bool clock_enabled(const struct device* dev, const std::string& id);
int regulators_held(const struct device* dev);
int gpios_held(const struct device* dev);
int clocks_held(const struct device* dev);

template <typename T>
void forget(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace hk::power

namespace hk {
// Appends a provider's change to the test side's event list, stamped with
// the virtual time (implemented in testing/src/power.cpp).
void note_power(power::Event event, const struct device* dev, const std::string& name,
                int value = 0);
}  // namespace hk
