// SPDX-License-Identifier: GPL-2.0
/*
 * Sony CAMSEN image sensor: controls (gain, gamma, flips, test pattern and
 * the read-only serial number).
 */
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/pm_runtime.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-subdev.h>

#include "camsen.h"

#define CAMSEN_NUM_CTRLS	7

static const char * const camsen_test_pattern_menu[] = {
	"Disabled",
	"Bar Pattern 1",
	"Bar Pattern 2",
	"Gradation Pattern",
	"Chess Pattern",
};

/* A flip's value for the write that sets @ctrl: new if it is @ctrl. */
static u32 camsen_flip_new(const struct v4l2_ctrl *flip,
			   const struct v4l2_ctrl *ctrl)
{
	return flip == ctrl ? ctrl->val : flip->cur.val;
}

static int camsen_set_ctrl(struct v4l2_ctrl *ctrl)
{
	struct camsen *sensor = container_of(ctrl->handler, struct camsen,
					     ctrl_handler);
	struct device *dev = &camsen_client(sensor)->dev;
	u32 code;
	int ret;

	/*
	 * Not powered or not in use: stream start applies the value. The
	 * sensor may still be powered (a stream stopped, its suspend not yet
	 * run), with the common group marked written: mark it unwritten so
	 * that the next start sets the controls up again.
	 */
	if (pm_runtime_get_if_in_use(dev) <= 0) {
		sensor->common_regs_written = false;
		return 0;
	}

	switch (ctrl->id) {
	case V4L2_CID_GAMMA:
		ret = camsen_write_reg(sensor, CAMSEN_REG_GAMMA, 2,
				       ctrl->val == 100 ? 0x0102 : 0x6532);
		break;
	case V4L2_CID_GAIN:
		/* Low byte first in the register pair. */
		code = ctrl->val / 100;
		ret = camsen_write_reg(sensor, CAMSEN_REG_GAIN, 2,
				       ((code & 0xff) << 8) |
				       ((code >> 8) & 0xff));
		break;
	case V4L2_CID_HFLIP:
	case V4L2_CID_VFLIP:
		/*
		 * The new value of this flip and the current one of the
		 * other: a refused or failed change of the other leaves its
		 * refused value in ->val.
		 */
		ret = camsen_write_reg(sensor, CAMSEN_REG_FLIP, 1,
				       camsen_flip_new(sensor->hflip, ctrl) |
				       (camsen_flip_new(sensor->vflip, ctrl) << 1));
		break;
	case V4L2_CID_TEST_PATTERN:
		if (sensor->streaming) {
			dev_info(dev,
				 "ctrl(id:0x%x,val:0x%x) test pattern changes can only be handeled while streaming is disabled\n",
				 ctrl->id, ctrl->val);
			ret = -EIO;
			break;
		}
		if (ctrl->val == 0) {
			ret = camsen_write_reg(sensor, CAMSEN_REG_PATTERN_GEN,
					       1, CAMSEN_PATTERN_GEN_OFF);
			break;
		}
		camsen_write_reg(sensor, CAMSEN_REG_PATTERN_GEN, 1,
				 CAMSEN_PATTERN_GEN_ON);
		ret = camsen_write_reg(sensor, CAMSEN_REG_PATTERN_SEL, 1,
				       camsen_test_pattern_val[ctrl->val]);
		break;
	default:
		dev_info(dev, "ctrl(id:0x%x,val:0x%x) is not handled\n",
			 ctrl->id, ctrl->val);
		ret = -EINVAL;
		break;
	}

	pm_runtime_put(dev);

	return ret;
}

static int camsen_get_ctrl(struct v4l2_ctrl *ctrl)
{
	struct camsen *sensor = container_of(ctrl->handler, struct camsen,
					     ctrl_handler);

	switch (ctrl->id) {
	case CAMSEN_CID_SERIAL_LOW:
		ctrl->val = lower_32_bits(sensor->serial);
		return 0;
	case CAMSEN_CID_SERIAL_HIGH:
		ctrl->val = upper_32_bits(sensor->serial);
		return 0;
	default:
		dev_info(&camsen_client(sensor)->dev,
			 "ctrl(id:0x%x) is not handled\n", ctrl->id);
		return -EINVAL;
	}
}

static const struct v4l2_ctrl_ops camsen_ctrl_ops = {
	.s_ctrl = camsen_set_ctrl,
};

static const struct v4l2_ctrl_ops camsen_ctrl_ops_ro = {
	.g_volatile_ctrl = camsen_get_ctrl,
};

static const struct v4l2_ctrl_config camsen_serial_low_control_cfg = {
	.ops = &camsen_ctrl_ops_ro,
	.id = CAMSEN_CID_SERIAL_LOW,
	.name = "Camera Serial - Low",
	.type = V4L2_CTRL_TYPE_INTEGER,
	.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE,
	.min = 0,
	.max = 0xffffffff,
	.step = 1,
	.def = 0,
};

static const struct v4l2_ctrl_config camsen_serial_high_control_cfg = {
	.ops = &camsen_ctrl_ops_ro,
	.id = CAMSEN_CID_SERIAL_HIGH,
	.name = "Camera Serial - High",
	.type = V4L2_CTRL_TYPE_INTEGER,
	.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE,
	.min = 0,
	.max = 0xffffffff,
	.step = 1,
	.def = 0,
};

int camsen_init_controls(struct camsen *sensor)
{
	struct v4l2_ctrl_handler *hdl = &sensor->ctrl_handler;
	int ret;

	ret = v4l2_ctrl_handler_init(hdl, CAMSEN_NUM_CTRLS);
	if (ret)
		return ret;

	mutex_init(&sensor->mutex);
	hdl->lock = &sensor->mutex;

	sensor->gain = v4l2_ctrl_new_std(hdl, &camsen_ctrl_ops, V4L2_CID_GAIN,
					 0, 24000, 100, 0);
	sensor->gamma = v4l2_ctrl_new_std(hdl, &camsen_ctrl_ops,
					  V4L2_CID_GAMMA, 100, 300, 200, 100);
	sensor->hflip = v4l2_ctrl_new_std(hdl, &camsen_ctrl_ops,
					  V4L2_CID_HFLIP, 0, 1, 1, 0);
	if (sensor->hflip)
		sensor->hflip->flags |= V4L2_CTRL_FLAG_MODIFY_LAYOUT;
	sensor->vflip = v4l2_ctrl_new_std(hdl, &camsen_ctrl_ops,
					  V4L2_CID_VFLIP, 0, 1, 1, 0);
	if (sensor->vflip)
		sensor->vflip->flags |= V4L2_CTRL_FLAG_MODIFY_LAYOUT;
	v4l2_ctrl_new_std_menu_items(hdl, &camsen_ctrl_ops,
				     V4L2_CID_TEST_PATTERN,
				     ARRAY_SIZE(camsen_test_pattern_menu) - 1,
				     0, 0, camsen_test_pattern_menu);
	v4l2_ctrl_new_custom(hdl, &camsen_serial_low_control_cfg, NULL);
	v4l2_ctrl_new_custom(hdl, &camsen_serial_high_control_cfg, NULL);

	if (hdl->error) {
		ret = hdl->error;
		dev_err(&camsen_client(sensor)->dev, "%s control init failed (%d)\n",
			__func__, ret);
		v4l2_ctrl_handler_free(hdl);
		mutex_destroy(&sensor->mutex);
		return ret;
	}

	return 0;
}
