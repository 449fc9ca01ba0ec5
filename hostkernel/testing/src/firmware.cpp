// The test side of the firmware loader.
#include <hk/firmware.h>

#include "base/firmware.h"

namespace hk {

// Data already provided under this name is replaced.
void provide_firmware(const std::string& name, std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> g(firmware::lock());
  firmware::files()[name] = std::move(data);
}

void withhold_firmware(const std::string& name) {
  std::lock_guard<std::mutex> g(firmware::lock());
  firmware::files().erase(name);
}

// The list is copied while the lock is held, so the caller can read its copy without locking.
std::vector<std::string> firmware_requests() {
  std::lock_guard<std::mutex> g(firmware::lock());
  return firmware::requests();
}

}  // namespace hk
