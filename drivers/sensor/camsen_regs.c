// SPDX-License-Identifier: GPL-2.0
/*
 * Sony CAMSEN image sensor: I2C register access, fixed register lists and
 * mode tables.
 *
 * Registers have 16-bit addresses, sent most significant byte first, and
 * hold 8 bits each; a write of several bytes fills consecutive addresses.
 */
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <media/v4l2-subdev.h>

#include "camsen.h"

/* Common initial settings of the sensor. */
const struct camsen_reg mode_common_regs[80] = {
	{ 0x3014, 0x05 },
	{ 0x3015, 0x91 },
	{ 0x3016, 0x50 },
	{ 0x3018, 0x20 },
	{ 0x3019, 0x02 },
	{ 0x301b, 0x1d },
	{ 0x321c, 0x40 },
	{ 0x321d, 0x05 },
	{ 0x321e, 0xe0 },
	{ 0x321f, 0x00 },
	{ 0x3224, 0x40 },
	{ 0x3225, 0x14 },
	{ 0x3226, 0x80 },
	{ 0x3227, 0x80 },
	{ 0x323c, 0x19 },
	{ 0x323d, 0x00 },
	{ 0x3c30, 0x00 },
	{ 0x3542, 0x27 },
	{ 0x354a, 0x20 },
	{ 0x359c, 0x0f },
	{ 0x35a5, 0x12 },
	{ 0x35a9, 0x42 },
	{ 0x35ac, 0x62 },
	{ 0x35b6, 0x02 },
	{ 0x35ed, 0x12 },
	{ 0x35f0, 0xfb },
	{ 0x35f1, 0x0b },
	{ 0x35f2, 0xfb },
	{ 0x35f3, 0x0b },
	{ 0x3e30, 0x4e },
	{ 0x3e96, 0x01 },
	{ 0x3ea0, 0x4c },
	{ 0x3f3a, 0x04 },
	{ 0x4056, 0x23 },
	{ 0x4096, 0x23 },
	{ 0x4182, 0x00 },
	{ 0x41a2, 0x03 },
	{ 0x4232, 0x3c },
	{ 0x4306, 0x00 },
	{ 0x4307, 0x00 },
	{ 0x4308, 0x00 },
	{ 0x4309, 0x00 },
	{ 0x4310, 0x04 },
	{ 0x4311, 0x04 },
	{ 0x4312, 0x04 },
	{ 0x4313, 0x04 },
	{ 0x4467, 0x83 },
	{ 0x4749, 0x9f },
	{ 0x474a, 0x99 },
	{ 0x474b, 0x09 },
	{ 0x4788, 0x04 },
	{ 0x479c, 0x40 },
	{ 0x4864, 0xdc },
	{ 0x4868, 0xdc },
	{ 0x486c, 0xdc },
	{ 0x48a4, 0xf4 },
	{ 0x48a8, 0xf4 },
	{ 0x48ac, 0xf4 },
	{ 0x3ca4, 0x80 },
	{ 0x3ca5, 0x09 },
	{ 0x3cb4, 0x4f },
	{ 0x3cb5, 0x00 },
	{ 0x3cb6, 0x8f },
	{ 0x3cb7, 0x00 },
	{ 0x3cb8, 0x4f },
	{ 0x3cb9, 0x00 },
	{ 0x3cba, 0x87 },
	{ 0x3cbb, 0x00 },
	{ 0x3cbc, 0x4f },
	{ 0x3cbd, 0x00 },
	{ 0x3cbe, 0x47 },
	{ 0x3cbf, 0x00 },
	{ 0x3cc0, 0x3f },
	{ 0x3cc1, 0x00 },
	{ 0x3cc2, 0x37 },
	{ 0x3cc3, 0x01 },
	{ 0x3cc4, 0x0f },
	{ 0x3cc5, 0x00 },
	{ 0x3cc6, 0x7f },
	{ 0x3cc7, 0x00 },
};

/* Default parameters: flip off, gain 0, the registers the controls override. */
const struct camsen_reg default_settings_regs[11] = {
	{ 0x3204, 0x00 },
	{ 0x3240, 0x70 },
	{ 0x3241, 0x00 },
	{ 0x3242, 0x00 },
	{ 0x3502, 0x08 },
	{ 0x3514, 0x00 },
	{ 0x3515, 0x00 },
	{ 0x35b9, 0x81 },
	{ 0x35ba, 0x02 },
	{ 0x3520, 0x10 },
	{ 0x3540, 0x01 },
};

