// The ASoC core's state, shared by the kernel side (soc-core.cpp,
// soc-pcm.cpp) and the test side (testing/src/sound.cpp). Not for drivers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <sound/soc.h>
}

// The machine driver's card: one DAI link whose codec DAI is found by name
// (snd_soc_find_dai: the DAI's own name or its driver's name, optionally
// within the component of this name); the CPU side is the ASoC dummy DAI,
// which takes every rate, format and channel count.
struct snd_soc_card {
  std::string name;
  std::string dai_name;
  std::string component_name;  // empty: any component
  bool registered = false;
  bool instantiated = false;   // bound to its DAI
  bool waiting = false;        // on the unbind list, rebound by a new component
  struct snd_soc_dai* dai = nullptr;
  struct snd_pcm_substream substream[2] = {};
  bool open[2] = {false, false};
  // Runs in the binding thread once the card is bound (the test's stand-in
  // for user space opening the card the moment it appears).
  std::function<void()> bound_hook;
  bool pm_held[2] = {false, false};  // the component's runtime PM reference
};

namespace hk {

namespace soc {

// Registered components, in the core's list order (newest first), and a
// component's DAIs in registration order.
std::vector<snd_soc_component*> components();
std::vector<snd_soc_dai*> dais(const snd_soc_component* component);
// snd_soc_find_dai for a link naming `dai_name` (and `component_name`).
snd_soc_dai* find_dai(const std::string& dai_name, const std::string& component_name);

// snd_soc_register_card / snd_soc_unregister_card for the card above: binding
// fails with -EPROBE_DEFER while its DAI is missing; a card unbound because
// its component went away is bound again when a component is added.
int register_card(snd_soc_card* card);
void unregister_card(snd_soc_card* card);

// soc_pcm_open / soc_pcm_close of the card's substream in one direction.
int pcm_open(snd_soc_card* card, int stream);
void pcm_close(snd_soc_card* card, int stream);

}  // namespace soc
}  // namespace hk
