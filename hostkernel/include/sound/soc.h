/*
 * ALSA SoC core: component and DAI registration (sound/soc/soc-core.c,
 * soc-devres.c). Sound cards come from the test side (hk/sound.h), which
 * opens and closes substreams as the core's PCM does (soc-pcm.c).
 */
#ifndef _HK_SOUND_SOC_H
#define _HK_SOUND_SOC_H

#include <linux/types.h>
#include <sound/pcm.h>
#include <sound/soc-component.h>
#include <sound/soc-dai.h>

struct device;

int snd_soc_register_component(struct device *dev,
			const struct snd_soc_component_driver *component_driver,
			struct snd_soc_dai_driver *dai_drv, int num_dai);
int devm_snd_soc_register_component(struct device *dev,
			const struct snd_soc_component_driver *component_driver,
			struct snd_soc_dai_driver *dai_drv, int num_dai);
void snd_soc_unregister_component(struct device *dev);
void snd_soc_unregister_component_by_driver(struct device *dev,
			const struct snd_soc_component_driver *component_driver);
struct snd_soc_component *snd_soc_lookup_component(struct device *dev,
						   const char *driver_name);

#endif