/* Pattern generator set up and left off. */
const struct camsen_reg patternGen_regs[16] = {
	{ 0x3550, 0x02 },
	{ 0x3551, 0x01 },
	{ 0x3554, 0x00 },
	{ 0x3555, 0x00 },
	{ 0x3556, 0x00 },
	{ 0x3557, 0x00 },
	{ 0x3558, 0x01 },
	{ 0x3559, 0x01 },
	{ 0x355a, 0x01 },
	{ 0x355b, 0x01 },
	{ 0x355c, 0x00 },
	{ 0x355d, 0x00 },
	{ 0x355e, 0xff },
	{ 0x355f, 0x00 },
	{ 0x3560, 0x0b },
	{ 0x3562, 0x00 },
};

/* Full frame, four lanes. */
const struct camsen_reg mode_2448x2048_8bit_4l_regs[32] = {
	{ 0x303c, 0x00 },
	{ 0x30d8, 0x67 },
	{ 0x30d9, 0x01 },
	{ 0x30e2, 0x06 },
	{ 0x30e3, 0x28 },
	{ 0x30e5, 0x02 },
	{ 0x30e6, 0x12 },
	{ 0x3200, 0x05 },
	{ 0x323e, 0x33 },
	{ 0x3430, 0x02 },
	{ 0x3521, 0xed },
	{ 0x3546, 0x3b },
	{ 0x35a4, 0xd0 },
	{ 0x35a8, 0xd0 },
	{ 0x35b4, 0x08 },
	{ 0x35b5, 0x00 },
	{ 0x35b8, 0x01 },
	{ 0x35ec, 0xd0 },
	{ 0x3904, 0x02 },
	{ 0x3942, 0x00 },
	{ 0x433c, 0x8a },
	{ 0x433d, 0x02 },
	{ 0x433e, 0xe8 },
	{ 0x433f, 0x05 },
	{ 0x4340, 0x9e },
	{ 0x4341, 0x0c },
	{ 0x446a, 0x4c },
	{ 0x446e, 0x51 },
	{ 0x4472, 0x57 },
	{ 0x44ec, 0x3f },
	{ 0x44f0, 0x44 },
	{ 0x44f4, 0x4a },
};

/* Full frame, two lanes. */
const struct camsen_reg mode_2448x2048_8bit_2l_regs[32] = {
	{ 0x303c, 0x00 },
	{ 0x30d8, 0x90 },
	{ 0x30d9, 0x02 },
	{ 0x30e2, 0x04 },
	{ 0x30e3, 0x16 },
	{ 0x30e5, 0x02 },
	{ 0x30e6, 0x0a },
	{ 0x3200, 0x05 },
	{ 0x323e, 0x33 },
	{ 0x3430, 0x02 },
	{ 0x3521, 0xed },
	{ 0x3546, 0x3b },
	{ 0x35a4, 0xd0 },
	{ 0x35a8, 0xd0 },
	{ 0x35b4, 0x08 },
	{ 0x35b5, 0x00 },
	{ 0x35b8, 0x01 },
	{ 0x35ec, 0xd0 },
	{ 0x3904, 0x03 },
	{ 0x3942, 0x00 },
	{ 0x433c, 0x8a },
	{ 0x433d, 0x02 },
	{ 0x433e, 0xe8 },
	{ 0x433f, 0x05 },
	{ 0x4340, 0x9e },
	{ 0x4341, 0x0c },
	{ 0x446a, 0x4c },
	{ 0x446e, 0x51 },
	{ 0x4472, 0x57 },
	{ 0x44ec, 0x3f },
	{ 0x44f0, 0x44 },
	{ 0x44f4, 0x4a },
};

