// Test side of the I2C bus: adapters with target models, a record of every
// transfer, and injectable bus faults.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <linux/errno.h>
#include <linux/i2c.h>
}

struct device_node;

namespace hk {

// A device on a modelled bus. Each message addressed to it arrives whole;
// the result is 0 when every byte is acknowledged, else a negative errno
// (a NAK), which ends the transfer.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  virtual int write(std::span<const uint8_t> data) = 0;
  virtual int read(std::span<uint8_t> data) = 0;
};

struct I2cMessage {
  uint16_t addr = 0;
  bool read = false;
  // Bytes written, or bytes returned by a read.
  std::vector<uint8_t> data;
  bool operator==(const I2cMessage&) const = default;
};

// One call of i2c_transfer (i2c_master_send and i2c_master_recv make one
// transfer of one message). Messages not performed are not listed.
struct I2cTransfer {
  std::vector<I2cMessage> msgs;
  int requested = 0;  // number of messages asked for
  int result = 0;     // what i2c_transfer returned
};

// A fault for a coming transfer.
struct I2cFault {
  enum class Kind {
    Nak,    // message `at` is not acknowledged: the transfer returns `error`
    Short,  // only `at` messages are performed and reported done
  };
  Kind kind = Kind::Nak;
  int at = 0;
  int error = -ENXIO;
  // The fault waits for a transfer whose first message is to this address
  // (0: any transfer), and lets `skip` such transfers pass first.
  uint16_t addr = 0;
  int skip = 0;
};

// An I2C adapter registered with the driver model. Clients are created for
// the children of its device-tree node (their "reg" is the address) when
// the bus is registered, and bind to I2C drivers as they match.
class I2cBus {
 public:
  // `node`: the adapter's device-tree node (may be null: no clients).
  explicit I2cBus(struct device_node* node, int nr = 0);
  ~I2cBus();
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;

  // Models answer at their address; an address without one NAKs (-ENXIO).
  void attach(uint16_t addr, I2cTarget& target);
  void detach(uint16_t addr);

  // Registers the adapter and its clients (probing matching drivers).
  int add();
  // Unregisters the clients (removing their drivers) and the adapter.
  void remove();

  struct i2c_adapter* adapter() { return &adapter_; }
  // The client at an address, null if none.
  struct i2c_client* client(uint16_t addr);

  void inject(const I2cFault& fault) { faults_.push_back(fault); }
  void clear_faults() { faults_.clear(); }

  const std::vector<I2cTransfer>& transfers() const { return transfers_; }
  void clear_transfers() { transfers_.clear(); }

  // Called by i2c_transfer.
  int transfer(struct i2c_msg* msgs, int num);

 private:
  struct device_node* node_;
  struct i2c_adapter adapter_ {};
  bool added_ = false;
  std::map<uint16_t, I2cTarget*> targets_;
  std::vector<struct i2c_client*> clients_;
  std::deque<I2cFault> faults_;
  std::vector<I2cTransfer> transfers_;
};

}  // namespace hk
