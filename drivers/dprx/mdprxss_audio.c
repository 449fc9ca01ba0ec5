// SPDX-License-Identifier: GPL-2.0
/*
 * Morlek DisplayPort receiver subsystem: the audio capture interface, an
 * ALSA SoC component with one capture DAI. The sound card that uses it and
 * the audio data path are outside this module.
 */
#include <linux/device.h>
#include <linux/delay.h>
#include <linux/jiffies.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <sound/pcm.h>
#include <sound/soc.h>

#include "mdprxss.h"
#include "mdprxss_io.h"
#include "mdprxss_regs.h"

#define MDPRXSS_AUDIO_RESET_MS	50
/* 125 ticks at the board kernel's 250 Hz. */
#define MDPRXSS_AUDIO_WAIT_MS	500

/*
 * Once the interrupt is being stopped the mask stays all ones: a capture
 * closed by remove must not unmask the packet interrupt of a freed line.
 */
static void mdprxss_audio_mask(struct mdprxss_state *state, bool mask)
{
	unsigned long flags;

	spin_lock_irqsave(&state->lock, flags);
	if (!state->stopping && mask)
		mdprxss_set(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_AUDIO_INFO);
	else if (!state->stopping)
		mdprxss_clr(state, MDPRXSS_INTR_MASK, MDPRXSS_INTR_AUDIO_INFO);
	spin_unlock_irqrestore(&state->lock, flags);
}

/* Audio path off, audio-info-packet interrupt unmasked again. */
static void mdprxss_audio_stop(struct mdprxss_state *state)
{
	mdprxss_clr(state, MDPRXSS_AUDIO_CTRL, MDPRXSS_AUDIO_PATH_ON);
	mdprxss_audio_mask(state, false);
}

static int mrlk_rx_pcm_startup(struct snd_pcm_substream *substream,
			       struct snd_soc_dai *dai)
{
	struct mdprxss_state *state = dev_get_drvdata(dai->dev);
	struct mdprxss_audio *adata = state->adata;
	long ret;

	mdprxss_clr(state, MDPRXSS_AUDIO_CTRL, MDPRXSS_AUDIO_PATH_ON);
	mdprxss_set(state, MDPRXSS_AUDIO_CTRL, MDPRXSS_AUDIO_PATH_ON);
	msleep(MDPRXSS_AUDIO_RESET_MS);

	/* From here on the handler leaves audio_detected alone. */
	mdprxss_audio_mask(state, true);

	if (!READ_ONCE(adata->audio_detected)) {
		ret = wait_event_interruptible_timeout(adata->audio_update_q,
						       READ_ONCE(adata->audio_detected),
						       msecs_to_jiffies(MDPRXSS_AUDIO_WAIT_MS));
		if (ret <= 0 && !READ_ONCE(adata->audio_detected)) {
			dev_err(state->dev, "No audio detected in input stream\n");
			/*
			 * ASoC shuts down only a DAI whose startup succeeded:
			 * undo ours here, or the packet interrupt would stay
			 * masked and no later capture could see audio.
			 */
			mdprxss_audio_stop(state);
			return -EIO;
		}
	}

	dev_info(state->dev, "Detected audio, starting capture\n");
	return 0;
}

static void mrlk_rx_pcm_shutdown(struct snd_pcm_substream *substream,
				 struct snd_soc_dai *dai)
{
	struct mdprxss_state *state = dev_get_drvdata(dai->dev);

	mdprxss_audio_stop(state);
}

static const struct snd_soc_dai_ops mrlk_rx_dai_ops = {
	.startup = mrlk_rx_pcm_startup,
	.shutdown = mrlk_rx_pcm_shutdown,
};

static struct snd_soc_dai_driver mrlk_rx_audio_dai = {
	.name = "mrlk_dp_rx",
	.capture = {
		.stream_name = "Capture",
		.channels_min = 2,
		.channels_max = 8,
		.rates = SNDRV_PCM_RATE_32000 | SNDRV_PCM_RATE_44100 |
			 SNDRV_PCM_RATE_48000 | SNDRV_PCM_RATE_88200 |
			 SNDRV_PCM_RATE_96000 | SNDRV_PCM_RATE_176400 |
			 SNDRV_PCM_RATE_192000,
		.formats = SNDRV_PCM_FMTBIT_S16_LE | SNDRV_PCM_FMTBIT_S24_LE,
	},
	.ops = &mrlk_rx_dai_ops,
};

static const struct snd_soc_component_driver mrlk_rx_dummy_codec_driver = {
};

int mdprxss_audio_register(struct mdprxss_state *state)
{
	return snd_soc_register_component(state->dev,
					  &mrlk_rx_dummy_codec_driver,
					  &mrlk_rx_audio_dai, 1);
}

void mdprxss_audio_unregister(struct mdprxss_state *state)
{
	snd_soc_unregister_component(state->dev);
}
