// Loading and unloading host modules (what insmod and rmmod do), for the
// test API's hk::load_module and friends.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hk::kmod {

int load_module(const std::string& name, const std::map<std::string, std::string>& params);
int unload_module(const std::string& name);
bool module_loaded(const std::string& name);
std::vector<std::string> module_info(const std::string& name, const std::string& tag);
std::vector<std::string> loaded_modules();
std::vector<std::string> known_modules();
void unload_all_modules();

}  // namespace hk::kmod
