/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: the I2C bus. Adapters carry target models (see
 * hk/i2c.h); clients are the device-tree children of an adapter's node and
 * bind to I2C drivers by compatible string.
 */
#ifndef _HK_LINUX_I2C_H
#define _HK_LINUX_I2C_H

/* struct i2c_msg and the message flags come from the user-space API. */
#include_next <linux/i2c.h>

#include <linux/compiler.h>
#include <linux/device.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/types.h>

struct i2c_adapter;

struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
};

struct i2c_adapter {
	struct module *owner;
	int nr;
	char name[48];
	struct device dev;
	/* The bus model behind the adapter (hk::I2cBus). */
	void *hk_bus;
};

struct i2c_driver {
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	int (*probe_new)(struct i2c_client *client);
	void (*shutdown)(struct i2c_client *client);
	struct device_driver driver;
	const struct i2c_device_id *id_table;
};

#define to_i2c_client(d) container_of(d, struct i2c_client, dev)
#define to_i2c_driver(d) container_of(d, struct i2c_driver, driver)

HK_EXTERN_C_BEGIN
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int i2c_master_send(const struct i2c_client *client, const char *buf,
		    int count);
int i2c_master_recv(const struct i2c_client *client, char *buf, int count);
int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
extern struct bus_type i2c_bus_type;
void i2c_del_driver(struct i2c_driver *driver);
HK_EXTERN_C_END

#define i2c_add_driver(driver) i2c_register_driver(THIS_MODULE, driver)

static inline void *i2c_get_clientdata(const struct i2c_client *client)
{
	return dev_get_drvdata(&client->dev);
}

static inline void i2c_set_clientdata(struct i2c_client *client, void *data)
{
	dev_set_drvdata(&client->dev, data);
}

#define module_i2c_driver(__i2c_driver) \
	module_driver(__i2c_driver, i2c_add_driver, i2c_del_driver)

#endif /* _HK_LINUX_I2C_H */
