// Fault injection: the plans tests make, which every acquisition asks.
#include <hk/hk.h>

#include <algorithm>

#include "internal.h"

extern "C" {
#include <linux/errno.h>
}

namespace hk {

// An nth below 1 is raised to 1, because 0 in a plan means every matching call fails. An error of
// 0 leaves the choice to default_error.
void Faults::fail(const std::string& kind, int nth, int error) {
  plans_.push_back({{kind}, static_cast<size_t>(nth < 1 ? 1 : nth), 0, error});
}

void Faults::fail_always(const std::string& kind, int error) {
  plans_.push_back({{kind}, 0, 0, error});
}

// An empty list of kinds matches any acquisition, so the count runs across all of them.
void Faults::fail_nth(int nth, int error) {
  plans_.push_back({{}, static_cast<size_t>(nth < 1 ? 1 : nth), 0, error});
}

void Faults::fail_nth_of(const std::vector<std::string>& kinds, int nth, int error) {
  plans_.push_back({kinds, static_cast<size_t>(nth < 1 ? 1 : nth), 0, error});
}

// Errors set through set_default_error survive this.
void Faults::clear() {
  plans_.clear();
  injected_.clear();
  seen_.clear();
  total_ = 0;
}

size_t Faults::seen(const std::string& kind) const {
  auto it = seen_.find(kind);
  return it == seen_.end() ? 0 : it->second;
}

void Faults::set_default_error(const std::string& kind, int error) { defaults_[kind] = error; }

int Faults::default_error(const std::string& kind) const {
  auto it = defaults_.find(kind);
  if (it != defaults_.end())
    return it->second;
  if (kind == "alloc" || kind == "ioremap")
    return -ENOMEM;
  return -EIO;
}

// Asks the plans in the order they were made, and the first one due ends the search. After
// fail("alloc", 2, 0) the first alloc passes, the second gets -ENOMEM unless another default is
// set, and the third passes.
int Faults::check(const char* kind) {
  std::string k(kind);
  total_++;
  seen_[k]++;
  for (auto& p : plans_) {
    if (!p.kinds.empty() && std::find(p.kinds.begin(), p.kinds.end(), k) == p.kinds.end())
      continue;
    p.count++;
    if (p.nth == 0 || p.count == p.nth) {
      int err = p.error ? p.error : default_error(k);
      injected_.push_back({k, err, total_});
      return err;
    }
  }
  return 0;
}

Faults& faults() {
  static Faults f;
  return f;
}

// Fails the first acquisition, then the second, and so on until a run meets no fault. A scenario
// with three acquisitions runs four times and yields three faults, so it must be repeatable.
std::vector<InjectedFault> for_each_fault(const std::function<void()>& scenario,
                                          const std::vector<std::string>& kinds) {
  std::vector<InjectedFault> all;
  for (int n = 1; n < 10000; n++) {
    faults().clear();
    faults().fail_nth_of(kinds, n);
    scenario();
    auto inj = faults().injected();
    faults().clear();
    if (inj.empty())
      return all;
    all.push_back(inj.front());
  }
  ADD_FAILURE() << "for_each_fault: the scenario never ran without reaching a fault";
  return all;
}

}  // namespace hk

extern "C" int hk_fault(const char* kind) { return hk::faults().check(kind); }
