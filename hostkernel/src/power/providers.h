// What the power providers (regulator.cpp, gpio.cpp, clk.cpp) share with
// each other and with the test side's power view (testing/src/power.cpp).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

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

// The records one provider kind hands its consumers (a clock, a GPIO line,
// a supply), each with the consumer's device `dev` and the name `id` it
// asked by, under one lock and counted in the leak check as `what`.
template <typename T>
class Consumers {
 public:
  explicit Consumers(const char* what) {
    register_live_counter(what, [this] {
      std::lock_guard<std::mutex> guard(lock_);
      return list_.size();
    });
  }
  void add(T* c) {
    std::lock_guard<std::mutex> guard(lock_);
    list_.push_back(c);
  }
  void remove(T* c) {
    std::lock_guard<std::mutex> guard(lock_);
    list_.erase(std::remove(list_.begin(), list_.end(), c), list_.end());
  }
  // f(record) of dev's record named id, under the lock; `none` without one.
  template <typename R, typename F>
  R with(const struct device* dev, const std::string& id, R none, F f) {
    std::lock_guard<std::mutex> guard(lock_);
    for (T* c : list_)
      if (c->dev == dev && c->id == id) return f(*c);
    return none;
  }
  // Whether any record satisfies pred, under the lock.
  template <typename P>
  bool any(P pred) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(list_.begin(), list_.end(), [&](T* c) { return pred(*c); });
  }
  int held(const struct device* dev) {
    std::lock_guard<std::mutex> guard(lock_);
    return (int)std::count_if(list_.begin(), list_.end(), [dev](T* c) { return c->dev == dev; });
  }

 private:
  std::mutex lock_;
  std::vector<T*> list_;
};

}  // namespace hk::power

namespace hk {
// Appends a provider's change to the test side's event list, stamped with
// the virtual time (implemented in testing/src/power.cpp).
void note_power(power::Event event, const struct device* dev, const std::string& name,
                int value = 0);
}  // namespace hk
