// SPDX-License-Identifier: GPL-2.0
/*
 * Sony CAMSEN image sensor: probe, power sequencing, identification and
 * power management.
 */
#include <linux/clk.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/gpio/consumer.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/pm.h>
#include <linux/pm_runtime.h>
#include <linux/property.h>
#include <linux/regulator/consumer.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <media/v4l2-async.h>
#include <media/v4l2-common.h>
#include <media/v4l2-event.h>
#include <media/v4l2-fwnode.h>
#include <media/v4l2-subdev.h>

#include "camsen.h"

// Brings the sensor up at probe and manages its power afterwards. camsen_probe() checks the
// endpoint wiring, claims the clock, regulators and GPIOs, powers the part, reads its model,
// colour type and serial number, and only then creates the controls and registers the sub-device.
// The device stays powered when probe ends, and runtime PM takes over with camsen_power_on() and
// camsen_power_off() as its callbacks. System sleep works differently: it only stops and restarts
// a running stream. Power-off clears the three *_regs_written flags, which tie the driver's view
// of the registers to the supplies.
int power_sleep_us = 4000;
module_param(power_sleep_us, int, 0660);

int streamon_sleep_us = 350;
module_param(streamon_sleep_us, int, 0660);

// Indexed by enum camsen_supply, as supplies[] is, and not by the order of power-up. The strings
// are regulator lookup names, so they must match the supply properties in the device tree.
static const char * const camsen_supply_names[CAMSEN_NUM_SUPPLIES] = {
	[CAMSEN_VANA0] = "VANA0",
	[CAMSEN_VANA1] = "VANA1",
	[CAMSEN_VDIG] = "VDIG",
	[CAMSEN_VDDL] = "VDDL",
};

/* Order in which the supplies come up; they go down in reverse. */
static const enum camsen_supply camsen_power_up_order[CAMSEN_NUM_SUPPLIES] = {
	CAMSEN_VDIG, CAMSEN_VDDL, CAMSEN_VANA1, CAMSEN_VANA0,
};

// The pause between supply steps. The parameter is read on every call, so a value written through
// sysfs applies from the next step on.
static void camsen_power_sleep(void)
{
	usleep_range(power_sleep_us, power_sleep_us + 1);
}

// Relies on the client data being the sub-device, which v4l2_i2c_subdev_init() sets; nothing that
// takes a struct device here may run before that call.
static struct camsen *camsen_from_dev(struct device *dev)
{
	struct i2c_client *client = to_i2c_client(dev);

	return to_camsen(i2c_get_clientdata(client));
}

// Also the runtime resume callback. On failure it undoes its own steps, so a caller must not
// follow an error with camsen_power_off(), which would disable the clock and supplies a second
// time.
int camsen_power_on(struct device *dev)
{
	struct camsen *sensor = camsen_from_dev(dev);
	unsigned int i;
	int ret;

	// The discharge line has to be released before the first supply rises, or it would work
	// against the supply.
	gpiod_set_value_cansleep(sensor->discharge_gpio, 0);
	usleep_range(1000, 2000);

	for (i = 0; i < CAMSEN_NUM_SUPPLIES; i++) {
		ret = regulator_enable(sensor->supplies[camsen_power_up_order[i]]);
		if (ret) {
			dev_err(dev, "%s: failed to enable regulator", __func__);
			goto err_supplies;
		}
		camsen_power_sleep();
	}

	// The reset line changes only once all four supplies are up, and the clock starts after it;
	// camsen_power_off() goes through the same steps backwards.
	gpiod_set_value_cansleep(sensor->reset_gpio, 1);
	usleep_range(5, 1005);

	ret = clk_prepare_enable(sensor->xclk);
	if (ret) {
		dev_err(dev, "%s: failed to enable clock\n", __func__);
		// All supplies are on at this point and i equals CAMSEN_NUM_SUPPLIES, so after the reset
		// line is put back the shared unwinding switches off all four.
		gpiod_set_value_cansleep(sensor->reset_gpio, 0);
		camsen_power_sleep();
		goto err_supplies;
	}
	usleep_range(5000, 6000);

	return 0;

err_supplies:
	// Here i is the number of supplies that were enabled. If the third one fails, i is 2: VDDL
	// goes down, then VDIG, with a pause between them and none after the last.
	while (i--) {
		regulator_disable(sensor->supplies[camsen_power_up_order[i]]);
		if (i)
			camsen_power_sleep();
	}
	usleep_range(1000, 2000);
	gpiod_set_value_cansleep(sensor->discharge_gpio, 1);

	return ret;
}

