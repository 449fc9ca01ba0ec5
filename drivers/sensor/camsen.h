/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Sony CAMSEN image sensor: state, register access and mode tables shared
 * by the parts of the driver.
 */
#ifndef CAMSEN_H
#define CAMSEN_H

#include <linux/clk.h>
#include <linux/gpio/consumer.h>
#include <linux/i2c.h>
#include <linux/mutex.h>
#include <linux/regulator/consumer.h>
#include <linux/types.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-subdev.h>

/*
 * 10-bit model number the sensor reports in 0x3816/0x3817 (264, the part
 * number of the 2472 x 2064 sensor this driver is written for). It must be
 * the model number of the part fitted on the camera board, as its data
 * sheet gives it: probe refuses any other model.
 */
#define CAMSEN_CHIP_ID			264

#define CAMSEN_LINK_FREQ		594000000ULL
#define CAMSEN_XCLK_FREQ		37125000

/* Registers the driver names or computes. */
#define CAMSEN_REG_STANDBY		0x3000
#define CAMSEN_REG_MASTER_MODE		0x3010
#define CAMSEN_REG_TRIGGER_MODE		0x3400
#define CAMSEN_REG_WINDOW_MODE		0x3104
#define CAMSEN_REG_CROP_LEFT		0x3120
#define CAMSEN_REG_CROP_TOP		0x3122
#define CAMSEN_REG_CROP_WIDTH		0x3124
#define CAMSEN_REG_CROP_HEIGHT		0x3126
#define CAMSEN_REG_CROP_WIDTH2		0x30d0
#define CAMSEN_REG_CROP_WIDTH3		0x30d2
#define CAMSEN_REG_VTOTAL		0x30d4
#define CAMSEN_REG_FLIP			0x3204
#define CAMSEN_REG_GAIN			0x3514
#define CAMSEN_REG_GAMMA		0x35b9
#define CAMSEN_REG_PATTERN_GEN		0x3550
#define CAMSEN_REG_PATTERN_SEL		0x3551
#define CAMSEN_REG_CHIP_ID_LOW		0x3816
#define CAMSEN_REG_CHIP_ID_HIGH		0x3817

#define CAMSEN_STANDBY_ON		0x01
#define CAMSEN_STANDBY_OFF		0x00
#define CAMSEN_MASTER_START		0x00
#define CAMSEN_MASTER_STOP		0x01
#define CAMSEN_TRIGGER_ENABLE		0x02
#define CAMSEN_PATTERN_GEN_OFF		0x02
#define CAMSEN_PATTERN_GEN_ON		0x07
#define CAMSEN_CHIP_ID_MONO		BIT(7)

#define CAMSEN_NUM_SERIAL_REGS		6
#define CAMSEN_WINDOW_REGS		16

/* Embedded-data pad. */
#ifndef MEDIA_BUS_FMT_SENSOR_DATA
#define MEDIA_BUS_FMT_SENSOR_DATA	0x7001
#endif
#define CAMSEN_META_WIDTH		16384
#define CAMSEN_META_HEIGHT		1

/* Read-only serial number controls. */
#define CAMSEN_CID_SERIAL_LOW		(V4L2_CID_USER_BASE + 0x1000)
#define CAMSEN_CID_SERIAL_HIGH		(V4L2_CID_USER_BASE + 0x1001)

enum camsen_pad {
	CAMSEN_PAD_IMAGE,
	CAMSEN_PAD_META,
	CAMSEN_NUM_PADS,
};

enum camsen_supply {
	CAMSEN_VANA0,
	CAMSEN_VANA1,
	CAMSEN_VDIG,
	CAMSEN_VDDL,
	CAMSEN_NUM_SUPPLIES,
};

struct camsen_reg {
	u16 address;
	u8 val;
};

struct camsen_reg_list {
	unsigned int num_regs;
	const struct camsen_reg *regs;
};

struct camsen_mode {
	u32 width;
	u32 height;
	u32 min_crop_width;
	u32 vtotal_parts[4];
	struct camsen_reg_list reg_list;
};

