// Every failure of a probe releases everything: runs a probe (or a module's
// start) once per acquisition it reaches, with that acquisition failing, and
// makes the checks every such test makes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <hk/fault.h>
#include <hk/log.h>

struct device;

namespace hk {

// One run in which an acquisition failed.
struct FaultRun {
  InjectedFault fault;
  int result;                   // what the probe returned
  std::vector<LogLine> errors;  // the error-level lines the probe logged
};

struct ProbeFaults {
  // Sets up and probes; returns the probe's result (0: it succeeded).
  std::function<int()> probe;
  // Undoes the probe and whatever it set up. Afterwards the kernel side must
  // hold what it held before the first run (hk::live()).
  std::function<void()> undo;
  // The device that must not be bound after a failure (nullptr: there is
  // none to look at, for example when the driver never registered).
  std::function<const device*()> dev;
  // Only these kinds are failed (all when empty).
  std::vector<std::string> kinds;
  // What a failure returns: the injected error unless this says otherwise;
  // std::nullopt accepts any error.
  std::function<std::optional<int>(const InjectedFault&)> result;
  // Per kind, the error message a failure of that kind logs (on
  // `log_device` when it is not empty). The message appears exactly in the
  // runs where its kind failed, and every kind listed must be failed once
  // at least.
  std::map<std::string, std::string> messages;
  std::string log_device;
  // Further checks after every run, before undo(); `fault` is nullptr in the
  // last run, where nothing failed.
  std::function<void(const InjectedFault* fault, int result)> check;
};

// Makes the checks: the probe fails with the expected result whenever an
// acquisition fails and succeeds when none does, the device is left
// unbound, the messages appear where they should, and after undo() nothing
// is held. Returns the runs with a failure, in order.
std::vector<FaultRun> check_probe_faults(const ProbeFaults& p);

// The kinds failed, one per run.
std::vector<std::string> fault_kinds(const std::vector<FaultRun>& runs);
// Some run logged this error message (on `device` when given).
bool logged(const std::vector<FaultRun>& runs, const std::string& text,
            const std::string& device = {});

}  // namespace hk
