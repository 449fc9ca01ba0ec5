// The PHY framework's state that the test API reads (not for drivers).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../internal.h"

struct phy;

namespace hk {

// One call of the consumer API, in the order made.
struct PhyJournalEntry {
  std::string op;        // "init", "exit", "power_on", "power_off",
                         // "set_mode", "configure", "validate", "reset",
                         // "calibrate"
  struct phy* phy;       // nullptr: the call was made on an empty PHY
  std::string name;      // dev_name of the PHY, "" when empty
  int result;
  bool reached_provider; // the provider's operation ran
  std::vector<uint8_t> opts;  // configure/validate: the whole option record
  int mode = 0;          // set_mode/validate
  int submode = 0;
};

std::mutex& phy_journal_lock();
std::vector<PhyJournalEntry>& phy_journal();
// The same call on the test side's timeline.
void note_phy_call(const PhyJournalEntry& call);

// PHY references consumers hold (gets not yet put).
size_t phy_refs_held();

}  // namespace hk
