/*
 * Measures how quickly missed callers are reached again, from the local phone events, missed calls
 * and calls tables. phone_recovery_stats runs four queries through load_phone_times inside one
 * db.read, collecting (number, seconds) pairs into a missed list and a reached list. Each missed
 * number is reduced to its earliest miss, then matched with its own contacts during the following
 * day. The waits of the matched numbers give the median; the rest become the pending list.
 * Matching relies on both lists carrying keys from normalize_phone, so a new source has to go
 * through the same loader.
 */
#include "phonelink/recovery.h"

#include <algorithm>
#include <unordered_map>

#include "core/phone.h"
#include "core/time.h"
#include "store/derived.h"

namespace qedrin::phonelink {
namespace {

// Length of the recovery window, one day in seconds, counted from a number's first miss in the
// period and not from its latest one.
constexpr std::int64_t kInTimeSec = 86400;
constexpr std::size_t kPendingShown = 10;

}  // namespace

void to_json(Json& out, const PendingRecovery& p) {
  out = Json::object();
  out["key"] = p.key;
  out["missed_at"] = p.missed_at;
  out["hours"] = p.hours;
}

void to_json(Json& out, const RecoveryStats& s) {
  out = Json::object();
  out["days"] = s.days;
  out["missed_people"] = s.missed_people;
  out["recovered_people"] = s.recovered_people;
  // A missing median, when nobody was recovered, stays distinguishable from a median of 0 minutes,
  // which is a real result for a callback within the first minute.
  out["median_minutes"] = or_null(s.median_minutes);
  out["pending"] = s.pending;
}

// Column 0 must be the number and column 1 the time, and ?1 is the only value bound here. A row is
// dropped on its own when either column is unusable, so one bad stamp does not cost the rest of
// the period.
Result<std::vector<PhoneTime>> load_phone_times(store::Database& conn, std::string_view window, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, window));
  std::vector<PhoneTime> out;
  while (true) {
    auto row = stmt->step();
    // A failing step is treated like the end of the rows: the pairs read so far are returned as a
    // success.
    if (!row.ok() || !*row) return out;
    if (stmt->is_null(0) || stmt->is_null(1)) continue;
    auto number = stmt->column_text(0);
    auto at = stmt->column_text(1);
    if (!number.ok() || !at.ok()) continue;
    std::string key = normalize_phone(*number);
    auto t = parse_datetime_secs(*at);
    if (t && !key.empty()) out.emplace_back(std::move(key), *t);
  }
}

Result<RecoveryStats> phone_recovery_stats(store::Store& db, std::int64_t days) {
  const std::int64_t n = std::clamp<std::int64_t>(days, 1, 90);
  // SQLite date modifier: days = 7 gives "-7 days", so on 10 March the queries start at 3 March
  // and take in today as well.
  const std::string window = "-" + std::to_string(n) + " days";
  std::vector<PhoneTime> missed;
  std::vector<PhoneTime> reached;
  // A day's text is a prefix of its stamps, so a stamp whose first ten
  // characters are on or after the day is itself on or after it: the second
  // bound changes no answer and lets the index of the stamp read the period.
  const std::string reached_calls = store::period_halves(
      "phone, called_at",
      "phone IS NOT NULL AND phone<>'' AND called_at IS NOT NULL"
      " AND substr(called_at,1,10) >= date('now','localtime', ?1) AND called_at >= date('now','localtime', ?1)");
  Status loaded = db.read([&](store::Database& conn) -> Status {
    // Missed calls come from two tables and contacts from two sources. The same call may turn up
    // twice, which is harmless because only the earliest miss and the earliest contact of a number
    // are used.
    const std::pair<std::vector<PhoneTime>*, std::string_view> loads[] = {
        {&missed,
         "SELECT phone, at FROM phone_events WHERE kind='missed' AND substr(at,1,10) >= date('now','localtime', ?1)"
         " AND at >= date('now','localtime', ?1)"},
        {&missed,
         "SELECT phone, at FROM missed_calls WHERE substr(at,1,10) >= date('now','localtime', ?1)"
         " AND at >= date('now','localtime', ?1)"},
        {&reached,
         "SELECT phone, at FROM phone_events WHERE kind IN ('answered','outgoing','dialed')\n"
         "AND substr(at,1,10) >= date('now','localtime', ?1) AND at >= date('now','localtime', ?1)"},
        {&reached, reached_calls},
    };
    for (const auto& [into, sql] : loads) {
      auto pairs = load_phone_times(conn, window, sql);
      if (!pairs.ok()) return err(pairs.error());
      into->insert(into->end(), pairs->begin(), pairs->end());
    }
    return ok_status();
  });
  if (!loaded.ok()) return err(loaded.error());

  std::unordered_map<std::string, std::int64_t> first_missed;
  for (const auto& [key, t] : missed) {
    auto [it, added] = first_missed.emplace(key, t);
    // The rows come unordered from two queries, so a later row can hold an earlier miss.
    if (!added) it->second = std::min(it->second, t);
  }

  RecoveryStats stats;
  stats.days = n;
  stats.missed_people = static_cast<std::int64_t>(first_missed.size());
  // Each number's contacts by number, so a missed number looks only at its own.
  std::unordered_map<std::string, std::vector<std::int64_t>> reached_by_key;
  for (const auto& [key, r] : reached) reached_by_key[key].push_back(r);
  std::vector<std::int64_t> minutes;
  std::vector<std::pair<std::string, std::int64_t>> waiting;
  for (const auto& [key, t0] : first_missed) {
    std::optional<std::int64_t> first_reach;
    if (auto own = reached_by_key.find(key); own != reached_by_key.end()) {
      for (std::int64_t r : own->second) {
        // Strictly after the miss and up to exactly one day later. With t0 = 1000, a contact at
        // 1000 is ignored, 87400 counts and 87401 does not. A number reached only after that stays
        // among the waiting.
        if (r > t0 && r <= t0 + kInTimeSec && (!first_reach || r < *first_reach)) first_reach = r;
      }
    }
    if (first_reach)
      minutes.push_back((*first_reach - t0) / 60);
    else
      waiting.emplace_back(key, t0);
  }
  stats.recovered_people = static_cast<std::int64_t>(minutes.size());
  if (!minutes.empty()) {
    std::sort(minutes.begin(), minutes.end());
    const std::size_t mid = minutes.size() / 2;
    // Whole minutes, rounded down: waits of 10 and 21 give (10 + 21) / 2 = 15.
    stats.median_minutes = minutes.size() % 2 == 1 ? minutes[mid] : (minutes[mid - 1] + minutes[mid]) / 2;
  }

  // If the clock text cannot be parsed, now is 0, the differences turn negative and the hours
  // below are shown as 0.
  const std::int64_t now = parse_datetime_secs(sqlite_now_local()).value_or(0);
  // Longest waiting first. The number breaks ties because the hash map's iteration order is
  // unspecified and would otherwise show through in the list.
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  for (const auto& [key, t0] : waiting) {
    // Only the list is capped, so missed_people minus recovered_people can be larger than its
    // length.
    if (stats.pending.size() == kPendingShown) break;
    const std::int64_t hours = (now - t0) / 3600;
    stats.pending.push_back({key, t0, hours > 0 ? hours : 0});
  }
  return stats;
}

}  // namespace qedrin::phonelink
