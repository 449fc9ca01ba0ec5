// Test support shared by the tests of the character-device modules
// (fabgate, memlink): the start-up that creates the device node, failed one
// step at a time.
#pragma once

#include <hk/chardev.h>
#include <hk/hk.h>

#include <string>
#include <vector>

extern "C" {
#include <linux/errno.h>
#include <linux/printk.h>
}

namespace cdtest {

// The steps of a module's start-up, in order, and the message with which
// the module reports the failure of each (after "<name>: ", before ": <error>").
struct StartStep {
  const char* kind;
  const char* message;
};

inline const std::vector<StartStep>& StartSteps() {
  static const std::vector<StartStep> steps = {
      {"chrdev_region", "failed to allocate device number"},
      {"class_create", "failed to register class"},
      {"cdev_add", "failed to create character device"},
      {"device_create", "failed to create device file"},
  };
  return steps;
}

// With `module` (whose device is `name`) loaded: every step of its start-up
// is failed once, with -EIO. Each failure fails the load with that error,
// logs the step's one error line and leaves no module, node, device number,
// character device or class behind; with no failure the module loads.
// Leaves the module loaded, as it found it.
inline void ExpectStartFailuresLoggedAndUndone(const std::string& module,
                                               const std::string& name) {
  ASSERT_EQ(hk::unload_module(module), 0);
  hk::ProbeFaults p;
  p.probe = [module] { return hk::load_module(module); };
  p.undo = [module] {
    if (hk::module_loaded(module)) {
      EXPECT_EQ(hk::unload_module(module), 0);
    }
  };
  for (const StartStep& s : StartSteps()) {
    p.kinds.push_back(s.kind);
    p.messages[s.kind] = name + ": " + s.message + ": -5";
  }
  p.check = [module](const hk::InjectedFault* f, int) {
    if (!f)
      return;
    EXPECT_EQ(f->error, -EIO);
    EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 1u);
    EXPECT_FALSE(hk::module_loaded(module));
    EXPECT_TRUE(hk::nodes().empty());
    EXPECT_TRUE(hk::chrdev_regions().empty());
    EXPECT_TRUE(hk::cdevs().empty());
    EXPECT_TRUE(hk::classes().empty());
  };
  EXPECT_EQ(hk::fault_kinds(hk::check_probe_faults(p)), p.kinds);
  // Loaded again for the fixture's own checks.
  EXPECT_EQ(hk::load_module(module), 0);
}

}  // namespace cdtest
