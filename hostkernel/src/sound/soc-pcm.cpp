// ASoC PCM open and close of a card's substream (sound/soc/soc-pcm.c,
// soc_pcm_open, soc_pcm_clean), for a link of the card's DAI behind the
// dummy CPU DAI.
#include "soc_internal.h"

#include <cstdio>

#include "../internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/pm_runtime.h>
#include <linux/printk.h>
}

namespace {

const char kDummyDai[] = "snd-soc-dummy-dai";

// soc-pcm.c, soc_pcm_clean: a close (rollback 0) deactivates the runtime
// and shuts every DAI down; the rollback of a failed open shuts down only
// the DAIs whose startup succeeded.
//
// Then snd_soc_pcm_component_pm_runtime_put(): the components whose device
// was runtime-resumed for the substream give their reference back
// (pm_runtime_put_autosuspend(), which without autosuspend asks for an
// asynchronous suspend: here the asynchronous idle request, the layer's one
// asynchronous form).
void pcm_clean(snd_soc_card* card, int stream, int rollback) {
  snd_pcm_substream* sub = &card->substream[stream];
  if (!rollback)
    snd_soc_dai_action(card->dai, stream, -1);
  snd_soc_dai_shutdown(card->dai, sub, rollback);
  if (card->pm_held[stream]) {
    card->pm_held[stream] = false;
    pm_runtime_put(card->dai->component->dev);
  }
}

// soc-component.c snd_soc_pcm_component_pm_runtime_get(): every component
// of the link has its device runtime-resumed before anything is opened;
// -EACCES (runtime PM disabled) is no failure; a failure drops the
// reference without an idle check and is logged by soc_component_ret().
// The dummy CPU DAI's component is the platform device "snd-soc-dummy"
// without runtime PM (-EACCES): only the DAI's component is resumed here.
int component_pm_get(snd_soc_card* card, int stream) {
  struct snd_soc_component* component = card->dai->component;
  int ret = pm_runtime_get_sync(component->dev);
  if (ret < 0 && ret != -EACCES) {
    pm_runtime_put_noidle(component->dev);
    if (ret != -EPROBE_DEFER && ret != -ENOTSUPP)
      dev_err(component->dev, "ASoC: error at %s on %s: %d\n",
              "snd_soc_pcm_component_pm_runtime_get", component->name, ret);
    return ret;
  }
  card->pm_held[stream] = true;
  return 0;
}

void pcm_error(const char* what, const char* codec_dai) {
  hk::log_message(nullptr, LOGLEVEL_ERR,
                  hk::format("ASoC: %s <-> %s No matching %s\n", codec_dai, kDummyDai, what));
}

}  // namespace

namespace hk::soc {

// soc-pcm.c, soc_pcm_open. A direction the DAI has no stream for has no
// substream in the card's PCM (soc_new_pcm), so opening it fails as ALSA
// does for a missing substream.
int pcm_open(snd_soc_card* card, int stream) {
  hk::check_may_sleep("soc_pcm_open");
  if (stream != SNDRV_PCM_STREAM_PLAYBACK && stream != SNDRV_PCM_STREAM_CAPTURE)
    return -EINVAL;
  if (!card->instantiated || !snd_soc_dai_stream_valid(card->dai, stream))
    return -ENODEV;
  if (card->open[stream])
    return -EBUSY;

  snd_pcm_substream* sub = &card->substream[stream];
  *sub = {};
  sub->stream = stream;
  sub->private_data = card;
  snprintf(sub->name, sizeof(sub->name), "subdevice #0");

  snd_soc_dai* dai = card->dai;
  int ret = component_pm_get(card, stream);
  if (ret < 0) {
    pcm_clean(card, stream, 1);
    return ret;
  }
  ret = snd_soc_dai_startup(dai, sub);
  if (ret < 0) {
    pcm_clean(card, stream, 1);
    return ret;
  }

  // soc_pcm_init_runtime_hw: what both DAIs take; the dummy takes all.
  const snd_soc_pcm_stream* s = snd_soc_dai_get_pcm_stream(dai, stream);
  const char* what = nullptr;
  if (!s->rates)
    what = "rates";
  else if (!s->formats)
    what = "formats";
  else if (!s->channels_min || !s->channels_max || s->channels_min > s->channels_max)
    what = "channels";
  if (what) {
    pcm_error(what, dai->name);
    pcm_clean(card, stream, 1);
    return -EINVAL;
  }

  snd_soc_dai_action(dai, stream, 1);
  card->open[stream] = true;
  return 0;
}

// soc-pcm.c, soc_pcm_close.
void pcm_close(snd_soc_card* card, int stream) {
  hk::check_may_sleep("soc_pcm_close");
  if (stream < 0 || stream > 1 || !card->open[stream]) {
    hk::kernel_fault("close of a substream that is not open");
    return;
  }
  pcm_clean(card, stream, 0);
  card->open[stream] = false;
}

}  // namespace hk::soc
