// SPDX-License-Identifier: GPL-2.0
/*
 * Sony CAMSEN image sensor: stream start and stop.
 *
 * The common settings, the mode list and the readout window are written
 * (and read back) only when they are not already in the sensor; power-off
 * and format or crop changes mark them stale.
 */
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/pm_runtime.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-subdev.h>

#include "camsen.h"

// Splits a value over consecutive addresses, least significant byte first, the reverse of the
// order camsen_write_reg uses. For a vtotal of 2214 (0x08A6) and 3 bytes the entries hold 0xA6,
// 0x08, 0x00. The caller provides room for that many entries.
static void camsen_put_le(struct camsen_reg *regs, u16 address, u32 value,
			  unsigned int bytes)
{
	unsigned int i;

	for (i = 0; i < bytes; i++) {
		regs[i].address = address + i;
		regs[i].val = (value >> (8 * i)) & 0xff;
	}
}

// Fills slots 0 to 15: one mode byte, six 2-byte fields and the 3-byte vtotal. The caller writes
// its whole array, so the array must have exactly these 16 entries or unset ones would reach the
// sensor.
static void camsen_build_window_regs(const struct camsen *sensor,
				     struct camsen_reg *regs)
{
	const struct camsen_mode *mode = sensor->mode;
	const struct v4l2_rect *crop = &sensor->crop;
	// The window counts as full only when it matches the current mode's size, so 1236 x 1032 at
	// the origin is full in the binning mode and a crop in the full-frame mode.
	bool full = crop->left == 0 && crop->top == 0 &&
		    crop->width == mode->width && crop->height == mode->height;
	// The total follows the crop height: a crop of 8 lines in the four-lane full-frame mode gives
	// 150 + 8 = 158.
	u32 vtotal = mode->vtotal_parts[0] + mode->vtotal_parts[1] +
		     mode->vtotal_parts[2] + mode->vtotal_parts[3] +
		     crop->height;

	regs[0].address = CAMSEN_REG_WINDOW_MODE;
	regs[0].val = full ? 0x00 : 0x03;
	camsen_put_le(&regs[1], CAMSEN_REG_CROP_LEFT, crop->left, 2);
	camsen_put_le(&regs[3], CAMSEN_REG_CROP_TOP, crop->top, 2);
	camsen_put_le(&regs[5], CAMSEN_REG_CROP_WIDTH, crop->width, 2);
	camsen_put_le(&regs[7], CAMSEN_REG_CROP_HEIGHT, crop->height, 2);
	camsen_put_le(&regs[9], CAMSEN_REG_CROP_WIDTH2, crop->width, 2);
	camsen_put_le(&regs[11], CAMSEN_REG_CROP_WIDTH3, crop->width, 2);
	camsen_put_le(&regs[13], CAMSEN_REG_VTOTAL, vtotal, 3);
}

// Leaves selection_regs_written alone; the caller sets it once both the write and the read-back
// have succeeded.
int camsen_write_selection_regs(struct camsen *sensor)
{
	struct i2c_client *client = camsen_client(sensor);
	struct camsen_reg regs[CAMSEN_WINDOW_REGS];
	int ret;

	camsen_build_window_regs(sensor, regs);

	ret = camsen_write_regs(sensor, regs, ARRAY_SIZE(regs));
	if (ret) {
		dev_err(&client->dev, "%s failed to set selection\n", __func__);
		return ret;
	}

	return camsen_check_registers(sensor, regs, ARRAY_SIZE(regs));
}

/* Writes one fixed list and reads it back. */
static int camsen_load_list(struct camsen *sensor,
			    const struct camsen_reg *regs, unsigned int count,
			    const char *write_msg, const char *check_msg)
{
	struct device *dev = &camsen_client(sensor)->dev;
	int ret;

	ret = camsen_write_regs(sensor, regs, count);
	if (ret) {
		// The messages are format strings with one %s each. The name is spelled out because
		// __func__ would give this helper instead of the function that starts the stream.
		dev_err(dev, write_msg, "camsen_start_streaming");
		return ret;
	}

	ret = camsen_check_registers(sensor, regs, count);
	if (ret) {
		dev_err(dev, check_msg, "camsen_start_streaming");
		return ret;
	}

	return 0;
}

