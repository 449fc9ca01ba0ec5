// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only I2C adapter for the arm64 real-kernel check; never shipped.
 *
 * The adapter belongs to its device-tree node, so the kernel creates the
 * node's children as I2C clients on it (the camera at 0x1a). Whatever is
 * sent to that address is answered as the sensor answers: a file of 8-bit
 * registers with 16-bit addresses and an auto-incrementing pointer (a write
 * sets the pointer from its first two bytes and stores the rest; a read
 * continues at the pointer), identification and serial registers preset,
 * every written value read back. Other addresses do not acknowledge.
 *
 * Parameters (read-only in sysfs): writes, the number of register bytes
 * stored; reads, the number read.
 */

#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>

#define VMSENSOR_ADDR 0x1a
#define VMSENSOR_NREGS 0x10000

/* Model 264 in bits 10:3 of 0x3817 and 7:5 of 0x3816, colour part. */
#define VMSENSOR_ID_LOW 0x3816
#define VMSENSOR_ID_HIGH 0x3817
#define VMSENSOR_MODEL 264

static const struct {
	u16 address;
	u8 value;
} vmsensor_serial[] = {
	{ 0x380c, 0xab }, { 0x380d, 0xfd }, { 0x380f, 0x5f },
	{ 0x3810, 0x12 }, { 0x3811, 0x34 }, { 0x3812, 0x56 },
};

static unsigned int writes;
module_param(writes, uint, 0444);
MODULE_PARM_DESC(writes, "register bytes stored");
static unsigned int reads;
module_param(reads, uint, 0444);
MODULE_PARM_DESC(reads, "register bytes read");

struct vmsensor {
	struct i2c_adapter adap;
	struct mutex lock; /* the registers and the pointer */
	u8 *regs;
	u16 pointer;
};

static int vmsensor_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs,
			 int num)
{
	struct vmsensor *s = i2c_get_adapdata(adap);
	int i, ret = num;
	u16 j;

	mutex_lock(&s->lock);
	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];

		if (m->addr != VMSENSOR_ADDR || (m->flags & I2C_M_TEN)) {
			ret = -ENXIO;
			break;
		}
		if (m->flags & I2C_M_RD) {
			for (j = 0; j < m->len; j++) {
				m->buf[j] = s->regs[s->pointer++];
				reads++;
			}
			continue;
		}
		if (m->len < 2) {
			ret = -EIO;
			break;
		}
		s->pointer = m->buf[0] << 8 | m->buf[1];
		for (j = 2; j < m->len; j++) {
			s->regs[s->pointer++] = m->buf[j];
			writes++;
		}
	}
	mutex_unlock(&s->lock);
	return ret;
}

static u32 vmsensor_func(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm vmsensor_algo = {
	.master_xfer = vmsensor_xfer,
	.functionality = vmsensor_func,
};

static int vmsensor_probe(struct platform_device *pdev)
{
	struct vmsensor *s;
	unsigned int i;
	int ret;

	s = devm_kzalloc(&pdev->dev, sizeof(*s), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	s->regs = devm_kzalloc(&pdev->dev, VMSENSOR_NREGS, GFP_KERNEL);
	if (!s->regs)
		return -ENOMEM;
	mutex_init(&s->lock);

	s->regs[VMSENSOR_ID_LOW] = (VMSENSOR_MODEL & 0x7) << 5;
	s->regs[VMSENSOR_ID_HIGH] = (VMSENSOR_MODEL >> 3) & 0x7f;
	for (i = 0; i < ARRAY_SIZE(vmsensor_serial); i++)
		s->regs[vmsensor_serial[i].address] = vmsensor_serial[i].value;

	s->adap.owner = THIS_MODULE;
	s->adap.algo = &vmsensor_algo;
	s->adap.dev.parent = &pdev->dev;
	s->adap.dev.of_node = pdev->dev.of_node;
	strscpy(s->adap.name, "vmsensor", sizeof(s->adap.name));
	i2c_set_adapdata(&s->adap, s);

	ret = i2c_add_adapter(&s->adap);
	if (ret) {
		mutex_destroy(&s->lock);
		return ret;
	}
	platform_set_drvdata(pdev, s);
	dev_info(&pdev->dev, "I2C adapter %d answers as the sensor at 0x%02x\n",
		 s->adap.nr, VMSENSOR_ADDR);
	return 0;
}

static int vmsensor_remove(struct platform_device *pdev)
{
	struct vmsensor *s = platform_get_drvdata(pdev);

	i2c_del_adapter(&s->adap);
	mutex_destroy(&s->lock);
	return 0;
}

static const struct of_device_id vmsensor_of_match[] = {
	{ .compatible = "mrlk,vm-i2c-camsen" },
	{ }
};
MODULE_DEVICE_TABLE(of, vmsensor_of_match);

static struct platform_driver vmsensor_driver = {
	.driver = {
		.name = "vmsensor",
		.of_match_table = vmsensor_of_match,
	},
	.probe = vmsensor_probe,
	.remove = vmsensor_remove,
};
module_platform_driver(vmsensor_driver);

MODULE_DESCRIPTION("Test-only I2C adapter answering as the camera sensor");
MODULE_LICENSE("GPL v2");
