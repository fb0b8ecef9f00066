#pragma once
// Human ratings of the six checklist items (table score_human) and how they
// compare with the machine's stored cards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/agreement.h"
#include "analysis/score.h"
#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::store {

using VerdictRow = std::pair<std::string, std::string>;  // [code, verdict] as stored

struct ScoringItem {
  std::int64_t id = 0;
  std::optional<std::string> called_at;
  std::optional<std::string> contact_name;
  std::optional<std::string> phone;
  std::optional<std::string> transcript;
  analysis::ScoreCard machine;
  std::vector<VerdictRow> human;
};
void to_json(Json& j, const ScoringItem& item);

struct ScoringProgress {
  std::int64_t scored_calls = 0;
  std::int64_t fully_scored = 0;
  std::int64_t scorable = 0;
};
void to_json(Json& j, const ScoringProgress& p);

inline constexpr std::string_view kUnknownItem = "모르는 항목입니다: ";
inline constexpr std::string_view kUnknownVerdict = "모르는 판정입니다: ";

// "Did"/"DidNot" store or replace the item's verdict, "Unknown" clears it.
Status set_human_verdict(Store& store, std::int64_t call_id, std::string_view code, std::string_view verdict);
Result<std::vector<VerdictRow>> call_human_score(Store& store, std::int64_t call_id);
// Least-rated first, then newest; `limit` is clamped to 1..200.
Result<std::vector<ScoringItem>> calls_for_scoring(Store& store, std::int64_t limit, bool include_done);
Result<ScoringProgress> scoring_progress(Store& store);
// Over the human verdicts of calls whose stored card reads.
Result<analysis::AgreementReport> score_agreement(Store& store);

}  // namespace qedrin::store
