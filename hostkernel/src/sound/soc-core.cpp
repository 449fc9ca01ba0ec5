// ASoC core: component and DAI registration (sound/soc/soc-core.c), its
// device-managed form (sound/soc/soc-devres.c) and the binding of cards to
// the DAIs they name.
#include "soc_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "../internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/printk.h>
#include <linux/slab.h>
}

namespace {

struct SocState {
  std::recursive_mutex client_mutex;
  std::list<snd_soc_component*> components;  // component_list: newest first
  std::map<const snd_soc_component*, std::vector<snd_soc_dai*>> dais;
  std::vector<snd_soc_card*> unbind_cards;   // unbind_card_list
};

SocState& state() {
  static SocState s;
  return s;
}

// Registered at start-up, so every leak check sees the count.
const bool registered = [] {
  hk::register_live_counter("ASoC components", [] { return state().components.size(); });
  hk::on_reset([] {
    SocState& st = state();
    st.components.clear();
    st.dais.clear();
    st.unbind_cards.clear();
  });
  return true;
}();

// soc-core.c, fmt_single_name: the device's name; a "<driver>.<id>" name
// gives the id (and loses ".-1"); an I2C "bus-addr" name gives an id from
// both and becomes "<driver>.<bus>-<addr>".
char* fmt_single_name(struct device* dev, int* id) {
  const char* devname = dev_name(dev);
  if (!devname)
    return nullptr;
  if (!dev->driver || !dev->driver->name) {
    hk::kernel_fault("ASoC registration of a device without a driver");
    return nullptr;
  }
  char* name = devm_kstrdup(dev, devname, GFP_KERNEL);
  if (!name)
    return nullptr;

  const char* drv = dev->driver->name;
  char* found = strstr(name, drv);
  int id1, id2;
  if (found) {
    if (sscanf(&found[strlen(drv)], ".%d", id) == 1) {
      if (*id == -1)
        found[strlen(drv)] = '\0';
    }
  } else if (sscanf(name, "%x-%x", &id1, &id2) == 2) {
    *id = ((id1 & 0xffff) << 16) + id2;
    devm_kfree(dev, name);
    name = devm_kasprintf(dev, GFP_KERNEL, "%s.%s", drv, devname);
  } else {
    *id = 0;
  }
  return name;
}

// soc-core.c, fmt_multiple_name.
char* fmt_multiple_name(struct device* dev, struct snd_soc_dai_driver* dai_drv) {
  if (!dai_drv->name) {
    dev_err(dev, "ASoC: error - multiple DAI %s registered with no name\n", dev_name(dev));
    return nullptr;
  }
  return devm_kstrdup(dev, dai_drv->name, GFP_KERNEL);
}

// soc-core.c, snd_soc_register_dai.
snd_soc_dai* register_dai(snd_soc_component* component, snd_soc_dai_driver* dai_drv,
                          bool legacy_dai_naming) {
  struct device* dev = component->dev;
  auto* dai = static_cast<snd_soc_dai*>(devm_kzalloc(dev, sizeof(snd_soc_dai), GFP_KERNEL));
  if (!dai)
    return nullptr;

  if (legacy_dai_naming && (dai_drv->id == 0 || !dai_drv->name)) {
    dai->name = fmt_single_name(dev, &dai->id);
  } else {
    dai->name = fmt_multiple_name(dev, dai_drv);
    dai->id = dai_drv->id ? static_cast<int>(dai_drv->id) : component->num_dai;
  }
  if (!dai->name)
    return nullptr;

  dai->component = component;
  dai->dev = dev;
  dai->driver = dai_drv;
  state().dais[component].push_back(dai);
  component->num_dai++;
  return dai;
}

// soc-core.c, snd_soc_unregister_dais.
void unregister_dais(snd_soc_component* component) {
  state().dais.erase(component);
}

// soc-core.c, snd_soc_register_dais: all or none.
int register_dais(snd_soc_component* component, snd_soc_dai_driver* dai_drv, size_t count) {
  for (size_t i = 0; i < count; i++) {
    bool legacy = count == 1 && !component->driver->non_legacy_dai_naming;
    if (!register_dai(component, dai_drv + i, legacy)) {
      unregister_dais(component);
      return -ENOMEM;
    }
  }
  return 0;
}

// soc-core.c, convert_endianness_formats: each format's other endianness.
void convert_endianness_formats(snd_soc_pcm_stream* stream) {
  static const u64 pairs[] = {
      SNDRV_PCM_FMTBIT_S16_LE | SNDRV_PCM_FMTBIT_S16_BE,
      SNDRV_PCM_FMTBIT_U16_LE | SNDRV_PCM_FMTBIT_U16_BE,
      SNDRV_PCM_FMTBIT_S24_LE | SNDRV_PCM_FMTBIT_S24_BE,
      SNDRV_PCM_FMTBIT_U24_LE | SNDRV_PCM_FMTBIT_U24_BE,
      SNDRV_PCM_FMTBIT_S32_LE | SNDRV_PCM_FMTBIT_S32_BE,
      SNDRV_PCM_FMTBIT_U32_LE | SNDRV_PCM_FMTBIT_U32_BE,
      SNDRV_PCM_FMTBIT_S24_3LE | SNDRV_PCM_FMTBIT_S24_3BE,
      SNDRV_PCM_FMTBIT_U24_3LE | SNDRV_PCM_FMTBIT_U24_3BE,
      SNDRV_PCM_FMTBIT_S20_3LE | SNDRV_PCM_FMTBIT_S20_3BE,
      SNDRV_PCM_FMTBIT_U20_3LE | SNDRV_PCM_FMTBIT_U20_3BE,
      SNDRV_PCM_FMTBIT_S18_3LE | SNDRV_PCM_FMTBIT_S18_3BE,
      SNDRV_PCM_FMTBIT_U18_3LE | SNDRV_PCM_FMTBIT_U18_3BE,
      SNDRV_PCM_FMTBIT_FLOAT_LE | SNDRV_PCM_FMTBIT_FLOAT_BE,
      SNDRV_PCM_FMTBIT_FLOAT64_LE | SNDRV_PCM_FMTBIT_FLOAT64_BE,
      SNDRV_PCM_FMTBIT_IEC958_SUBFRAME_LE | SNDRV_PCM_FMTBIT_IEC958_SUBFRAME_BE,
  };
  for (u64 p : pairs)
    if (stream->formats & p)
      stream->formats |= p;
}

// soc-core.c, snd_soc_is_matching_component (by name; the layer's cards
// name components rather than device-tree nodes).
bool matching_component(const std::string& name, const snd_soc_component* component) {
  return name.empty() || name == component->name;
}

// soc-core.c, soc_cleanup_card_resources as far as a card of one link goes:
// snd_card_disconnect_sync waits until every open file is closed, which
// closes the substreams (soc_pcm_close).
void cleanup_card(snd_soc_card* card) {
  for (int s = 0; s < 2; s++)
    if (card->open[s])
      hk::soc::pcm_close(card, s);
  if (card->dai)
    card->dai->component->card = nullptr;
  card->dai = nullptr;
}

// soc-core.c, snd_soc_unbind_card.
void unbind_card(snd_soc_card* card, bool unregister) {
  SocState& st = state();
  if (card->instantiated) {
    card->instantiated = false;
    cleanup_card(card);
    if (!unregister) {
      card->waiting = true;
      st.unbind_cards.insert(st.unbind_cards.begin(), card);
    }
  } else if (unregister && card->waiting) {
    card->waiting = false;
    st.unbind_cards.erase(std::remove(st.unbind_cards.begin(), st.unbind_cards.end(), card),
                          st.unbind_cards.end());
  }
}

// soc-core.c, snd_soc_bind_card for one link: its DAI must be registered
// (snd_soc_add_pcm_runtime). Its snd_card_register makes the card's PCM
// open-able from user space before the bind returns, so a card bound again
// inside snd_soc_add_component (snd_soc_try_rebind_card) can be opened
// before the registering driver goes on: the bound hook runs there.
int bind_card(snd_soc_card* card) {
  snd_soc_dai* dai = hk::soc::find_dai(card->dai_name, card->component_name);
  if (!dai) {
    hk::log_message(nullptr, LOGLEVEL_INFO,
                    hk::format("ASoC: CODEC DAI %s not registered\n", card->dai_name.c_str()));
    return -EPROBE_DEFER;
  }
  card->dai = dai;
  dai->component->card = card;
  card->instantiated = true;
  if (card->bound_hook)
    card->bound_hook();
  return 0;
}

// soc-core.c, snd_soc_try_rebind_card.
void try_rebind_cards() {
  SocState& st = state();
  for (auto it = st.unbind_cards.begin(); it != st.unbind_cards.end();) {
    snd_soc_card* card = *it;
    if (!bind_card(card)) {
      card->waiting = false;
      it = st.unbind_cards.erase(it);
    } else {
      ++it;
    }
  }
}

// soc-core.c, snd_soc_del_component_unlocked.
void del_component(snd_soc_component* component) {
  unregister_dais(component);
  if (component->card)
    unbind_card(component->card, false);
  state().components.remove(component);
}

// soc-core.c, snd_soc_lookup_component_nolocked.
snd_soc_component* lookup_component(struct device* dev, const char* driver_name) {
  for (snd_soc_component* c : state().components) {
    if (dev != c->dev)
      continue;
    if (!driver_name || driver_name == c->driver->name ||
        (c->driver->name && strcmp(c->driver->name, driver_name) == 0))
      return c;
  }
  return nullptr;
}

// soc-core.c, snd_soc_component_initialize.
int component_initialize(snd_soc_component* component,
                         const snd_soc_component_driver* driver, struct device* dev) {
  component->name = fmt_single_name(dev, &component->id);
  if (!component->name) {
    dev_err(dev, "ASoC: Failed to allocate name\n");
    return -ENOMEM;
  }
  component->dev = dev;
  component->driver = driver;
  return 0;
}

// soc-core.c, snd_soc_add_component (no regmap: the layer has none).
int add_component(snd_soc_component* component, snd_soc_dai_driver* dai_drv, int num_dai) {
  SocState& st = state();
  int ret;
  {
    std::lock_guard g(st.client_mutex);
    if (component->driver->endianness) {
      for (int i = 0; i < num_dai; i++) {
        convert_endianness_formats(&dai_drv[i].playback);
        convert_endianness_formats(&dai_drv[i].capture);
      }
    }
    ret = register_dais(component, dai_drv, static_cast<size_t>(num_dai));
    if (ret < 0) {
      dev_err(component->dev, "ASoC: Failed to register DAIs: %d\n", ret);
      del_component(component);
    } else {
      st.components.push_front(component);
    }
  }
  if (ret == 0) {
    std::lock_guard g(st.client_mutex);
    try_rebind_cards();
  }
  return ret;
}

}  // namespace

