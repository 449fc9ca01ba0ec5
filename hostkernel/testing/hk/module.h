// Loading and unloading host modules.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hk {

// Loads a module (by its kbuild name, e.g. "morlek_switch"): parameters
// back to their defaults, then `params` applied ("name" -> "value" as on
// an insmod line), then module_init. Returns its result; a failed init
// leaves the module unloaded. -ENOENT for an unknown module, -EEXIST when
// loaded.
int load_module(const std::string& name, const std::map<std::string, std::string>& params = {});
// Runs module_exit. -ENOENT when not loaded, -EBUSY while in use.
int unload_module(const std::string& name);
bool module_loaded(const std::string& name);
// Every value of a MODULE_* tag ("description", "license", "author", ...).
std::vector<std::string> module_info(const std::string& name, const std::string& tag);
std::vector<std::string> loaded_modules();
std::vector<std::string> known_modules();
// Unloads every loaded module, last loaded first.
void unload_all_modules();

// A module loaded for a scope.
class Module {
 public:
  explicit Module(std::string name, const std::map<std::string, std::string>& params = {});
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  int status() const { return status_; }
  bool loaded() const;
  int unload();

 private:
  std::string name_;
  int status_;
};

}  // namespace hk
