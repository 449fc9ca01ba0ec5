// The I2C core's parts that the test's adapters (hk::I2cBus) build on.
#pragma once

struct device;

namespace hk::i2c {

// The release of a client the adapter created (kzalloc'd, holding its node).
void client_release(struct device* dev);
// The release of an adapter's device (the adapter is the test's object).
void adapter_release(struct device* dev);

}  // namespace hk::i2c
