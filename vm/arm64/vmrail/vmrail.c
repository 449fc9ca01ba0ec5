// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only I2C adapter for the arm64 real-kernel check; never shipped.
 *
 * The adapter belongs to its device-tree node. What is sent to address 0x48
 * is answered as the board's voltage supervisor answers: 8-bit registers
 * behind an 8-bit pointer that increments (a write sets the pointer from
 * its first byte and stores the rest; a read continues at the pointer).
 * Other addresses do not acknowledge (-ENXIO), as an absent device. SMBus
 * requests (i2cget) come through the core's emulation as plain messages.
 *
 * Every message on the bus is recorded, one line each, in debugfs
 * (vmrail/transactions):
 *   "w 0xAA B0 B1 ..."  a write of those bytes to address AA
 *   "r 0xAA N"          a read of N bytes from address AA
 *   " nack" appended when the address did not acknowledge.
 */

#include <linux/debugfs.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>

#define VMRAIL_ADDR 0x48
#define VMRAIL_NREGS 256
#define VMRAIL_LOG_SIZE 8192

struct vmrail {
	struct i2c_adapter adap;
	struct mutex lock; /* the registers, the pointer and the record */
	u8 regs[VMRAIL_NREGS];
	u8 pointer;
	char *log;
	size_t log_len;
	struct dentry *dir;
};

static __printf(2, 3) void vmrail_record(struct vmrail *s, const char *fmt,
					  ...)
{
	va_list args;
	int n;

	if (s->log_len >= VMRAIL_LOG_SIZE - 1)
		return;
	va_start(args, fmt);
	n = vscnprintf(s->log + s->log_len, VMRAIL_LOG_SIZE - s->log_len,
		       fmt, args);
	va_end(args);
	s->log_len += n;
}

static void vmrail_record_msg(struct vmrail *s, const struct i2c_msg *m,
			      bool ack)
{
	u16 i;

	if (m->flags & I2C_M_RD) {
		vmrail_record(s, "r 0x%02x %u", m->addr, m->len);
	} else {
		vmrail_record(s, "w 0x%02x", m->addr);
		for (i = 0; i < m->len; i++)
			vmrail_record(s, " %02x", m->buf[i]);
	}
	vmrail_record(s, "%s\n", ack ? "" : " nack");
}

static int vmrail_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs,
		       int num)
{
	struct vmrail *s = i2c_get_adapdata(adap);
	int i, ret = num;
	u16 j;

	mutex_lock(&s->lock);
	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];
		bool ack = m->addr == VMRAIL_ADDR && !(m->flags & I2C_M_TEN);

		vmrail_record_msg(s, m, ack);
		if (!ack) {
			ret = -ENXIO;
			break;
		}
		if (m->flags & I2C_M_RD) {
			for (j = 0; j < m->len; j++)
				m->buf[j] = s->regs[s->pointer++];
			continue;
		}
		if (!m->len)
			continue;
		s->pointer = m->buf[0];
		for (j = 1; j < m->len; j++)
			s->regs[s->pointer++] = m->buf[j];
	}
	mutex_unlock(&s->lock);
	return ret;
}

static u32 vmrail_func(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
}

static const struct i2c_algorithm vmrail_algo = {
	.master_xfer = vmrail_xfer,
	.functionality = vmrail_func,
};

static int vmrail_show(struct seq_file *m, void *unused)
{
	struct vmrail *s = m->private;

	mutex_lock(&s->lock);
	seq_write(m, s->log, s->log_len);
	mutex_unlock(&s->lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(vmrail);

static int vmrail_probe(struct platform_device *pdev)
{
	struct vmrail *s;
	int ret;

	s = devm_kzalloc(&pdev->dev, sizeof(*s), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	s->log = devm_kzalloc(&pdev->dev, VMRAIL_LOG_SIZE, GFP_KERNEL);
	if (!s->log)
		return -ENOMEM;
	mutex_init(&s->lock);

	s->adap.owner = THIS_MODULE;
	s->adap.algo = &vmrail_algo;
	s->adap.dev.parent = &pdev->dev;
	s->adap.dev.of_node = pdev->dev.of_node;
	strscpy(s->adap.name, "vmrail", sizeof(s->adap.name));
	i2c_set_adapdata(&s->adap, s);

	ret = i2c_add_adapter(&s->adap);
	if (ret) {
		mutex_destroy(&s->lock);
		return ret;
	}
	s->dir = debugfs_create_dir("vmrail", NULL);
	debugfs_create_file("transactions", 0444, s->dir, s, &vmrail_fops);
	platform_set_drvdata(pdev, s);
	dev_info(&pdev->dev,
		 "I2C adapter %d answers as the voltage supervisor at 0x%02x\n",
		 s->adap.nr, VMRAIL_ADDR);
	return 0;
}

static int vmrail_remove(struct platform_device *pdev)
{
	struct vmrail *s = platform_get_drvdata(pdev);

	debugfs_remove_recursive(s->dir);
	i2c_del_adapter(&s->adap);
	mutex_destroy(&s->lock);
	return 0;
}

static const struct of_device_id vmrail_of_match[] = {
	{ .compatible = "mrlk,vm-i2c-rail" },
	{ }
};
MODULE_DEVICE_TABLE(of, vmrail_of_match);

static struct platform_driver vmrail_driver = {
	.driver = {
		.name = "vmrail",
		.of_match_table = vmrail_of_match,
	},
	.probe = vmrail_probe,
	.remove = vmrail_remove,
};
module_platform_driver(vmrail_driver);

MODULE_DESCRIPTION("Test-only I2C adapter answering as the voltage supervisor");
MODULE_LICENSE("GPL v2");
