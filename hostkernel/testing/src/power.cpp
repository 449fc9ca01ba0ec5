// The power providers from the test's side: one event list across
// regulators, GPIO lines and clocks, and their present state.
#include <hk/power.h>
#include <hk/timeline.h>
#include <hk/time.h>

#include <mutex>

#include "internal.h"
#include "power/providers.h"

extern "C" {
#include <linux/device.h>
#include <linux/ktime.h>
}

namespace {

// Records supply, GPIO and clock events in one list and answers questions about what a device
// holds now. A provider's event enters through note_power(), is mapped to the public kind, and
// record_power_event() adds the name and time before it goes to both the timeline and the list.
// gpio_history() reads that list back, while the present-state queries at the end ask the
// providers and do not depend on it. Changes to the list are made under the lock, and a reset
// empties it.
std::mutex lock;
std::vector<hk::PowerEvent> events;

// A null device and a device without a name both give an empty string, so no null pointer reaches
// std::string.
std::string name_of(const struct device* dev) {
  return dev ? dev_name(dev) ? dev_name(dev) : "" : "";
}

// The event list starts empty for every test.
const bool reset_registered = [] {
  hk::on_reset([] {
    std::lock_guard<std::mutex> guard(lock);
    events.clear();
  });
  return true;
}();

hk::PowerEvent::Kind kind_of(hk::power::Event e) {
  using K = hk::PowerEvent::Kind;
  switch (e) {
    case hk::power::Event::SupplyOn: return K::SupplyOn;
    case hk::power::Event::SupplyOff: return K::SupplyOff;
    case hk::power::Event::Gpio: return K::Gpio;
    case hk::power::Event::ClockPrepare: return K::ClockPrepare;
    case hk::power::Event::ClockEnable: return K::ClockEnable;
    case hk::power::Event::ClockDisable: return K::ClockDisable;
    case hk::power::Event::ClockUnprepare: return K::ClockUnprepare;
  }
  // Reached only for a value outside the enumeration, which is then filed as a GPIO event.
  return K::Gpio;
}

}  // namespace

namespace hk {

// Returns the live list, not a copy: later events show up in it, and a clear or reset empties it
// under the caller. Copy it to keep a snapshot.
const std::vector<PowerEvent>& power_events() { return events; }

void clear_power_events() {
  std::lock_guard<std::mutex> guard(lock);
  events.clear();
}

void record_power_event(PowerEvent::Kind kind, const struct device* dev,
                        const std::string& name, int value) {
  PowerEvent e{kind, name_of(dev), name, value, ktime_get()};
  // Done before the lock is taken, so this lock and the timeline's own are not held together. It
  // also has to come before the move of e below.
  timeline().add(Event::Kind::Power, e, "power " + power_text(e));
  std::lock_guard<std::mutex> guard(lock);
  events.push_back(std::move(e));
}

// Gives "vdd on" for a supply, "reset=1" for a GPIO line, and "clk bus enable" or, for a clock
// without a name, "clk enable". The timeline stores this text after "power ", and is_power()
// compares it whole, so a change in wording changes what tests match.
std::string power_text(const PowerEvent& e) {
  using K = PowerEvent::Kind;
  switch (e.kind) {
    case K::SupplyOn: return e.name + " on";
    case K::SupplyOff: return e.name + " off";
    case K::Gpio: return e.name + "=" + std::to_string(e.value);
    case K::ClockPrepare: return "clk " + (e.name.empty() ? "" : e.name + " ") + "prepare";
    case K::ClockEnable: return "clk " + (e.name.empty() ? "" : e.name + " ") + "enable";
    case K::ClockDisable: return "clk " + (e.name.empty() ? "" : e.name + " ") + "disable";
    case K::ClockUnprepare: return "clk " + (e.name.empty() ? "" : e.name + " ") + "unprepare";
  }
  return "?";
}

void note_power(power::Event event, const struct device* dev, const std::string& name,
                int value) {
  record_power_event(kind_of(event), dev, name, value);
}

// Both names must match exactly. A line set to 1 and then to 0 gives {1, 0}, in the order recorded
// since the last clear.
std::vector<int> gpio_history(const std::string& device,
                              const std::string& con_id) {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int> values;
  for (const auto& e : events)
    if (e.kind == PowerEvent::Kind::Gpio && e.device == device && e.name == con_id)
      values.push_back(e.value);
  return values;
}

bool supply_enabled(const struct device* dev, const std::string& id) {
  return power::supply_enabled(dev, id);
}

int gpio_value(const struct device* dev, const std::string& con_id) {
  return power::gpio_value(dev, con_id);
}

bool clock_enabled(const struct device* dev, const std::string& id) {
  return power::clock_enabled(dev, id);
}

// Sums three separate counts, so 0 means the device holds no regulator, GPIO or clock, provided
// none of the counts is negative.
int power_resources_held(const struct device* dev) {
  return power::regulators_held(dev) + power::gpios_held(dev) + power::clocks_held(dev);
}

}  // namespace hk
