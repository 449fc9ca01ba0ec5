// The firmware loader: 5.10's drivers/base/firmware_loader/main.c, with the
// file system replaced by the files the test provides.
#include "base/firmware.h"

#include <cstring>

#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/firmware.h>
#include <linux/slab.h>
}

namespace hk::firmware {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::vector<uint8_t>>& files() {
  static std::map<std::string, std::vector<uint8_t>> f;
  return f;
}

std::vector<std::string>& requests() {
  static std::vector<std::string> r;
  return r;
}

}  // namespace hk::firmware

namespace {

size_t live_images = 0;

const bool registered = [] {
  hk::on_reset([] {
    std::lock_guard<std::mutex> g(hk::firmware::lock());
    hk::firmware::files().clear();
    hk::firmware::requests().clear();
  });
  hk::register_live_counter("firmware images", [] { return live_images; });
  return true;
}();

// main.c fw_path[] without the unset fw_path_para, for the release the
// layer stands for; the test's files are in the last directory.
constexpr const char* kRelease = "5.10.0";
const std::string kSearchPath[] = {
    std::string("/lib/firmware/updates/") + kRelease,
    "/lib/firmware/updates",
    std::string("/lib/firmware/") + kRelease,
    "/lib/firmware",
};

// As main.c _request_firmware(): no result pointer or no name is -EINVAL;
// *fw is cleared on every failure. The direct file-system lookup
// (fw_get_filesystem_firmware) tries each directory of the search path:
// each read that fails (-ENOENT where there is no file, -EINVAL for an
// empty one: fs/kernel_read_file.c kernel_read_file() refuses a size of 0)
// is logged at debug level as "loading %s failed with error %d" with the
// path, and the next directory is tried; a file read is logged
// "firmware: direct-loading firmware %s" (information). Unless
// FW_OPT_NO_WARN, a failure is logged as "Direct firmware load for %s
// failed with error %d". The sysfs fallback is the kernel's default-off
// user helper: it is not modelled.
int request(const struct firmware** fw, const char* name, struct device* device, bool warn) {
  if (!fw)
    return -EINVAL;
  *fw = nullptr;
  if (!name || !name[0])
    return -EINVAL;
  // _request_firmware_prepare(): the record comes first, kzalloc(GFP_KERNEL),
  // which may sleep.
  hk::check_may_sleep("request_firmware");
  // Its allocations are the fault kind "firmware" (not "alloc"), so that a
  // test can fail a driver's optional file apart from its other memory.
  if (hk_fault("firmware"))
    return -ENOMEM;
  auto* f = static_cast<struct firmware*>(
      hk::kernel_alloc(sizeof(struct firmware), GFP_KERNEL | __GFP_ZERO, false));
  if (!f)
    return -ENOMEM;

  std::vector<uint8_t> data;
  int ret = 0;
  bool present;
  {
    std::lock_guard<std::mutex> g(hk::firmware::lock());
    hk::firmware::requests().push_back(name);
    auto it = hk::firmware::files().find(name);
    present = it != hk::firmware::files().end();
    if (present)
      data = it->second;
  }
  u8* buf = nullptr;
  for (const std::string& dir : kSearchPath) {
    std::string path = dir + "/" + name;
    ret = dir != kSearchPath[3] || !present ? -ENOENT : data.empty() ? -EINVAL : 0;
    if (!ret) {
      // The file's contents: kernel_read_file()'s buffer, whose failure
      // is a failed read too.
      buf = hk_fault("firmware")
                ? nullptr
                : static_cast<u8*>(hk::kernel_alloc(data.size(), GFP_KERNEL, false));
      if (!buf)
        ret = -ENOMEM;
    }
    if (ret < 0) {
      dev_dbg(device, "loading %s failed with error %d\n", path.c_str(), ret);
      continue;
    }
    dev_info(device, "firmware: direct-loading firmware %s\n", name);
    break;
  }
  if (ret) {
    kfree(f);
    if (warn)
      dev_warn(device, "Direct firmware load for %s failed with error %d\n", name, ret);
    return ret;
  }
  std::memcpy(buf, data.data(), data.size());
  f->size = data.size();
  f->data = buf;
  live_images++;
  *fw = f;
  return 0;
}

}  // namespace

extern "C" {

// main.c request_firmware(): FW_OPT_UEVENT, warns on failure.
int request_firmware(const struct firmware** fw, const char* name, struct device* device) {
  return request(fw, name, device, true);
}

// main.c firmware_request_nowarn(): FW_OPT_NO_WARN.
int firmware_request_nowarn(const struct firmware** fw, const char* name,
                            struct device* device) {
  return request(fw, name, device, false);
}

// main.c request_firmware_direct(): FW_OPT_NO_WARN | FW_OPT_NOFALLBACK_SYSFS.
int request_firmware_direct(const struct firmware** fw, const char* name,
                            struct device* device) {
  return request(fw, name, device, false);
}

// main.c release_firmware(): NULL is allowed; frees the data and the record.
void release_firmware(const struct firmware* fw) {
  if (!fw)
    return;
  kfree(fw->data);
  kfree(fw);
  live_images--;
}

}  // extern "C"
