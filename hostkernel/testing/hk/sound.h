// The ALSA SoC side as a test sees it: the components and DAIs registered,
// and a sound card that binds to a DAI by name and opens and closes its
// substreams as the board's sound card would (ASoC's soc_pcm_open and
// soc_pcm_close), with the ASoC dummy DAI as the link's CPU side.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <sound/soc.h>
}

struct snd_soc_card;

namespace hk {

struct SocDai {
  std::string name;         // the DAI's name (the device's, for a lone DAI)
  std::string driver_name;  // its driver's name
  int id;
  snd_soc_dai* dai;
};

struct SocComponent {
  std::string name;
  int id;
  const device* dev;
  std::vector<SocDai> dais;
  snd_soc_component* component;
};

// Registered components, newest first (the core's list order).
std::vector<SocComponent> soc_components();
// The DAI a card naming `dai_name` (within `component` when not empty)
// would bind, or nullptr.
snd_soc_dai* find_soc_dai(const std::string& dai_name, const std::string& component = {});

class SocCard {
 public:
  explicit SocCard(std::string dai_name, std::string component = {});
  ~SocCard();  // closes what is open and unregisters
  SocCard(const SocCard&) = delete;
  SocCard& operator=(const SocCard&) = delete;

  // snd_soc_register_card: 0, or -EPROBE_DEFER while the DAI is missing.
  int register_card();
  void unregister_card();
  // Bound to its DAI (after register_card, and again after its component
  // went away and came back).
  bool bound() const;
  // Runs `fn` in the thread that binds the card, right after each bind
  // (snd_soc_register_card, or the component registration that binds it
  // again): where user space could open it first.
  void on_bound(std::function<void()> fn);
  snd_soc_dai* dai() const;

  // soc_pcm_open / soc_pcm_close of the substream of one direction.
  int open(int stream = SNDRV_PCM_STREAM_CAPTURE);
  void close(int stream = SNDRV_PCM_STREAM_CAPTURE);
  bool is_open(int stream = SNDRV_PCM_STREAM_CAPTURE) const;
  snd_pcm_substream* substream(int stream = SNDRV_PCM_STREAM_CAPTURE);

 private:
  std::unique_ptr<snd_soc_card> card_;
};

}  // namespace hk
