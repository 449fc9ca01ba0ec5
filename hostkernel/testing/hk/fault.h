// Fault injection. Every acquisition the layer serves (kind "alloc" for the
// allocators, "ioremap", "async_register", "pad_init", and so on: see
// README) asks the fault plan first and fails with an error when the plan
// says so. A new acquisition kind needs nothing here: its implementation
// calls hk_fault("kind") (C) or hk::faults().check("kind").
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hk {

struct InjectedFault {
  std::string kind;
  int error;      // the negative errno returned
  size_t index;   // which acquisition (1-based, all kinds counted)
};

class Faults {
 public:
  // The nth acquisition of `kind` from now fails with `error` (0: the
  // kind's default error, -ENOMEM for "alloc", -ENOMEM for "ioremap", -EIO
  // otherwise unless set_default_error changed it).
  void fail(const std::string& kind, int nth = 1, int error = 0);
  // Every acquisition of `kind` fails until clear().
  void fail_always(const std::string& kind, int error = 0);
  // The nth acquisition of any kind from now fails.
  void fail_nth(int nth, int error = 0);
  // The nth acquisition among `kinds` from now fails.
  void fail_nth_of(const std::vector<std::string>& kinds, int nth, int error = 0);
  void clear();

  // What was injected since the last clear().
  const std::vector<InjectedFault>& injected() const { return injected_; }
  // Acquisitions seen since the last clear(), by kind.
  size_t seen(const std::string& kind) const;
  size_t seen() const { return total_; }

  void set_default_error(const std::string& kind, int error);
  int default_error(const std::string& kind) const;

  // Asked by every acquisition: 0, or the negative errno to fail with.
  int check(const char* kind);

 private:
  struct Plan {
    std::vector<std::string> kinds;  // empty: any kind
    size_t nth;        // counted from the plan's start, 0 = always
    size_t count = 0;
    int error;
  };
  std::vector<Plan> plans_;
  std::vector<InjectedFault> injected_;
  std::map<std::string, size_t> seen_;
  std::map<std::string, int> defaults_;
  size_t total_ = 0;
};

Faults& faults();

// Runs `scenario` once per acquisition that it reaches, each time with that
// one acquisition failing (the first, then the second, ...), and a last
// time when it reaches no further acquisition. The scenario sets up, acts
// and cleans up by itself each time; it reads hk::faults().injected() to
// know what failed. Only kinds in `kinds` are failed (all when empty).
// Returns the faults injected, one per run.
std::vector<InjectedFault> for_each_fault(const std::function<void()>& scenario,
                                          const std::vector<std::string>& kinds = {});

}  // namespace hk

extern "C" int hk_fault(const char* kind);
