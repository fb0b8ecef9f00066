#pragma once
// The analysis backlog: fills in the facts, checklist score and tone that
// processed calls lack, from their stored transcripts. Claims no flag and may
// run beside a batch; emits no batch events.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "pipeline/analysis_steps.h"
#include "store/store.h"

namespace qedrin::pipeline {

struct BacklogResult {
  std::uint64_t total = 0;
  std::uint64_t filled = 0;
  std::uint64_t skipped = 0;
};
void to_json(nlohmann::ordered_json& j, const BacklogResult& r);

// Three optional JSON texts: facts, score, tone.
using Reanalysis = ReanalysisResult;
using ReanalyzeFn = std::function<Reanalysis(std::string_view transcript, const std::filesystem::path& model,
                                             bool facts, bool score, bool tone)>;
// The analysis steps of `reanalyze_call` with the store's settings.
ReanalyzeFn default_reanalyze();

// `limit` is clamped to 1..500. Runs the missing analyses of each listed call
// one after another; the first failing write ends the command with its text.
Result<BacklogResult> extract_facts_backlog(store::Store& db, std::string_view gemma_model, std::int64_t limit,
                                            const ReanalyzeFn& reanalyze = default_reanalyze());

}  // namespace qedrin::pipeline
