#pragma once
// Numbers for calls recorded under a contact's name, taken from the paired
// phone's call log when its events agree and the phonebook does not object.
#include <cstdint>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::phonelink {

// Looks at up to 500 calls of the last `days` (clamped to 1..30) without a
// number; answers how many received one. Only a failing update is an error
// (earlier updates stay). The lock is taken per statement.
Result<std::uint64_t> backfill_phones_from_events(store::Store& db, std::int64_t days);

}  // namespace qedrin::phonelink
