#pragma once
// The stored analyses of one call (facts, checklist score, tone, speaking
// metrics) and the writer of its tone. A missing call, a NULL, blank or
// unreadable document reads as nothing; only the database fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/extract.h"
#include "analysis/metrics.h"
#include "analysis/score.h"
#include "analysis/tone.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::store {

Result<std::optional<analysis::CallFacts>> call_facts(Store& store, std::int64_t id);
Result<std::optional<analysis::ScoreCard>> call_score(Store& store, std::int64_t id);
Result<std::optional<analysis::CallTone>> call_tone(Store& store, std::int64_t id);
Result<std::optional<analysis::CallMetrics>> call_metrics(Store& store, std::int64_t id);
// Stores the text unchanged; an id without a call changes nothing.
Status save_tone(Store& store, std::int64_t id, std::string_view tone_json);

// Facts, score and tone made from `transcript`, each stored when given, and
// only while the call still holds that transcript: a correction saved in the
// meantime cleared what it outdates, and it stays cleared for the backlog.
// Answers whether they were stored.
Result<bool> save_analyses_of(Store& store, std::int64_t id, std::string_view transcript,
                              const std::optional<std::string>& facts, const std::optional<std::string>& score,
                              const std::optional<std::string>& tone);

// A stored document column: its text, or nothing for NULL and for a value of
// another storage class (an unreadable document is absent, not a failure).
Result<std::optional<std::string>> document_at(const Statement& stmt, int column);

// The metrics of one call from its `speakers` text and recorded length;
// nothing when the text does not read as speaker segments.
std::optional<analysis::CallMetrics> metrics_from_stored(std::string_view speakers, std::int64_t duration_sec);

}  // namespace qedrin::store