namespace hk::soc {

std::vector<snd_soc_component*> components() {
  std::lock_guard g(state().client_mutex);
  return {state().components.begin(), state().components.end()};
}

std::vector<snd_soc_dai*> dais(const snd_soc_component* component) {
  std::lock_guard g(state().client_mutex);
  auto it = state().dais.find(component);
  return it == state().dais.end() ? std::vector<snd_soc_dai*>{} : it->second;
}

// soc-core.c, snd_soc_find_dai: a DAI matches by its own name or by its
// driver's name.
snd_soc_dai* find_dai(const std::string& dai_name, const std::string& component_name) {
  std::lock_guard g(state().client_mutex);
  for (snd_soc_component* c : state().components) {
    if (!matching_component(component_name, c))
      continue;
    for (snd_soc_dai* dai : state().dais[c]) {
      if (!dai_name.empty() && dai_name != dai->name &&
          (!dai->driver->name || dai_name != dai->driver->name))
        continue;
      return dai;
    }
  }
  return nullptr;
}

// soc-core.c, snd_soc_register_card: a card whose DAI is missing is not
// registered (its driver's probe would defer).
int register_card(snd_soc_card* card) {
  hk::check_may_sleep("snd_soc_register_card");
  std::lock_guard g(state().client_mutex);
  if (card->registered) {
    hk::kernel_fault("snd_soc_register_card of a registered card");
    return -EBUSY;
  }
  int ret = bind_card(card);
  if (ret == 0)
    card->registered = true;
  return ret;
}

// soc-core.c, snd_soc_unregister_card.
void unregister_card(snd_soc_card* card) {
  hk::check_may_sleep("snd_soc_unregister_card");
  std::lock_guard g(state().client_mutex);
  if (!card->registered)
    return;
  unbind_card(card, true);
  card->registered = false;
}

}  // namespace hk::soc

