#pragma once
// Data of our own kept beside the calls so that the whole-archive commands
// read small tables and indexes instead of every call's texts: serial numbers
// and open follow-ups of each call's facts (kept by triggers on every write
// of `calls`), and each call's speaking metrics and filler counts (computed
// here for the calls that triggers mark as changed).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

// The index of the calls' periods comes in two halves: calls with a length,
// by time, and calls without one yet, by id, so that filing a backlog adds
// to the end of the second instead of all over the first. A statement that
// reads a period's columns from the index reads both: this is `columns` of
// every call that meets `condition` (empty: every call) from both halves, a
// compound statement to select from.
std::string period_halves(std::string_view columns, std::string_view condition);

// Creates the side tables, their triggers and the extra indexes; on a file
// that had none of them yet, fills them from the calls there. Runs inside the
// open, after the column migrations.
Status ensure_derived(Database& db);

// Computes the metrics of every call marked as changed. On the writer.
Status refresh_call_metrics(Database& db);

// One call's contribution to the metrics overview.
struct CallDerived {
  bool speaking = false;  // readable speaker segments
  double top_ratio = 0.0;
  double silence_ratio = 0.0;
  double monologue_sec = 0.0;
  std::int64_t interruptions = 0;
  std::int64_t turns = 0;
  bool fillers_read = false;  // a transcript text was counted
  std::uint64_t words = 0;
  std::uint64_t fillers = 0;
  std::vector<std::pair<std::string, std::uint64_t>> filler_top;
};

// The stored form of a call's most frequent fillers ("word\tcount\n" each).
std::string encode_filler_top(const std::vector<std::pair<std::string, std::uint64_t>>& top);
std::vector<std::pair<std::string, std::uint64_t>> decode_filler_top(std::string_view text);

}  // namespace qedrin::store
