// Device trees for tests: blobs compiled at build time or .dts text run
// through dtc, and the platform devices populated from them.
#include <hk/of.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "of/of.h"
#include "internal.h"

namespace hk {

struct DeviceTree::Impl {
  std::unique_ptr<of::Tree> tree;
  std::string source;  // the .dts text of from_source
};

namespace {

std::vector<DeviceTree*>& tree_objects() {
  static std::vector<DeviceTree*> t;
  return t;
}

std::string dtc_error;

struct Registrar {
  Registrar() {
    on_reset([] { dtc_error.clear(); });
  }
} registrar;

// With HK_DT_RECORD set to a directory, a tree compiled from source is
// written there when it goes away, named by what its drivers made of it:
// "bound-HASH.dts" when some probe of its nodes succeeded and none failed
// (deferrals aside), "lenient-HASH.dts" when such a tree carries
// kBeyondBinding, "failed-HASH.dts" when a probe failed, nothing when no
// driver probed it. The device-tree binding check validates the bound ones
// and expects the lenient ones to be refused.
void record_tree(const std::string& source, const of::Tree& t) {
  const char* dir = getenv("HK_DT_RECORD");
  if (!dir || !*dir || source.empty())
    return;
  const char* kind = t.probes_failed                                 ? "failed"
                     : !t.probes_bound                                ? nullptr
                     : source.find(kBeyondBinding) != std::string::npos ? "lenient"
                                                                        : "bound";
  if (!kind)
    return;
  char name[32];
  snprintf(name, sizeof(name), "-%016zx.dts", std::hash<std::string>{}(source));
  std::ofstream f(std::string(dir) + "/" + kind + name);
  f << source;
  if (!f)
    ADD_FAILURE() << "cannot record the device tree in " << dir;
}

}  // namespace

DeviceTree::DeviceTree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  tree_objects().push_back(this);
}

DeviceTree::~DeviceTree() {
  depopulate();
  record_tree(impl_->source, *impl_->tree);
  if (node_refs())
    ADD_FAILURE() << "device-tree node references not put:" << of::held_refs(impl_->tree.get());
  of::forget(impl_->tree.get());
  auto& o = tree_objects();
  o.erase(std::remove(o.begin(), o.end(), this), o.end());
}

std::unique_ptr<DeviceTree> DeviceTree::from_blob(std::vector<char> blob) {
  std::string error;
  auto impl = std::make_unique<Impl>();
  impl->tree = of::unflatten(std::move(blob), &error);
  if (!impl->tree) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return std::unique_ptr<DeviceTree>(new DeviceTree(std::move(impl)));
}

std::unique_ptr<DeviceTree> DeviceTree::load(const std::string& dtb_path) {
  std::ifstream f(dtb_path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << dtb_path;
    return nullptr;
  }
  std::vector<char> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return from_blob(std::move(blob));
}

std::unique_ptr<DeviceTree> DeviceTree::from_source(const std::string& source) {
  char in[] = "/tmp/hk-dts-XXXXXX";
  int fd = mkstemp(in);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return nullptr;
  }
  if (write(fd, source.data(), source.size()) != (ssize_t)source.size()) {
    close(fd);
    unlink(in);
    ADD_FAILURE() << "cannot write the device tree source";
    return nullptr;
  }
  close(fd);
  std::string out = std::string(in) + ".dtb";
  std::string err = std::string(in) + ".err";
  std::string cmd = std::string(HK_DTC) + " -q -I dts -O dtb -o " + out + " " + in + " 2>" + err;
  int rc = system(cmd.c_str());
  std::ifstream ef(err);
  dtc_error.assign(std::istreambuf_iterator<char>(ef), std::istreambuf_iterator<char>());
  unlink(in);
  unlink(err.c_str());
  if (rc != 0) {
    unlink(out.c_str());
    ADD_FAILURE() << "dtc failed: " << dtc_error;
    return nullptr;
  }
  auto t = load(out);
  unlink(out.c_str());
  if (t)
    t->impl_->source = source;
  return t;
}

const std::string& last_dtc_error() { return dtc_error; }

device_node* DeviceTree::root() const { return impl_->tree->root; }

device_node* DeviceTree::find(const std::string& path) const {
  return of::find(impl_->tree.get(), path);
}

std::vector<platform_device*> DeviceTree::populate() { return of::populate(impl_->tree.get()); }

void DeviceTree::depopulate() { of::depopulate(impl_->tree.get()); }

platform_device* DeviceTree::device(const std::string& path) const {
  return of::device(impl_->tree.get(), path);
}

int DeviceTree::node_refs() const { return of::node_refs(impl_->tree.get()); }

void drop_all_device_trees() {
  // Trees the test still owns are only emptied of devices; the test's
  // unique_ptr deletes them.
  for (auto* t : std::vector<DeviceTree*>(tree_objects()))
    t->depopulate();
}

}  // namespace hk
