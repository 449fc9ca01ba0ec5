// hk::I2cBus: the test's I2C adapters, their target models and faults.
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <hk/i2c.h>

#include "base/i2c.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_device.h>
#include <linux/slab.h>
}

namespace hk {

I2cBus::I2cBus(struct device_node* node, int nr) : node_(node) {
  adapter_.nr = nr;
  std::snprintf(adapter_.name, sizeof(adapter_.name), "hk-i2c-%d", nr);
  // i2c_bus_transfer casts its void pointer back to I2cBus.
  adapter_.hk_bus = this;
}

I2cBus::~I2cBus() { remove(); }

// Only the address of the target is kept, so it must stay alive while attached. A second target at
// the same address replaces the first.
void I2cBus::attach(uint16_t addr, I2cTarget& target) { targets_[addr] = &target; }

void I2cBus::detach(uint16_t addr) { targets_.erase(addr); }

int I2cBus::add() {
  if (added_) return 0;
  device_initialize(&adapter_.dev);
  adapter_.dev.release = i2c::adapter_release;
  adapter_.dev.of_node = node_;
  dev_set_name(&adapter_.dev, "i2c-%d", adapter_.nr);
  int ret = device_add(&adapter_.dev);
  if (ret) {
    // Once device_initialize has run, the device is given up by dropping its reference, even when
    // device_add failed.
    put_device(&adapter_.dev);
    return ret;
  }
  added_ = true;
  if (!node_) return 0;

  struct device_node* child;
  for_each_available_child_of_node(node_, child) {
    u32 addr;
    if (of_property_read_u32(child, "reg", &addr)) continue;
    auto* client = static_cast<struct i2c_client*>(
        kzalloc(sizeof(struct i2c_client), GFP_KERNEL));
    if (!client) {
      // The loop macro drops a child's reference only when it moves on, so leaving early must put
      // it here.
      of_node_put(child);
      return -ENOMEM;
    }
    client->addr = static_cast<unsigned short>(addr);
    client->adapter = &adapter_;
    std::snprintf(client->name, sizeof(client->name), "%s", child->name);
    device_initialize(&client->dev);
    client->dev.parent = &adapter_.dev;
    client->dev.bus = &i2c_bus_type;
    // The client needs its own reference, since the loop's goes away at the next child.
    client->dev.of_node = of_node_get(child);
    client->dev.fwnode = of_fwnode_handle(child);
    client->dev.release = i2c::client_release;
    // Address 0x1a on adapter 1 gives "1-001a".
    dev_set_name(&client->dev, "%d-%04x", adapter_.nr, client->addr);
    ret = device_add(&client->dev);
    if (ret) {
      put_device(&client->dev);
      // One client that cannot be added does not stop the others or fail the bus.
      continue;
    }
    clients_.push_back(client);
  }
  return 0;
}

void I2cBus::remove() {
  if (!added_) return;
  // Clients go in reverse order of creation and before the adapter, which is their parent device.
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
    device_unregister(&(*it)->dev);
  clients_.clear();
  device_unregister(&adapter_.dev);
  added_ = false;
}

struct i2c_client* I2cBus::client(uint16_t addr) {
  for (auto* c : clients_)
    if (c->addr == addr) return c;
  return nullptr;
}

int I2cBus::transfer(struct i2c_msg* msgs, int num) {
  // The first waiting fault for this transfer's address, if due.
  std::optional<I2cFault> fault;
  // A fault with addr 0 fits any transfer; otherwise the first message's address decides. With
  // skip 2, two fitting transfers pass and the third takes the fault, which is then erased. A
  // fault still skipping ends the search, so later ones wait behind it.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->addr && it->addr != msgs[0].addr) continue;
    if (it->skip > 0) {
      it->skip--;
      break;
    }
    fault = *it;
    faults_.erase(it);
    break;
  }

  I2cTransfer record;
  record.requested = num;
  int result = num;
  for (int i = 0; i < num; i++) {
    // With at 1 in a transfer of two messages, the first is carried out and the result is 1.
    if (fault && fault->kind == I2cFault::Kind::Short && i == fault->at) {
      result = i;
      break;
    }
    if (fault && fault->kind == I2cFault::Kind::Nak && i == fault->at) {
      result = fault->error;
      break;
    }
    struct i2c_msg& m = msgs[i];
    auto target = targets_.find(m.addr);
    if (target == targets_.end()) {
      result = -ENXIO;
      break;
    }
    I2cMessage msg;
    msg.addr = m.addr;
    msg.read = m.flags & I2C_M_RD;
    int err;
    if (msg.read) {
      err = target->second->read(std::span<uint8_t>(m.buf, m.len));
      // Read data exists only after the target has filled the buffer, while write data is copied
      // before the target sees it. A message that fails is left out of the record, but the
      // transfer is still recorded with its error.
      if (!err) msg.data.assign(m.buf, m.buf + m.len);
    } else {
      msg.data.assign(m.buf, m.buf + m.len);
      err = target->second->write(std::span<const uint8_t>(m.buf, m.len));
    }
    if (err) {
      result = err;
      break;
    }
    record.msgs.push_back(std::move(msg));
  }
  record.result = result;
  transfers_.push_back(std::move(record));
  return result;
}

}  // namespace hk

namespace hk {

int i2c_bus_transfer(void* bus, struct i2c_msg* msgs, int num) {
  return static_cast<I2cBus*>(bus)->transfer(msgs, num);
}

}  // namespace hk
