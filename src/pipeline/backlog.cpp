/*
 * Walks the calls that lack an analysis, reruns just the parts each one needs and saves whatever
 * came back. An error in the listing, the model path, an analysis or a save ends the run at once,
 * while a call that yields nothing is merely counted. The analysis itself is injected, so the loop
 * can run without a model.
 */
#include "pipeline/backlog.h"

#include <algorithm>

#include "pipeline/llm_json.h"
#include "store/analyses.h"
#include "store/calls.h"
#include "store/worklists.h"

namespace qedrin::pipeline {

void to_json(nlohmann::ordered_json& j, const BacklogResult& r) {
  j = nlohmann::ordered_json::object();
  j["total"] = r.total;
  j["filled"] = r.filled;
  j["skipped"] = r.skipped;
}

ReanalyzeFn default_reanalyze() {
  return [](std::string_view transcript, const std::filesystem::path& model, bool facts, bool score, bool tone) {
    return reanalyze_call(transcript, model, facts, score, tone);
  };
}

Result<BacklogResult> extract_facts_backlog(store::Store& db, std::string_view gemma_model, std::int64_t limit,
                                            const ReanalyzeFn& reanalyze) {
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 500);
  auto items = store::list_analysis_backlog(db, clamped);
  if (!items.ok()) return std::move(items).take_error();
  auto named = model_file_path(gemma_model);
  if (!named.ok()) return err(named.error());
  const std::filesystem::path model = std::move(*named);

  BacklogResult out;
  out.total = items->size();
  for (const auto& item : *items) {
    // An analysis that throws ends the run as an error too; calls saved before it keep their
    // results.
    auto analysed = fault_as_error("분석 작업이 비정상 종료되었습니다", [&]() -> Result<Reanalysis> {
      return reanalyze(item.transcript, model, item.need_facts, item.need_score, item.need_tone);
    });
    if (!analysed.ok()) return std::move(analysed).take_error();
    const Reanalysis& r = *analysed;
    bool stored = false;
    if (r.facts || r.score || r.tone) {
      // Not over a correction saved while the call was analysed: the next run
      // lists it again with the corrected text.
      auto saved = store::save_analyses_of(db, item.id, item.transcript, r.facts, r.score, r.tone);
      if (!saved.ok()) return std::move(saved).take_error();
      stored = *saved;
    }
    // Skipped covers both no analysis produced and a save refused because the transcript changed,
    // so a run that reaches the end has filled + skipped == total.
    if (stored)
      ++out.filled;
    else
      ++out.skipped;
  }
  return out;
}

}  // namespace qedrin::pipeline