/* 2x2 binning, four lanes. */
const struct camsen_reg mode_1224x1024_8bit_4l_binning_regs[32] = {
	{ 0x303c, 0x10 },
	{ 0x30d8, 0xc2 },
	{ 0x30d9, 0x00 },
	{ 0x30e2, 0x0c },
	{ 0x30e3, 0x4c },
	{ 0x30e5, 0x04 },
	{ 0x30e6, 0x20 },
	{ 0x3200, 0x05 },
	{ 0x323e, 0x2b },
	{ 0x3430, 0x02 },
	{ 0x3521, 0x79 },
	{ 0x3546, 0x1e },
	{ 0x35a4, 0xd0 },
	{ 0x35a8, 0xd0 },
	{ 0x35b4, 0x08 },
	{ 0x35b5, 0x00 },
	{ 0x35b8, 0x01 },
	{ 0x35ec, 0xd0 },
	{ 0x3904, 0x02 },
	{ 0x3942, 0x00 },
	{ 0x433c, 0x8a },
	{ 0x433d, 0x02 },
	{ 0x433e, 0xe8 },
	{ 0x433f, 0x05 },
	{ 0x4340, 0x9e },
	{ 0x4341, 0x0c },
	{ 0x446a, 0x4c },
	{ 0x446e, 0x51 },
	{ 0x4472, 0x57 },
	{ 0x44ec, 0x3f },
	{ 0x44f0, 0x44 },
	{ 0x44f4, 0x4a },
};

/* 2x2 binning, two lanes. */
const struct camsen_reg mode_1224x1024_8bit_2l_binning_regs[32] = {
	{ 0x303c, 0x10 },
	{ 0x30d8, 0x5c },
	{ 0x30d9, 0x01 },
	{ 0x30e2, 0x08 },
	{ 0x30e3, 0x2c },
	{ 0x30e5, 0x04 },
	{ 0x30e6, 0x14 },
	{ 0x3200, 0x05 },
	{ 0x323e, 0x2b },
	{ 0x3430, 0x02 },
	{ 0x3521, 0x79 },
	{ 0x3546, 0x1e },
	{ 0x35a4, 0xd0 },
	{ 0x35a8, 0xd0 },
	{ 0x35b4, 0x08 },
	{ 0x35b5, 0x00 },
	{ 0x35b8, 0x01 },
	{ 0x35ec, 0xd0 },
	{ 0x3904, 0x03 },
	{ 0x3942, 0x00 },
	{ 0x433c, 0x8a },
	{ 0x433d, 0x02 },
	{ 0x433e, 0xe8 },
	{ 0x433f, 0x05 },
	{ 0x4340, 0x9e },
	{ 0x4341, 0x0c },
	{ 0x446a, 0x4c },
	{ 0x446e, 0x51 },
	{ 0x4472, 0x57 },
	{ 0x44ec, 0x3f },
	{ 0x44f0, 0x44 },
	{ 0x44f4, 0x4a },
};

// The entry order carries meaning: entry 0 is the full frame, entry 1 the binning mode, and mode
// pointers elsewhere are compared with these positions. The first three vtotal_parts equal the
// bytes the entry's own register list writes to 0x30e2, 0x30e3 and 0x30e6 (6, 40, 18 is 0x06,
// 0x28, 0x12), so a change in one place has to be matched in the other. camsen_build_window_regs
// adds the crop height to the sum: 150 + 2064 = 2214 for the uncropped full frame, 176 + 1032 =
// 1208 for binning.
const struct camsen_mode supported_modes_8bit_4l[2] = {
	{
		.width = 2472,
		.height = 2064,
		.min_crop_width = 1200,
		.vtotal_parts = { 6, 40, 18, 86 },
		.reg_list = {
			.num_regs = ARRAY_SIZE(mode_2448x2048_8bit_4l_regs),
			.regs = mode_2448x2048_8bit_4l_regs,
		},
	},
	{
		.width = 1236,
		.height = 1032,
		.min_crop_width = 1200,
		.vtotal_parts = { 12, 76, 32, 56 },
		.reg_list = {
			.num_regs =
				ARRAY_SIZE(mode_1224x1024_8bit_4l_binning_regs),
			.regs = mode_1224x1024_8bit_4l_binning_regs,
		},
	},
};

// Needs as many entries as the four-lane table, in the same order, because camsen_mode_table takes
// the count from that one for both lane counts. With two lanes the sums of the parts are 122 and
// 128, giving 2186 and 1160 when uncropped.
const struct camsen_mode supported_modes_8bit_2l[2] = {
	{
		.width = 2472,
		.height = 2064,
		.min_crop_width = 1200,
		.vtotal_parts = { 4, 22, 10, 86 },
		.reg_list = {
			.num_regs = ARRAY_SIZE(mode_2448x2048_8bit_2l_regs),
			.regs = mode_2448x2048_8bit_2l_regs,
		},
	},
	{
		.width = 1236,
		.height = 1032,
		.min_crop_width = 1200,
		.vtotal_parts = { 8, 44, 20, 56 },
		.reg_list = {
			.num_regs =
				ARRAY_SIZE(mode_1224x1024_8bit_2l_binning_regs),
			.regs = mode_1224x1024_8bit_2l_binning_regs,
		},
	},
};

