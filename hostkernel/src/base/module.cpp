// Host modules: init/exit, metadata and parameters registered at start-up.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "internal.h"
#include "module.h"

extern "C" {
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
}

// Keeps a record for each host module and loads and unloads modules by name. The hk_module_
// functions fill the record with init, exit, info and parameters, and load_module needs it to
// exist. A load restores the parameter defaults, applies the given values and runs init; an unload
// runs exit, unless references are held. The load order is kept so that unload_all_modules can go
// through it backwards.
struct hk_module_state {
  struct module* mod = nullptr;
  initcall_t init = nullptr;
  exitcall_t exit = nullptr;
  std::vector<std::pair<std::string, std::string>> info;
  struct Param {
    std::string name;
    enum hk_param_type type;
    void* arg;
    size_t size;
    std::vector<unsigned char> defaults;
  };
  std::vector<Param> params;
  bool loaded = false;
  int refs = 0;
};

namespace hk {
namespace {

std::map<std::string, hk_module_state>& modules() {
  static std::map<std::string, hk_module_state> m;
  return m;
}

std::vector<std::string>& load_order() {
  static std::vector<std::string> o;
  return o;
}

// Makes the record on first use, so the registration calls can come in any order. std::map keeps
// its elements in place, so mod->hk stays valid as other modules are added.
hk_module_state& state(struct module* mod) {
  auto& s = modules()[mod->name];
  s.mod = mod;
  mod->hk = &s;
  return s;
}

// A value that cannot be parsed gives -EINVAL and leaves the variable as it was.
int set_param(hk_module_state::Param& p, const std::string& value) {
  const char* v = value.c_str();
  switch (p.type) {
    case HK_PARAM_BOOL: {
      bool b;
      if (value.empty()) {
        b = true;  // "name" alone on the command line
      } else if (kstrtobool(v, &b)) {
        return -EINVAL;
      }
      *static_cast<bool*>(p.arg) = b;
      return 0;
    }
    case HK_PARAM_CHARP: {
      // The string lives as long as the program; loads are few.
      static std::vector<std::string> keep;
      keep.push_back(value);
      *static_cast<const char**>(p.arg) = keep.back().c_str();
      return 0;
    }
    case HK_PARAM_INT:
    case HK_PARAM_SHORT: {
      int i;
      // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
      if (kstrtoint(v, 0, &i))
        return -EINVAL;
      if (p.type == HK_PARAM_SHORT)
        *static_cast<short*>(p.arg) = (short)i;
      else
        *static_cast<int*>(p.arg) = i;
      return 0;
    }
    case HK_PARAM_LONG: {
      long l;
      if (kstrtol(v, 0, &l))
        return -EINVAL;
      *static_cast<long*>(p.arg) = l;
      return 0;
    }
    case HK_PARAM_UINT:
    case HK_PARAM_USHORT:
    case HK_PARAM_BYTE:
    case HK_PARAM_ULONG: {
      unsigned long u;
      if (kstrtoul(v, 0, &u))
        return -EINVAL;
      if (p.type == HK_PARAM_UINT)
        *static_cast<unsigned int*>(p.arg) = (unsigned int)u;
      else if (p.type == HK_PARAM_USHORT)
        *static_cast<unsigned short*>(p.arg) = (unsigned short)u;
      else if (p.type == HK_PARAM_BYTE)
        *static_cast<unsigned char*>(p.arg) = (unsigned char)u;
      else
        *static_cast<unsigned long*>(p.arg) = u;
      return 0;
    }
  }
  return -EINVAL;
}

}  // namespace

namespace kmod {

int load_module(const std::string& name, const std::map<std::string, std::string>& params) {
  auto it = modules().find(name);
  if (it == modules().end())
    return -ENOENT;
  hk_module_state& s = it->second;
  if (s.loaded)
    return -EEXIST;
  // An earlier load may have changed these variables, so each load starts again from the values
  // saved at registration.
  for (auto& p : s.params)
    memcpy(p.arg, p.defaults.data(), p.size);
  for (auto& [k, v] : params) {
    auto pit = std::find_if(s.params.begin(), s.params.end(),
                            [&](auto& p) { return p.name == k; });
    if (pit == s.params.end()) {
      // The kernel ignores unknown parameters with a warning.
      log_message(nullptr, LOGLEVEL_WARNING,
                  format("%s: unknown parameter '%s' ignored\n", name.c_str(), k.c_str()));
      continue;
    }
    // A bad value ends the load before init runs. Parameters set before it keep their new values
    // until the next load restores the defaults.
    if (set_param(*pit, v)) {
      log_message(nullptr, LOGLEVEL_WARNING,
                  format("%s: '%s' invalid for parameter '%s'\n", name.c_str(), v.c_str(),
                         k.c_str()));
      return -EINVAL;
    }
  }
  // A module without init loads as if init had returned 0. After a failed init the module is not
  // marked loaded, so its exit will not run and the load can be tried again.
  int ret = s.init ? s.init() : 0;
  if (ret)
    return ret;
  s.loaded = true;
  load_order().push_back(name);
  return 0;
}

int unload_module(const std::string& name) {
  auto it = modules().find(name);
  if (it == modules().end() || !it->second.loaded)
    return -ENOENT;
  hk_module_state& s = it->second;
  if (s.refs > 0)
    return -EBUSY;
  if (s.exit)
    s.exit();
  s.loaded = false;
  auto& o = load_order();
  o.erase(std::remove(o.begin(), o.end(), name), o.end());
  return 0;
}

bool module_loaded(const std::string& name) {
  auto it = modules().find(name);
  return it != modules().end() && it->second.loaded;
}

std::vector<std::string> module_info(const std::string& name, const std::string& tag) {
  std::vector<std::string> v;
  auto it = modules().find(name);
  if (it == modules().end())
    return v;
  for (auto& [t, val] : it->second.info)
    if (t == tag)
      v.push_back(val);
  return v;
}

std::vector<std::string> loaded_modules() { return load_order(); }

std::vector<std::string> known_modules() {
  std::vector<std::string> v;
  for (auto& [k, s] : modules())
    v.push_back(k);
  return v;
}

// Newest first, so a module goes before those loaded ahead of it. The references are zeroed
// because -EBUSY would leave the name on the list and the loop would not end.
void unload_all_modules() {
  while (!load_order().empty()) {
    std::string n = load_order().back();
    auto& s = modules()[n];
    s.refs = 0;
    unload_module(n);
  }
}

}  // namespace kmod
}  // namespace hk

