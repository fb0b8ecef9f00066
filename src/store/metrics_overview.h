#pragma once
// The dashboard's metrics panel: speaking metrics, calls per hour and length
// band, repeat callers and filler words over the calls of a recent period.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::store {

struct HourCount {
  std::uint64_t hour = 0;
  std::int64_t count = 0;
};

struct DurationBucket {
  std::string label;
  std::int64_t count = 0;
};

struct MetricsOverview {
  std::int64_t calls_total = 0;
  std::int64_t calls_counted = 0;
  double avg_top_talk_ratio = 0.0;
  double avg_silence_ratio = 0.0;
  double avg_longest_monologue_sec = 0.0;
  double max_longest_monologue_sec = 0.0;
  double avg_interruptions = 0.0;
  double avg_turns = 0.0;
  std::vector<HourCount> by_hour;
  std::vector<DurationBucket> by_duration;
  double repeat_caller_ratio = 0.0;
  std::optional<double> filler_ratio;
  std::vector<std::pair<std::string, std::uint64_t>> filler_top;
};
void to_json(Json& j, const MetricsOverview& m);

// `days` below 1: every call. Otherwise the calls whose local `called_at` is
// at most `days` times 24 hours before the local time now.
Result<MetricsOverview> metrics_overview(Store& store, std::int64_t days);

// The same overview read from the calls' own texts on `db`, without the
// stored per-call metrics: the fallback while some are being recomputed.
Result<MetricsOverview> metrics_overview_scan(Database& db, std::int64_t days);

// The period's WHERE clause joined with `condition` (either may be empty);
// the clause text for a statement, with a leading blank when not empty.
std::string period_where(std::int64_t days, std::string_view condition);

// The statement counting the period's calls from numbers that called more
// than once. `over_calls`: read from the calls themselves (the fallback's
// statements); otherwise, within a period, from both halves of the period
// index, which hold each call's number beside its time.
std::string repeat_callers_statement(std::int64_t days, bool over_calls);

// Adds a call's most-frequent fillers to the running list: a known word gets
// the count added, a new one goes to the end.
void merge_filler_top(std::vector<std::pair<std::string, std::uint64_t>>& running,
                      const std::vector<std::pair<std::string, std::uint64_t>>& call_top);
// The five largest of the running list, ties in first-met order.
std::vector<std::pair<std::string, std::uint64_t>> top_fillers(
    std::vector<std::pair<std::string, std::uint64_t>> running);

}  // namespace qedrin::store