struct camsen_code_list {
	unsigned int num_codes;
	const u32 *codes;
};

struct camsen {
	struct v4l2_subdev sd;
	struct media_pad pads[CAMSEN_NUM_PADS];

	u32 fmt_code;

	struct clk *xclk;
	u32 xclk_freq;

	u32 nlanes;

	struct gpio_desc *reset_gpio;
	struct gpio_desc *discharge_gpio;
	struct regulator *supplies[CAMSEN_NUM_SUPPLIES];

	struct v4l2_ctrl_handler ctrl_handler;
	struct v4l2_ctrl *vflip;
	struct v4l2_ctrl *hflip;
	struct v4l2_ctrl *gain;
	struct v4l2_ctrl *gamma;

	const struct camsen_mode *mode;
	struct v4l2_rect crop;

	/* Serialises streaming, formats and crop; also the controls' lock. */
	struct mutex mutex;

	bool streaming;
	bool common_regs_written;
	bool mode_regs_written;
	bool selection_regs_written;

	u64 serial;
	bool is_color;
};

static inline struct camsen *to_camsen(struct v4l2_subdev *sd)
{
	return container_of(sd, struct camsen, sd);
}

struct i2c_client *camsen_client(struct camsen *sensor);

/* Module parameters, named as the module takes them. */
extern int power_sleep_us;
extern int streamon_sleep_us;

/*
 * Register tables, mode tables and code lists. They keep the names the
 * sensor's programming documentation gives them (mode_common_regs,
 * patternGen_regs, codesListColor, ...); every other symbol the driver's
 * files share carries the camsen_ prefix, and what one file uses alone is
 * static there.
 */
extern const struct camsen_reg mode_common_regs[80];
extern const struct camsen_reg default_settings_regs[11];
extern const struct camsen_reg patternGen_regs[16];
extern const struct camsen_reg mode_2448x2048_8bit_4l_regs[32];
extern const struct camsen_reg mode_2448x2048_8bit_2l_regs[32];
extern const struct camsen_reg mode_1224x1024_8bit_4l_binning_regs[32];
extern const struct camsen_reg mode_1224x1024_8bit_2l_binning_regs[32];

extern const struct camsen_mode supported_modes_8bit_4l[2];
extern const struct camsen_mode supported_modes_8bit_2l[2];
extern const struct camsen_mode supported_modes_8bit_color_4l[1];
extern const struct camsen_mode supported_modes_8bit_color_2l[1];

extern const struct camsen_code_list codesListColor;
extern const struct camsen_code_list codesListMono;

extern const u16 camsen_serial_number_registers[CAMSEN_NUM_SERIAL_REGS];
extern const u32 camsen_test_pattern_val[5];

/* Register access. */
int camsen_write_reg(struct camsen *sensor, u16 address, unsigned int length,
		     u32 value);
int camsen_write_regs(struct camsen *sensor, const struct camsen_reg *entries,
		      unsigned int count);
int camsen_read_reg(struct camsen *sensor, u16 address, u32 *value);
int camsen_check_registers(struct camsen *sensor,
			   const struct camsen_reg *entries,
			   unsigned int count);

/* Mode table for a media-bus code and the wired lane count. */
const struct camsen_mode *camsen_mode_table(u32 nlanes, u32 code,
					    unsigned int *num_modes);
const struct camsen_code_list *camsen_codes(const struct camsen *sensor);
bool camsen_code_supported(const struct camsen *sensor, u32 code);

/* Power. */
int camsen_power_on(struct device *dev);
int camsen_power_off(struct device *dev);

/* Streaming. */
int camsen_set_stream(struct v4l2_subdev *sd, int enable);
int camsen_start_streaming(struct camsen *sensor);
void camsen_stop_streaming(struct camsen *sensor);
int camsen_write_selection_regs(struct camsen *sensor);

/* Controls. */
int camsen_init_controls(struct camsen *sensor);

/* Pad operations: formats and crop. */
extern const struct v4l2_subdev_pad_ops camsen_pad_ops;
extern const struct v4l2_subdev_internal_ops camsen_internal_ops;

#endif /* CAMSEN_H */