extern "C" {

void hk_module_set_init(struct module* mod, initcall_t fn) { hk::state(mod).init = fn; }

void hk_module_set_exit(struct module* mod, exitcall_t fn) { hk::state(mod).exit = fn; }

void hk_module_add_info(struct module* mod, const char* tag, const char* value) {
  hk::state(mod).info.emplace_back(tag, value);
}

// Has to run before the variable is changed, since its current bytes are saved as the default.
void hk_module_add_param(struct module* mod, const char* name, enum hk_param_type type,
                         void* arg, size_t size, unsigned int perm) {
  (void)perm;
  hk_module_state::Param p{name, type, arg, size, {}};
  p.defaults.resize(size);
  memcpy(p.defaults.data(), arg, size);
  hk::state(mod).params.push_back(std::move(p));
}

// A null module needs no count and succeeds. A module with an init is refused until that init has
// succeeded, so also while it is running; one without an init can be referenced without being
// loaded.
bool try_module_get(struct module* mod) {
  if (!mod)
    return true;
  auto& s = hk::state(mod);
  if (!s.loaded && s.init)
    return false;
  s.refs++;
  return true;
}

void module_put(struct module* mod) {
  if (!mod)
    return;
  auto& s = hk::state(mod);
  if (s.refs <= 0) {
    hk::kernel_fault(std::string("module_put without a reference on ") + mod->name);
    return;
  }
  s.refs--;
}

}  // extern "C"
