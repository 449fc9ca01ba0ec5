// The shared check that every probe failure releases everything.
#include <hk/probe_faults.h>

#include <gtest/gtest.h>

#include <hk/devices.h>
#include <hk/live.h>

#include <set>

#include <linux/printk.h>

namespace hk {

// Runs a probe repeatedly under for_each_fault() and checks each run's return value, error
// messages and leftovers. A run without an injected fault must return 0; a run with one must fail,
// leave the device unbound and log just the messages tied to that kind of fault. After p.undo()
// the live objects must equal those counted at the start. The faulted runs are returned for
// fault_kinds() and logged() to search.
std::vector<FaultRun> check_probe_faults(const ProbeFaults& p) {
  const Live before = live();
  std::vector<FaultRun> runs;
  std::set<std::string> messages_seen;
  for_each_fault(
      [&] {
        log().clear();
        int ret = p.probe();
        std::vector<LogLine> errors;
        for (const auto& l : log().lines())
          if (l.level == LOGLEVEL_ERR)
            errors.push_back(l);
        const auto& injected = faults().injected();
        // Only the first injected fault decides what the run is expected to do; null means nothing
        // was injected.
        const InjectedFault* f = injected.empty() ? nullptr : &injected.front();
        if (!f) {
          EXPECT_EQ(ret, 0) << log().dump();
        } else {
          // By default the probe must return the injected error itself. p.result can name another
          // code, or return an empty optional to accept any nonzero value.
          std::optional<int> want = p.result ? p.result(*f) : std::optional<int>(f->error);
          EXPECT_NE(ret, 0) << f->kind << " #" << f->index;
          if (want) {
            EXPECT_EQ(ret, *want) << f->kind << " #" << f->index << "\n" << log().dump();
          }
          const device* dev = p.dev ? p.dev() : nullptr;
          if (dev) {
            EXPECT_FALSE(bound(dev)) << f->kind;
          }
        }
        for (const auto& [kind, text] : p.messages) {
          bool failed = f && f->kind == kind;
          // Checked in both directions: the message must appear when its kind failed and must be
          // absent in every other run.
          EXPECT_EQ(log().contains(LOGLEVEL_ERR, text, p.log_device), failed)
              << '"' << text << "\" when " << (f ? f->kind : "nothing") << " failed\n"
              << log().dump();
          if (failed)
            messages_seen.insert(kind);
        }
        if (p.check)
          p.check(f, ret);
        if (f)
          runs.push_back({*f, ret, std::move(errors)});
        // Must come before the comparison, which counts what is still alive after the cleanup.
        p.undo();
        EXPECT_EQ(live(), before) << (f ? f->kind : "nothing failed");
      },
      p.kinds);
  // Without this, a message whose kind was never injected would pass on its absence alone.
  for (const auto& [kind, text] : p.messages)
    EXPECT_TRUE(messages_seen.count(kind)) << kind << " was never failed";
  return runs;
}

std::vector<std::string> fault_kinds(const std::vector<FaultRun>& runs) {
  std::vector<std::string> kinds;
  for (const auto& r : runs)
    kinds.push_back(r.fault.kind);
  return kinds;
}

// The text must match a whole line, not a part of it. An empty device accepts a line from any
// device.
bool logged(const std::vector<FaultRun>& runs, const std::string& text,
            const std::string& device) {
  for (const auto& r : runs)
    for (const auto& l : r.errors)
      if (l.text == text && (device.empty() || l.device == device))
        return true;
  return false;
}

}  // namespace hk
