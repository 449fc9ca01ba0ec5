// The test-facing side of the host kernel layer: everything a driver test
// needs to set up the machine the driver runs on, drive it and look at what
// it did. Include this (it includes the rest) and derive fixtures from
// hk::KernelTest.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <hk/time.h>
#include <hk/devices.h>
#include <hk/fault.h>
#include <hk/firmware.h>
#include <hk/irq.h>
#include <hk/log.h>
#include <hk/mmio.h>
#include <hk/module.h>
#include <hk/of.h>
#include <hk/probe_faults.h>
#include <hk/sched.h>
#include <hk/live.h>
#include <hk/timeline.h>
#include <hk/v4l2.h>

namespace hk {

// Returns the layer to a clean machine: clears the log, the access trace,
// register models that no mapping uses, fault plans and recorded sleeps, and
// moves the virtual clock one hour on (so every ratelimit window of a
// previous test has expired while time stays monotonic).
void reset();

// A fixture for driver tests: resets the layer before the test; after it,
// unloads the modules still loaded, drops the device trees still alive, and
// fails the test if kernel memory, managed resources, mappings or node
// references were left behind.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The messages of the test failures that `call` raises, kernel faults
// included, on any thread, in order; they do not fail the running test. For
// a check that a call fails the test (or does not) where EXPECT_FATAL_FAILURE
// and its kin do not fit (a table of calls, or a failure on another thread).
std::vector<std::string> failures_of(const std::function<void()>& call);

}  // namespace hk