// Colour has the full frame alone, with the same register list and vtotal_parts as the monochrome
// entry. A smaller size requested on a colour part therefore still ends up at 2472 x 2064.
const struct camsen_mode supported_modes_8bit_color_4l[1] = {
	{
		.width = 2472,
		.height = 2064,
		.min_crop_width = 1200,
		.vtotal_parts = { 6, 40, 18, 86 },
		.reg_list = {
			.num_regs = ARRAY_SIZE(mode_2448x2048_8bit_4l_regs),
			.regs = mode_2448x2048_8bit_4l_regs,
		},
	},
};

// Must stay the same length as the four-lane colour table, whose size camsen_mode_table reports
// for both.
const struct camsen_mode supported_modes_8bit_color_2l[1] = {
	{
		.width = 2472,
		.height = 2064,
		.min_crop_width = 1200,
		.vtotal_parts = { 4, 22, 10, 86 },
		.reg_list = {
			.num_regs = ARRAY_SIZE(mode_2448x2048_8bit_2l_regs),
			.regs = mode_2448x2048_8bit_2l_regs,
		},
	},
};

// Kept as separate arrays so that ARRAY_SIZE can supply num_codes below; a code added here is
// picked up by camsen_code_supported without another edit, but it also needs a case in
// camsen_mode_table to have modes.
static const u32 codesColor[] = { MEDIA_BUS_FMT_SRGGB8_1X8 };
static const u32 codesMono[] = { MEDIA_BUS_FMT_Y8_1X8 };

const struct camsen_code_list codesListColor = {
	.num_codes = ARRAY_SIZE(codesColor),
	.codes = codesColor,
};

const struct camsen_code_list codesListMono = {
	.num_codes = ARRAY_SIZE(codesMono),
	.codes = codesMono,
};

/* Read order; 0x380e carries no serial bits. */
const u16 camsen_serial_number_registers[CAMSEN_NUM_SERIAL_REGS] = {
	0x380c, 0x380d, 0x380f, 0x3810, 0x3811, 0x3812,
};

/* Value of the pattern select register for each test-pattern menu item. */
const u32 camsen_test_pattern_val[5] = { 0, 1, 2, 3, 8 };

// Picks the table by media bus code first, then by lane count, and returns its length through
// num_modes. The tables are constant and static in lifetime, so a caller may keep a pointer to an
// entry and compare it later to see whether the mode changed.
const struct camsen_mode *camsen_mode_table(u32 nlanes, u32 code,
					    unsigned int *num_modes)
{
	switch (code) {
	case MEDIA_BUS_FMT_Y8_1X8:
		*num_modes = ARRAY_SIZE(supported_modes_8bit_4l);
		// Two lanes is the one value tested for; any other lane count gets the four-lane table, so
		// the number has to be validated before it comes here.
		return nlanes == 2 ? supported_modes_8bit_2l :
				     supported_modes_8bit_4l;
	case MEDIA_BUS_FMT_SRGGB8_1X8:
		*num_modes = ARRAY_SIZE(supported_modes_8bit_color_4l);
		return nlanes == 2 ? supported_modes_8bit_color_2l :
				     supported_modes_8bit_color_4l;
	// An unknown code gives NULL together with a count of 0. A loop bounded by the count does
	// nothing, but code that goes straight to the first entry has to test the pointer.
	default:
		*num_modes = 0;
		return NULL;
	}
}

// Colour and monochrome parts have disjoint code lists, so is_color must be settled before formats
// are enumerated or checked.
const struct camsen_code_list *camsen_codes(const struct camsen *sensor)
{
	return sensor->is_color ? &codesListColor : &codesListMono;
}

// Scans the list that camsen_codes chose for this part, so the same code can be accepted on a
// colour sensor and refused on a monochrome one.
bool camsen_code_supported(const struct camsen *sensor, u32 code)
{
	const struct camsen_code_list *list = camsen_codes(sensor);
	unsigned int i;

	for (i = 0; i < list->num_codes; i++)
		if (list->codes[i] == code)
			return true;
	return false;
}

