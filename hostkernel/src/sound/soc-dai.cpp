// ASoC DAI operations as the core calls them (sound/soc/soc-dai.c).
#include "soc_internal.h"

#include "../internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/printk.h>
}

extern "C" {

// soc-dai.c, snd_soc_dai_startup: runs the DAI's startup and marks the
// substream when it succeeded; an error other than -EPROBE_DEFER and
// -ENOTSUPP is logged (_soc_dai_ret).
int snd_soc_dai_startup(struct snd_soc_dai* dai, struct snd_pcm_substream* substream) {
  int ret = 0;

  if (dai->driver->ops && dai->driver->ops->startup)
    ret = dai->driver->ops->startup(substream, dai);
  if (ret == 0)
    dai->mark_startup = substream;
  if (ret < 0 && ret != -EPROBE_DEFER && ret != -ENOTSUPP)
    dev_err(dai->dev, "ASoC: error at %s on %s: %d\n", "snd_soc_dai_startup", dai->name, ret);
  return ret;
}

// soc-dai.c, snd_soc_dai_shutdown: on a rollback (a failed open) only a DAI
// whose startup succeeded for this substream is shut down.
void snd_soc_dai_shutdown(struct snd_soc_dai* dai, struct snd_pcm_substream* substream,
                          int rollback) {
  if (rollback && dai->mark_startup != substream)
    return;
  if (dai->driver->ops && dai->driver->ops->shutdown)
    dai->driver->ops->shutdown(substream, dai);
  dai->mark_startup = nullptr;
}

// soc-dai.c, snd_soc_dai_stream_valid: a stream with any channels exists.
bool snd_soc_dai_stream_valid(struct snd_soc_dai* dai, int stream) {
  return snd_soc_dai_get_pcm_stream(dai, stream)->channels_min != 0;
}

// soc-dai.c, snd_soc_dai_action.
void snd_soc_dai_action(struct snd_soc_dai* dai, int stream, int action) {
  dai->stream_active[stream] += action;
  dai->component->active += action;
}

// soc-dai.c, snd_soc_dai_active: open substreams of both directions.
int snd_soc_dai_active(struct snd_soc_dai* dai) {
  return static_cast<int>(dai->stream_active[SNDRV_PCM_STREAM_PLAYBACK] +
                          dai->stream_active[SNDRV_PCM_STREAM_CAPTURE]);
}

}  // extern "C"