extern "C" {

// soc-core.c, snd_soc_register_component: the component record is
// device-managed memory, as are the DAIs and their names.
int snd_soc_register_component(struct device* dev,
                               const struct snd_soc_component_driver* component_driver,
                               struct snd_soc_dai_driver* dai_drv, int num_dai) {
  hk::check_may_sleep("snd_soc_register_component");
  auto* component =
      static_cast<snd_soc_component*>(devm_kzalloc(dev, sizeof(snd_soc_component), GFP_KERNEL));
  if (!component)
    return -ENOMEM;
  int ret = component_initialize(component, component_driver, dev);
  if (ret < 0)
    return ret;
  return add_component(component, dai_drv, num_dai);
}

// soc-devres.c, devm_snd_soc_register_component: the release record is
// allocated first (devres_alloc) and added once the registration succeeded.
int devm_snd_soc_register_component(struct device* dev,
                                    const struct snd_soc_component_driver* component_driver,
                                    struct snd_soc_dai_driver* dai_drv, int num_dai) {
  if (hk_fault("alloc"))
    return -ENOMEM;
  int ret = snd_soc_register_component(dev, component_driver, dai_drv, num_dai);
  if (ret == 0)
    hk::devres_add(
        dev, "devm_snd_soc_register_component",
        [dev, component_driver] { snd_soc_unregister_component_by_driver(dev, component_driver); },
        component_driver);
  return ret;
}

// soc-core.c, snd_soc_unregister_component_by_driver.
void snd_soc_unregister_component_by_driver(
    struct device* dev, const struct snd_soc_component_driver* component_driver) {
  if (!component_driver)
    return;
  hk::check_may_sleep("snd_soc_unregister_component_by_driver");
  std::lock_guard g(state().client_mutex);
  if (snd_soc_component* c = lookup_component(dev, component_driver->name))
    del_component(c);
}

// soc-core.c, snd_soc_unregister_component: every component of the device.
void snd_soc_unregister_component(struct device* dev) {
  hk::check_may_sleep("snd_soc_unregister_component");
  std::lock_guard g(state().client_mutex);
  while (snd_soc_component* c = lookup_component(dev, nullptr))
    del_component(c);
}

// soc-core.c, snd_soc_lookup_component.
struct snd_soc_component* snd_soc_lookup_component(struct device* dev, const char* driver_name) {
  std::lock_guard g(state().client_mutex);
  return lookup_component(dev, driver_name);
}

}  // extern "C"