// Relies on the client having been stored as the subdevice's private data during set-up; register
// access and the device pointer used for logging and runtime PM both go through here.
struct i2c_client *camsen_client(struct camsen *sensor)
{
	return v4l2_get_subdevdata(&sensor->sd);
}

// Sends the address and one to four value bytes as a single message, most significant byte first.
// With address 0x3514, length 2 and value 0x1800 the bytes are 35 14 18 00, so 0x3514 receives
// 0x18 and 0x3515 receives 0x00. Value bits above the given length are dropped without an error.
int camsen_write_reg(struct camsen *sensor, u16 address, unsigned int length,
		     u32 value)
{
	struct i2c_client *client = camsen_client(sensor);
	// Two address bytes plus the longest value of four.
	u8 buf[6];
	unsigned int i;
	int ret;

	// This bound keeps the copy loop inside buf and the shift count between 0 and 24; a zero
	// length would send a bare address, which merely moves the sensor's register pointer.
	if (length < 1 || length > 4)
		return -EINVAL;

	buf[0] = address >> 8;
	buf[1] = address & 0xff;
	for (i = 0; i < length; i++)
		buf[2 + i] = value >> (8 * (length - 1 - i));

	// i2c_master_send returns the number of bytes sent or a negative errno. A short transfer and a
	// bus error both become -EIO, so callers can't tell them apart.
	ret = i2c_master_send(client, buf, length + 2);
	if (ret != (int)length + 2)
		return -EIO;

	return 0;
}

// Sends one message per entry, in list order, and stops at the first failure. Entries before it
// stay in the sensor, so a caller must treat the whole list as unwritten after an error; an empty
// list succeeds.
int camsen_write_regs(struct camsen *sensor, const struct camsen_reg *entries,
		      unsigned int count)
{
	struct i2c_client *client = camsen_client(sensor);
	unsigned int i;
	int ret;

	for (i = 0; i < count; i++) {
		ret = camsen_write_reg(sensor, entries[i].address, 1,
				       entries[i].val);
		if (ret) {
			dev_err_ratelimited(&client->dev,
					    "Failed to write reg 0x%4.4x. error = %d\n",
					    entries[i].address, ret);
			return ret;
		}
	}

	return 0;
}

// Reads one byte by sending the address and then reading in the same transfer. *value is assigned
// on success alone, so after an error it still holds what the caller put there.
int camsen_read_reg(struct camsen *sensor, u16 address, u32 *value)
{
	struct i2c_client *client = camsen_client(sensor);
	u8 addr_buf[2] = { address >> 8, address & 0xff };
	u8 data = 0;
	// Both messages go to i2c_transfer together, which joins them with a repeated start, so no
	// other transfer on the adapter can move the register pointer between the address and the
	// read.
	struct i2c_msg msgs[2] = {
		{
			.addr = client->addr,
			.flags = 0,
			.len = ARRAY_SIZE(addr_buf),
			.buf = addr_buf,
		},
		{
			.addr = client->addr,
			.flags = I2C_M_RD,
			.len = 1,
			.buf = &data,
		},
	};
	int ret;

	ret = i2c_transfer(client->adapter, msgs, ARRAY_SIZE(msgs));
	// The result is the number of messages completed. A negative errno turns into a large unsigned
	// number in this comparison and so differs from 2 as well.
	if (ret != ARRAY_SIZE(msgs))
		return -EIO;

	*value = data;
	return 0;
}

// Reads the entries back one at a time and ends at the first difference. It suits registers that
// return what was written, and lists that name an address once: with two values for one address
// the later write wins and the check of the earlier entry fails.
int camsen_check_registers(struct camsen *sensor,
			   const struct camsen_reg *entries,
			   unsigned int count)
{
	struct i2c_client *client = camsen_client(sensor);
	unsigned int i;
	u32 val;
	int ret;

	for (i = 0; i < count; i++) {
		val = 0;
		ret = camsen_read_reg(sensor, entries[i].address, &val);
		if (ret)
			return ret;
		// A mismatch is logged at info level but still returned as -EIO, which makes the stream
		// start that asked for the check fail.
		if (val != entries[i].val) {
			dev_info(&client->dev,
				 "REG-VALUE-MISMATCH for Reg: %04x -> Read value: %02x - Expected value: %02x\n",
				 entries[i].address, val, entries[i].val);
			return -EIO;
		}
	}

	return 0;
}
