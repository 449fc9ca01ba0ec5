// Device trees for tests: a .dtb compiled at build time (morlek_dtbs,
// hk::dtb("x.dtb")) or .dts text compiled by dtc when the test runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct device_node;
struct platform_device;

namespace hk {

class DeviceTree {
 public:
  static std::unique_ptr<DeviceTree> load(const std::string& dtb_path);
  static std::unique_ptr<DeviceTree> from_blob(std::vector<char> blob);
  // Runs dtc on `source` ("/dts-v1/; / { ... };").
  static std::unique_ptr<DeviceTree> from_source(const std::string& source);
  ~DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  device_node* root() const;
  // A node by path ("/switch@a0000000/ports"), or nullptr.
  device_node* find(const std::string& path) const;

  // Creates platform devices as the kernel does at boot: each child of the
  // root with a compatible string and status okay, and the children of
  // "simple-bus" nodes. Drivers already registered bind at once. Returns
  // them in tree order; they are unregistered by depopulate() or when the
  // tree goes away.
  std::vector<platform_device*> populate();
  void depopulate();
  // The platform device made for a node path, or nullptr.
  platform_device* device(const std::string& path) const;

  // References the layer's callers hold on nodes of this tree.
  int node_refs() const;

  struct Impl;

 private:
  explicit DeviceTree(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Put anywhere in a tree's source (it is a comment), marks a tree that
// breaks its binding on purpose although its driver binds it: a test of
// what a probe tolerates. With HK_DT_RECORD set, such a tree is recorded as
// "lenient-HASH.dts", which the binding check (scripts/dt-check) expects
// the binding's schema to refuse; other trees that bind must pass it.
inline constexpr char kBeyondBinding[] = "/* beyond the binding: the probe tolerates it */\n";

// dtc's output (the text of its error) when from_source fails.
const std::string& last_dtc_error();

}  // namespace hk

#ifdef HK_DTB_DIR
// The full path of a device tree blob compiled for this test program
// (morlek_dtbs / morlek_gtest DTS).
namespace hk {
inline std::string dtb(const std::string& name) { return std::string(HK_DTB_DIR) + "/" + name; }
}  // namespace hk
#endif
