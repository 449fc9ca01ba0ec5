/*
 * ASoC components: a device's audio part, with its DAIs. The driver record
 * declares only what the layer acts on (the name, the endianness fix-up of
 * the DAI formats and the DAI naming rule); the component record is the
 * core's.
 */
#ifndef _HK_SOUND_SOC_COMPONENT_H
#define _HK_SOUND_SOC_COMPONENT_H

#include <linux/types.h>

struct device;
struct snd_soc_card;

struct snd_soc_component_driver {
	const char *name;
	/* Codec DAIs carry both endiannesses of each format. */
	unsigned int endianness:1;
	/* A single DAI keeps its own name instead of the device's. */
	unsigned int non_legacy_dai_naming:1;
};

struct snd_soc_component {
	const char *name;
	int id;
	struct device *dev;
	struct snd_soc_card *card;	/* the card bound to it, if any */
	unsigned int active;		/* open substreams over its DAIs */
	int num_dai;
	const struct snd_soc_component_driver *driver;
};

static inline unsigned int
snd_soc_component_active(struct snd_soc_component *component)
{
	return component->active;
}

#endif