// Also the runtime suspend callback. It expects the clock and all supplies to be on, since their
// enable counts must balance, and it takes no lock, so probe can use it before the mutex exists.
int camsen_power_off(struct device *dev)
{
	struct camsen *sensor = camsen_from_dev(dev);
	unsigned int i;

	clk_disable_unprepare(sensor->xclk);
	gpiod_set_value_cansleep(sensor->reset_gpio, 0);
	camsen_power_sleep();

	for (i = CAMSEN_NUM_SUPPLIES; i-- > 0;) {
		regulator_disable(sensor->supplies[camsen_power_up_order[i]]);
		if (i)
			camsen_power_sleep();
	}
	usleep_range(1000, 2000);
	gpiod_set_value_cansleep(sensor->discharge_gpio, 1);

	// The registers lose their contents with the supplies, so none of the groups may still count
	// as written at the next stream start.
	sensor->common_regs_written = false;
	sensor->mode_regs_written = false;
	sensor->selection_regs_written = false;

	return 0;
}

// Stops the hardware but does not clear sensor->streaming itself, because camsen_resume() tests
// that flag to decide whether to restart.
static int __maybe_unused camsen_suspend(struct device *dev)
{
	struct camsen *sensor = camsen_from_dev(dev);

	mutex_lock(&sensor->mutex);
	if (sensor->streaming)
		camsen_stop_streaming(sensor);
	mutex_unlock(&sensor->mutex);

	return 0;
}

// Restarts the stream that was running at suspend. If that fails, the sensor is left as not
// streaming and the error goes to the PM core.
static int __maybe_unused camsen_resume(struct device *dev)
{
	struct camsen *sensor = camsen_from_dev(dev);
	int ret = 0;

	mutex_lock(&sensor->mutex);
	if (sensor->streaming) {
		ret = camsen_start_streaming(sensor);
		if (ret) {
			/* Leave no trace of the stream: its reference, its grabs. */
			camsen_stop_streaming(sensor);
			sensor->streaming = false;
			// The double-underscore variant is needed because sensor->mutex is also the control
			// handler's lock and is already held; v4l2_ctrl_grab() would deadlock.
			__v4l2_ctrl_grab(sensor->vflip, false);
			__v4l2_ctrl_grab(sensor->hflip, false);
			pm_runtime_put(dev);
		}
	}
	mutex_unlock(&sensor->mutex);

	return ret;
}

/* Checks that the endpoint describes the wiring the driver supports. */
static int camsen_check_hwcfg(struct camsen *sensor, struct device *dev)
{
	// Presetting the bus type makes the parser reject an endpoint that declares another kind of
	// bus.
	struct v4l2_fwnode_endpoint ep = {
		.bus_type = V4L2_MBUS_CSI2_DPHY,
	};
	struct fwnode_handle *endpoint;
	// The default result for every early exit below; only the end of the checks sets it to 0.
	int ret = -EINVAL;

	endpoint = fwnode_graph_get_next_endpoint(dev_fwnode(dev), NULL);
	if (!endpoint) {
		dev_err(dev, "endpoint node not found\n");
		return -EINVAL;
	}

	// A successful parse allocates the link frequency array, which out_free releases. A failed one
	// leaves nothing to free, so it skips to dropping the endpoint reference.
	if (v4l2_fwnode_endpoint_alloc_parse(endpoint, &ep)) {
		dev_err(dev, "could not parse endpoint\n");
		goto out_put;
	}

	if (ep.bus.mipi_csi2.num_data_lanes != 2 &&
	    ep.bus.mipi_csi2.num_data_lanes != 4) {
		dev_err(dev, "only 2 and 4 data lanes are currently supported\n");
		goto out_free;
	}
	sensor->nlanes = ep.bus.mipi_csi2.num_data_lanes;

	// Must come before the next test, which reads link_frequencies[0] and would otherwise access
	// an array that is not there.
	if (!ep.nr_of_link_frequencies) {
		dev_err(dev, "link-frequency property not found in DT\n");
		goto out_free;
	}

	if (ep.nr_of_link_frequencies != 1 ||
	    ep.link_frequencies[0] != CAMSEN_LINK_FREQ) {
		dev_err(dev, "Link frequency not supported: %lld\n",
			(long long)ep.link_frequencies[0]);
		goto out_free;
	}

	ret = 0;

out_free:
	v4l2_fwnode_endpoint_free(&ep);
out_put:
	fwnode_handle_put(endpoint);
	return ret;
}

