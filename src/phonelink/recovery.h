#pragma once
// How well the office calls back the numbers that missed it: over the last
// days, who missed, who was reached within a day, the median wait and the
// oldest still waiting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::phonelink {

struct PendingRecovery {
  std::string key;             // canonical number
  std::int64_t missed_at = 0;  // wall-clock seconds of the first missed call
  std::int64_t hours = 0;
  bool operator==(const PendingRecovery&) const = default;
};
void to_json(Json& out, const PendingRecovery& p);

struct RecoveryStats {
  std::int64_t days = 0;
  std::int64_t missed_people = 0;
  std::int64_t recovered_people = 0;
  std::optional<std::int64_t> median_minutes;
  std::vector<PendingRecovery> pending;
  bool operator==(const RecoveryStats&) const = default;
};
void to_json(Json& out, const RecoveryStats& s);

// (canonical number, wall-clock seconds)
using PhoneTime = std::pair<std::string, std::int64_t>;

// Rows (number, time) of `sql` with `window` bound to ?1, as time pairs;
// rows without digits or a readable time are left out. On a locked connection.
Result<std::vector<PhoneTime>> load_phone_times(store::Database& conn, std::string_view window, std::string_view sql);

// `days` clamped to 1..90. Fails only when a loading statement cannot be
// prepared or bound (the database's text).
Result<RecoveryStats> phone_recovery_stats(store::Store& db, std::int64_t days);

}  // namespace qedrin::phonelink
