// Internals of the description cache, shared by Open and Load, and the
// seams through which the tests replace the user database.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "terminfo.h"

namespace terminfo::detail {

// Enters `record` under each of its names in one critical section.
void CacheInsert(const std::shared_ptr<const Terminfo>& record);

// The home directory of the process's user from the system user database.
Result<std::string> SystemUserHome();

// Replaces the user-database lookup (nullptr restores the system one) and
// forgets the result of an earlier lookup.
void SetUserHomeLookupForTesting(std::function<Result<std::string>()> lookup);

// Empties the cache and forgets the user lookup.
void ResetForTesting();

}  // namespace terminfo::detail
