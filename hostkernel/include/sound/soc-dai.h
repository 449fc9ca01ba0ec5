/*
 * ASoC digital audio interfaces: what a component driver describes (a DAI
 * driver with its streams and operations) and the DAI the core makes of it
 * at registration (sound/soc/soc-core.c, snd_soc_register_dai). Only the
 * operations the layer calls are declared: startup and shutdown.
 */
#ifndef _HK_SOUND_SOC_DAI_H
#define _HK_SOUND_SOC_DAI_H

#include <linux/types.h>
#include <sound/pcm.h>

struct device;
struct snd_soc_dai;
struct snd_soc_component;

/* One direction of a DAI: what it carries. */
struct snd_soc_pcm_stream {
	const char *stream_name;
	u64 formats;			/* SNDRV_PCM_FMTBIT_* */
	unsigned int rates;		/* SNDRV_PCM_RATE_* */
	unsigned int rate_min;
	unsigned int rate_max;
	unsigned int channels_min;
	unsigned int channels_max;
	unsigned int sig_bits;
};

struct snd_soc_dai_ops {
	/* A substream is opened (soc_pcm_open): 0 or a negative errno. */
	int (*startup)(struct snd_pcm_substream *substream,
		       struct snd_soc_dai *dai);
	/* It is closed, or an open failed after this DAI's startup. */
	void (*shutdown)(struct snd_pcm_substream *substream,
			 struct snd_soc_dai *dai);
};

struct snd_soc_dai_driver {
	const char *name;
	unsigned int id;
	const struct snd_soc_dai_ops *ops;
	struct snd_soc_pcm_stream capture;
	struct snd_soc_pcm_stream playback;
};

struct snd_soc_dai {
	const char *name;
	int id;
	struct device *dev;
	struct snd_soc_dai_driver *driver;
	/* Open substreams per direction (snd_soc_dai_action). */
	unsigned int stream_active[2];
	/* The substream whose startup succeeded, until its shutdown. */
	struct snd_pcm_substream *mark_startup;
	struct snd_soc_component *component;
};

static inline struct snd_soc_pcm_stream *
snd_soc_dai_get_pcm_stream(const struct snd_soc_dai *dai, int stream)
{
	return stream == SNDRV_PCM_STREAM_PLAYBACK ?
		&dai->driver->playback : &dai->driver->capture;
}

int snd_soc_dai_startup(struct snd_soc_dai *dai,
			struct snd_pcm_substream *substream);
void snd_soc_dai_shutdown(struct snd_soc_dai *dai,
			  struct snd_pcm_substream *substream, int rollback);
bool snd_soc_dai_stream_valid(struct snd_soc_dai *dai, int stream);
void snd_soc_dai_action(struct snd_soc_dai *dai, int stream, int action);
int snd_soc_dai_active(struct snd_soc_dai *dai);

#endif
