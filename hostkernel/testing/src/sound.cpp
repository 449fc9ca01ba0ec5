// The test side of the ALSA SoC core (hk/sound.h), on its internals.
#include "hk/sound.h"

#include "sound/soc_internal.h"

namespace hk {

// Shows a test the SoC core's registered components and lets it act as a sound card.
// soc_components() copies the names and ids and keeps the raw pointers beside them. A SocCard owns
// one snd_soc_card that names a DAI and its component, and forwards registration and stream calls
// to the core with it.
std::vector<SocComponent> soc_components() {
  std::vector<SocComponent> out;
  for (snd_soc_component* c : soc::components()) {
    SocComponent sc{c->name, c->id, c->dev, {}, c};
    for (snd_soc_dai* d : soc::dais(c))
      sc.dais.push_back({d->name, d->driver->name ? d->driver->name : "", d->id, d});
    out.push_back(std::move(sc));
  }
  return out;
}

snd_soc_dai* find_soc_dai(const std::string& dai_name, const std::string& component) {
  return soc::find_dai(dai_name, component);
}

// Only fills in the names; the core does not hear of the card until register_card().
SocCard::SocCard(std::string dai_name, std::string component)
    : card_(std::make_unique<snd_soc_card>()) {
  card_->name = "hk-card";
  card_->dai_name = std::move(dai_name);
  card_->component_name = std::move(component);
}

SocCard::~SocCard() {
  // Streams still open are closed before the card is unregistered, so a test may end without
  // closing them.
  for (int s = 0; s < 2; s++)
    if (card_->open[s])
      soc::pcm_close(card_.get(), s);
  soc::unregister_card(card_.get());
}

int SocCard::register_card() { return soc::register_card(card_.get()); }
void SocCard::unregister_card() { soc::unregister_card(card_.get()); }
bool SocCard::bound() const { return card_->instantiated; }
void SocCard::on_bound(std::function<void()> fn) { card_->bound_hook = std::move(fn); }
snd_soc_dai* SocCard::dai() const { return card_->dai; }
int SocCard::open(int stream) { return soc::pcm_open(card_.get(), stream); }
void SocCard::close(int stream) { soc::pcm_close(card_.get(), stream); }
// An index other than 0 or 1 gives false without touching the array.
bool SocCard::is_open(int stream) const {
  return stream >= 0 && stream < 2 && card_->open[stream];
}
snd_pcm_substream* SocCard::substream(int stream) { return &card_->substream[stream]; }

}  // namespace hk
