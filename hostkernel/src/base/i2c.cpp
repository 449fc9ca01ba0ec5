// The I2C bus of the host kernel layer: adapters backed by hk::I2cBus,
// clients from the device tree, drivers matched by compatible string.
#include <cstdio>
#include <cstring>
#include <optional>

#include "i2c.h"
#include "internal.h"
#include "power/runtime.h"

extern "C" {
#include <linux/i2c.h>
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_device.h>
#include <linux/pm_runtime.h>
#include <linux/slab.h>
}

namespace {

// Connects I2C clients to their drivers through the driver core and hands messages to the
// adapter's bus. i2c_register_driver puts a driver on i2c_bus_type, and the core then calls the
// match, probe and remove callbacks here, which turn the generic device and driver back into their
// I2C types. The send and receive helpers build a single message and go through i2c_transfer.
int i2c_device_match(struct device* dev, struct device_driver* drv) {
  if (!drv->of_match_table) return 0;
  return of_match_device(drv->of_match_table, dev) != nullptr;
}

// probe_new is preferred; the older probe gets a null id, since the match came from the device
// tree and not from an id table.
int i2c_device_probe(struct device* dev) {
  struct i2c_client* client = to_i2c_client(dev);
  struct i2c_driver* driver = to_i2c_driver(dev->driver);
  if (driver->probe_new) return driver->probe_new(client);
  if (driver->probe) return driver->probe(client, nullptr);
  return -ENODEV;
}

int i2c_device_remove(struct device* dev) {
  struct i2c_driver* driver = to_i2c_driver(dev->driver);
  int ret = 0;
  if (driver->remove) ret = driver->remove(to_i2c_client(dev));
  hk::rpm::cancel(dev);
  return ret;
}

}  // namespace

namespace hk::i2c {

void client_release(struct device* dev) {
  struct i2c_client* client = to_i2c_client(dev);
  hk::rpm::cancel(dev);
  of_node_put(dev->of_node);
  kfree(client);
}

// Empty but needed: put_device faults on a device without a release function.
void adapter_release(struct device*) {}

}  // namespace hk::i2c

extern "C" {

struct bus_type i2c_bus_type = {
    .name = "i2c",
    .match = i2c_device_match,
    .probe = i2c_device_probe,
    .remove = i2c_device_remove,
    .shutdown = nullptr,
    .pm = nullptr,
};

int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num) {
  if (!adap || !adap->hk_bus) return -EINVAL;
  if (num <= 0) return -EINVAL;
  return hk::i2c_bus_transfer(adap->hk_bus, msgs, num);
}

int i2c_master_send(const struct i2c_client* client, const char* buf,
                    int count) {
  struct i2c_msg msg = {};
  msg.addr = client->addr;
  // Only the ten-bit address flag is taken from the client; with I2C_M_RD clear the message is a
  // write.
  msg.flags = client->flags & I2C_M_TEN;
  msg.len = static_cast<__u16>(count);
  msg.buf = reinterpret_cast<__u8*>(const_cast<char*>(buf));
  int ret = i2c_transfer(client->adapter, &msg, 1);
  // One message done means all bytes went out.
  return ret == 1 ? count : ret;
}

int i2c_master_recv(const struct i2c_client* client, char* buf, int count) {
  struct i2c_msg msg = {};
  msg.addr = client->addr;
  msg.flags = (client->flags & I2C_M_TEN) | I2C_M_RD;
  msg.len = static_cast<__u16>(count);
  msg.buf = reinterpret_cast<__u8*>(buf);
  int ret = i2c_transfer(client->adapter, &msg, 1);
  return ret == 1 ? count : ret;
}

// The bus has to be set first: driver_register refuses a driver without one and may probe devices
// before it returns.
int i2c_register_driver(struct module* owner, struct i2c_driver* driver) {
  driver->driver.owner = owner;
  driver->driver.bus = &i2c_bus_type;
  return driver_register(&driver->driver);
}

void i2c_del_driver(struct i2c_driver* driver) {
  driver_unregister(&driver->driver);
}

}  // extern "C"