// Everything is device-managed, so error returns and removal need no release code. Nothing is
// switched on yet.
static int camsen_get_resources(struct camsen *sensor, struct device *dev)
{
	unsigned int i;
	int ret;

	sensor->xclk = devm_clk_get(dev, NULL);
	if (IS_ERR(sensor->xclk)) {
		dev_err(dev, "failed to get xclk\n");
		return PTR_ERR(sensor->xclk);
	}

	// The rate is only checked, not set: the clock must already run at exactly CAMSEN_XCLK_FREQ,
	// with no tolerance.
	sensor->xclk_freq = clk_get_rate(sensor->xclk);
	if (sensor->xclk_freq != CAMSEN_XCLK_FREQ) {
		dev_err(dev, "xclk frequency not supported: %d Hz\n",
			sensor->xclk_freq);
		return -EINVAL;
	}

	for (i = 0; i < CAMSEN_NUM_SUPPLIES; i++) {
		sensor->supplies[i] = devm_regulator_get(dev,
							 camsen_supply_names[i]);
		if (IS_ERR(sensor->supplies[i])) {
			ret = PTR_ERR(sensor->supplies[i]);
			dev_err(dev, "failed to get regulator %s: %ld",
				camsen_supply_names[i], (long)ret);
			return ret;
		}
	}

	// The initial levels, reset low and discharge high, are those camsen_power_off() leaves
	// behind, so the first power-on starts from the same state as later ones.
	sensor->reset_gpio = devm_gpiod_get(dev, "nreset", GPIOD_OUT_LOW);
	if (IS_ERR(sensor->reset_gpio)) {
		dev_err(dev, "failed to get reset GPIO (%ld)",
			PTR_ERR(sensor->reset_gpio));
		return PTR_ERR(sensor->reset_gpio);
	}

	sensor->discharge_gpio = devm_gpiod_get(dev, "discharge",
						GPIOD_OUT_HIGH);
	if (IS_ERR(sensor->discharge_gpio)) {
		dev_err(dev, "failed to get discharge GPIO (%ld)",
			PTR_ERR(sensor->discharge_gpio));
		return PTR_ERR(sensor->discharge_gpio);
	}

	return 0;
}