// Brings the registers up to date, then starts the sensor. Call it with the sensor powered and
// sensor->mutex held. Each flag is set after its whole group has succeeded, so a failed start
// repeats that group next time.
int camsen_start_streaming(struct camsen *sensor)
{
	struct device *dev = &camsen_client(sensor)->dev;
	const struct camsen_reg_list *list;
	int ret;

	// The control setup has to follow the lists: they write fixed values to 0x3204, 0x3514,
	// 0x35b9, 0x3550 and 0x3551, which the controls also write. In the other order the user's
	// flips, gain, gamma and pattern would be lost.
	if (!sensor->common_regs_written) {
		ret = camsen_load_list(sensor, mode_common_regs,
				       ARRAY_SIZE(mode_common_regs),
				       "%s failed to set common settings\n",
				       "%s failed to check common registers\n");
		if (ret)
			return ret;

		ret = camsen_load_list(sensor, default_settings_regs,
				       ARRAY_SIZE(default_settings_regs),
				       "%s failed to set default parameters\n",
				       "%s failed to check parameter registers\n");
		if (ret)
			return ret;

		ret = camsen_load_list(sensor, patternGen_regs,
				       ARRAY_SIZE(patternGen_regs),
				       "%s failed to setup pattern generator\n",
				       "%s failed to check pattern generator registers\n");
		if (ret)
			return ret;

		/* The device mutex, the handler's lock, is held. */
		ret = __v4l2_ctrl_handler_setup(sensor->sd.ctrl_handler);
		if (ret)
			return ret;

		sensor->common_regs_written = true;
	}

	if (!sensor->mode_regs_written) {
		list = &sensor->mode->reg_list;
		ret = camsen_load_list(sensor, list->regs, list->num_regs,
				       "%s failed to set mode\n",
				       "%s failed to check mode registers\n");
		if (ret)
			return ret;

		sensor->mode_regs_written = true;
	}

	if (!sensor->selection_regs_written) {
		ret = camsen_write_selection_regs(sensor);
		if (ret)
			return ret;

		sensor->selection_regs_written = true;
	}

	if (camsen_write_reg(sensor, CAMSEN_REG_TRIGGER_MODE, 1,
			     CAMSEN_TRIGGER_ENABLE)) {
		dev_err(dev, "%s failed to enable trigger mode\n", __func__);
		return -EIO;
	}

	if (camsen_write_reg(sensor, CAMSEN_REG_STANDBY, 1,
			     CAMSEN_STANDBY_OFF)) {
		dev_err(dev, "%s failed to disable standby\n", __func__);
		return -EIO;
	}
	// Leaves the sensor at least 10 ms out of standby before master mode starts.
	usleep_range(10000, 11000);

	if (camsen_write_reg(sensor, CAMSEN_REG_MASTER_MODE, 1,
			     CAMSEN_MASTER_START)) {
		dev_err(dev, "%s failed to enable master mode operation\n",
			__func__);
		return -EIO;
	}
	usleep_range(streamon_sleep_us, streamon_sleep_us + 1);

	return 0;
}

// Returns nothing, so failures are just logged and the second write is tried even if the first one
// failed; the caller can go on to release its power reference.
void camsen_stop_streaming(struct camsen *sensor)
{
	struct device *dev = &camsen_client(sensor)->dev;

	if (camsen_write_reg(sensor, CAMSEN_REG_STANDBY, 1, CAMSEN_STANDBY_ON))
		dev_err(dev, "%s failed to enable standby\n", __func__);
	usleep_range(150, 1150);

	if (camsen_write_reg(sensor, CAMSEN_REG_MASTER_MODE, 1,
			     CAMSEN_MASTER_STOP))
		dev_err(dev, "%s failed to stop master mode operation\n",
			__func__);
}

// Nonzero enable starts, zero stops. The mutex covers the state test, the register work and the
// new state, so two callers can't both start the sensor.
int camsen_set_stream(struct v4l2_subdev *sd, int enable)
{
	struct camsen *sensor = to_camsen(sd);
	struct device *dev = &camsen_client(sensor)->dev;
	bool on = enable != 0;
	int ret = 0;

	mutex_lock(&sensor->mutex);

	// A repeated request returns 0 here, before the PM count is touched; otherwise a second start
	// would take a reference that one stop could not balance.
	if (on == sensor->streaming)
		goto unlock;

	if (on) {
		ret = pm_runtime_get_sync(dev);
		if (ret < 0) {
			// pm_runtime_get_sync raises the usage count even when it fails, so the count is
			// dropped here without triggering an idle check.
			pm_runtime_put_noidle(dev);
			goto unlock;
		}

		ret = camsen_start_streaming(sensor);
		if (ret) {
			pm_runtime_put(dev);
			goto unlock;
		}
	} else {
		camsen_stop_streaming(sensor);
		pm_runtime_put(dev);
	}

	// Reached on success alone: a failed start leaves streaming false and the flip controls free.
	sensor->streaming = on;

	/* The crop mirroring depends on the flips: hold them while running. */
	__v4l2_ctrl_grab(sensor->vflip, on);
	// The underscored form expects the handler's lock to be held. That lock is this mutex, so the
	// plain form would deadlock.
	__v4l2_ctrl_grab(sensor->hflip, on);

unlock:
	mutex_unlock(&sensor->mutex);
	return ret;
}
