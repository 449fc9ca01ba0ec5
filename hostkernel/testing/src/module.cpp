// Loading and unloading host modules from a test.
#include <hk/module.h>

#include "base/module.h"

namespace hk {

int load_module(const std::string& name, const std::map<std::string, std::string>& params) {
  return kmod::load_module(name, params);
}

int unload_module(const std::string& name) { return kmod::unload_module(name); }

bool module_loaded(const std::string& name) { return kmod::module_loaded(name); }

std::vector<std::string> module_info(const std::string& name, const std::string& tag) {
  return kmod::module_info(name, tag);
}

std::vector<std::string> loaded_modules() { return kmod::loaded_modules(); }

std::vector<std::string> known_modules() { return kmod::known_modules(); }

void unload_all_modules() { kmod::unload_all_modules(); }

// The load uses name_ because name has already been moved from; name_ must therefore stay declared
// before status_. A failed load is kept in status_.
Module::Module(std::string name, const std::map<std::string, std::string>& params)
    : name_(std::move(name)), status_(load_module(name_, params)) {}

Module::~Module() {
  // Unloads only if this object's load succeeded and the module is still there, since the test may
  // have called unload() already.
  if (status_ == 0 && module_loaded(name_))
    unload_module(name_);
}

bool Module::loaded() const { return module_loaded(name_); }

int Module::unload() { return unload_module(name_); }

}  // namespace hk