/* Reads the model, the colour filter and the serial number. */
static int camsen_identify(struct camsen *sensor, struct device *dev)
{
	u32 low, high, id;
	u32 s[CAMSEN_NUM_SERIAL_REGS];
	unsigned int i;
	int ret;

	ret = camsen_read_reg(sensor, CAMSEN_REG_CHIP_ID_LOW, &low);
	if (ret) {
		dev_err(dev, "failed to read chip id reg 0, with error %d\n",
			ret);
		return ret;
	}
	ret = camsen_read_reg(sensor, CAMSEN_REG_CHIP_ID_HIGH, &high);
	if (ret) {
		dev_err(dev, "failed to read chip id reg 1, with error %d\n",
			ret);
		return ret;
	}

	// The high register gives bits 9 to 3 and the top three bits of the low one give bits 2 to 0.
	// For example, high 0x21 and low 0x00 give 0x108, which is 264. A mono part reads 0xa1 in the
	// high register; its bit 7 moves to bit 10 and the mask drops it, so both variants match.
	id = ((high << 3) | (low >> 5)) & 0x3ff;
	if (id != CAMSEN_CHIP_ID) {
		dev_err(dev, "chip id mismatch: %x!=%x\n", CAMSEN_CHIP_ID, id);
		return -EIO;
	}
	sensor->is_color = !(high & CAMSEN_CHIP_ID_MONO);

	for (i = 0; i < CAMSEN_NUM_SERIAL_REGS; i++) {
		ret = camsen_read_reg(sensor, camsen_serial_number_registers[i],
				      &s[i]);
		if (ret) {
			dev_err(dev,
				"failed to read chip serial reg %d, with error %d\n",
				i, ret);
			return ret;
		}
	}

	/* 38 bits: s0[7:2] s1[1:0] s2[7:2] s3 s4 s5 */
	sensor->serial = ((u64)(s[0] >> 2) << 32) |
			 ((u64)(s[1] & 0x3) << 30) |
			 ((u64)(s[2] >> 2) << 24) |
			 ((u64)s[3] << 16) | ((u64)s[4] << 8) | s[5];

	return 0;
}

static const struct v4l2_subdev_core_ops camsen_core_ops = {
	.subscribe_event = v4l2_ctrl_subdev_subscribe_event,
	.unsubscribe_event = v4l2_event_subdev_unsubscribe,
};

static const struct v4l2_subdev_video_ops camsen_video_ops = {
	.s_stream = camsen_set_stream,
};

static const struct v4l2_subdev_ops camsen_subdev_ops = {
	.core = &camsen_core_ops,
	.video = &camsen_video_ops,
	.pad = &camsen_pad_ops,
};

// Each step depends on the ones before it, and the error labels undo them in reverse order.
static int camsen_probe(struct i2c_client *client)
{
	struct device *dev = &client->dev;
	const struct camsen_mode *modes;
	unsigned int num_modes;
	struct camsen *sensor;
	int ret;

	sensor = devm_kzalloc(dev, sizeof(*sensor), GFP_KERNEL);
	if (!sensor)
		return -ENOMEM;

	// Sets the client data that camsen_from_dev() reads, so it must precede camsen_power_on().
	v4l2_i2c_subdev_init(&sensor->sd, client, &camsen_subdev_ops);

	ret = camsen_check_hwcfg(sensor, dev);
	if (ret)
		return ret;

	ret = camsen_get_resources(sensor, dev);
	if (ret)
		return ret;

	ret = camsen_power_on(dev);
	if (ret)
		return ret;

	// The part is taken out of standby for the identification reads and given 10 ms to wake up.
	if (camsen_write_reg(sensor, CAMSEN_REG_STANDBY, 1,
			     CAMSEN_STANDBY_OFF)) {
		dev_err(dev, "%s failed to disable standby\n", __func__);
		ret = -EIO;
		goto err_power_off;
	}
	usleep_range(10000, 11000);

	ret = camsen_identify(sensor, dev);
	if (ret)
		goto err_power_off;

	// Not fatal: identification has already succeeded, so a failure here is only logged.
	if (camsen_write_reg(sensor, CAMSEN_REG_STANDBY, 1, CAMSEN_STANDBY_ON))
		dev_err(dev, "%s failed to enable standby\n", __func__);
	usleep_range(150, 1150);

	/*
	 * Full frame of the table that matches the part, so that a later
	 * format request for the same size is seen as the same mode.
	 */
	sensor->fmt_code = sensor->is_color ? MEDIA_BUS_FMT_SRGGB8_1X8 :
					      MEDIA_BUS_FMT_Y8_1X8;
	// The result is used unchecked, so camsen_mode_table() must have a non-empty table for 2 and 4
	// lanes with either default code.
	modes = camsen_mode_table(sensor->nlanes, sensor->fmt_code, &num_modes);
	sensor->mode = &modes[0];
	sensor->crop.left = 0;
	sensor->crop.top = 0;
	sensor->crop.width = sensor->mode->width;
	sensor->crop.height = sensor->mode->height;
	sensor->common_regs_written = false;
	sensor->mode_regs_written = false;
	sensor->selection_regs_written = false;

	// This also initialises sensor->mutex. On failure it frees the handler and destroys the mutex
	// itself, which is why the jump skips err_free_ctrls.
	ret = camsen_init_controls(sensor);
	if (ret)
		goto err_power_off;

	sensor->sd.flags |= V4L2_SUBDEV_FL_HAS_DEVNODE |
			    V4L2_SUBDEV_FL_HAS_EVENTS;
	sensor->sd.entity.function = MEDIA_ENT_F_CAM_SENSOR;
	sensor->sd.internal_ops = &camsen_internal_ops;
	sensor->sd.ctrl_handler = &sensor->ctrl_handler;
	strscpy(sensor->sd.name, "CAMSEN", sizeof(sensor->sd.name));

	sensor->pads[CAMSEN_PAD_IMAGE].flags = MEDIA_PAD_FL_SOURCE;
	sensor->pads[CAMSEN_PAD_META].flags = MEDIA_PAD_FL_SOURCE;
	ret = media_entity_pads_init(&sensor->sd.entity, CAMSEN_NUM_PADS,
				     sensor->pads);
	if (ret) {
		dev_err(dev, "failed to init entity pads: %d\n", ret);
		goto err_free_ctrls;
	}

	ret = v4l2_async_register_subdev_sensor_common(&sensor->sd);
	if (ret < 0) {
		dev_err(dev, "failed to register sensor sub-device: %d\n", ret);
		goto err_entity;
	}

	// The sensor is still powered from above. Marking it active before enabling runtime PM tells
	// the core so without running camsen_power_on() again, and the forbid keeps it powered until
	// user space allows runtime suspend.
	pm_runtime_set_active(dev);
	pm_runtime_enable(dev);
	pm_runtime_forbid(dev);

	dev_info(dev, "CAMSEN driver successfully loaded");

	return 0;

err_entity:
	media_entity_cleanup(&sensor->sd.entity);
err_free_ctrls:
	// The handler uses sensor->mutex as its lock while it is being freed, so the mutex is
	// destroyed after it.
	v4l2_ctrl_handler_free(&sensor->ctrl_handler);
	mutex_destroy(&sensor->mutex);
err_power_off:
	camsen_power_off(dev);
	dev_err(dev, "Error during probe()\n");
	return ret;
}

static int camsen_remove(struct i2c_client *client)
{
	struct v4l2_subdev *sd = i2c_get_clientdata(client);
	struct camsen *sensor = to_camsen(sd);

	v4l2_async_unregister_subdev(sd);
	media_entity_cleanup(&sd->entity);
	v4l2_ctrl_handler_free(&sensor->ctrl_handler);

	// With runtime PM disabled the status can no longer change, so the test below is reliable. A
	// sensor that is already suspended must not be powered off again, as that would unbalance the
	// regulator and clock counts.
	pm_runtime_disable(&client->dev);
	if (!pm_runtime_status_suspended(&client->dev))
		camsen_power_off(&client->dev);
	pm_runtime_set_suspended(&client->dev);

	mutex_destroy(&sensor->mutex);

	return 0;
}

// Runtime PM switches the power, while system sleep only handles the stream.
static const struct dev_pm_ops camsen_pm_ops = {
	SET_SYSTEM_SLEEP_PM_OPS(camsen_suspend, camsen_resume)
	SET_RUNTIME_PM_OPS(camsen_power_off, camsen_power_on, NULL)
};

static const struct of_device_id camsen_dt_ids[] = {
	{ .compatible = "sony,camsen" },
	{ /* sentinel */ }
};
MODULE_DEVICE_TABLE(of, camsen_dt_ids);

static struct i2c_driver camsen_i2c_driver = {
	.driver = {
		.name = "camsen",
		.of_match_table = camsen_dt_ids,
		.pm = &camsen_pm_ops,
	},
	.probe_new = camsen_probe,
	.remove = camsen_remove,
};

module_i2c_driver(camsen_i2c_driver);

MODULE_DESCRIPTION("Sony CAMSEN sensor driver");
MODULE_LICENSE("GPL v2");
