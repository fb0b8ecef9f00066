/*
 * Answers a free-text question about stored calls in two stages. The language model first turns
 * the question into a search spec, then the store is searched with that spec; the model does not
 * see the calls found. Errors of either stage are passed on to the caller, while a question that
 * yields no search condition is a normal result of its own.
 */
#include "pipeline/ask.h"

#include "analysis/answer.h"
#include "core/utf8.h"
#include "store/search.h"

namespace qedrin::pipeline {

namespace fs = std::filesystem;

Result<analysis::SearchSpec> ask_search_spec(std::string_view question, const fs::path& model_path,
                                             const SettingReader& read) {
  ModelAsk asked =
      ask_model_json(analysis::build_search_prompt(question), Json(analysis::search_spec_schema()),
                     analysis::kSearchNPredict, model_path, read, [](const std::optional<std::string>&) {
                       engines::emit_pipeline_progress(analysis::kSearchStage, analysis::kAskRemoteFallback);
                     });
  // Only an answer goes on to the parser. For local_failed, asked.text holds the failure detail
  // put into the message, not model output.
  switch (asked.end) {
    case ModelAsk::End::no_local:
    case ModelAsk::End::local_blank:
      return err(std::string(analysis::kAskNoServer));
    case ModelAsk::End::local_failed:
      return err(analysis::fill_message(analysis::kAskServerFailed, asked.text));
    case ModelAsk::End::answer:
      break;
  }
  return analysis::parse_search_spec(asked.text);
}

Result<analysis::AskResult> ask_calls(std::string_view question, std::string_view gemma_model,
                                      std::optional<std::int64_t> limit, store::Store& store,
                                      const SettingReader& read) {
  std::string_view q = trim(question);
  if (q.empty()) return err(std::string(analysis::kAskBlankQuestion));
  // Resolved before the model is asked, so a bad model name ends the call without a request.
  auto named = model_file_path(resolve_summary_model(gemma_model, read));
  if (!named.ok()) return err(named.error());
  const fs::path model_path = std::move(*named);
  auto spec = ask_search_spec(q, model_path, read);
  if (!spec.ok()) return std::move(spec).take_error();
  // Without a condition the search is skipped, and the spec is still returned so the caller can
  // show what was read from the question.
  if (!analysis::has_condition(*spec)) return analysis::ask_result_not_understood(std::move(spec).value());
  auto calls = store::search_calls_by_spec(store, *spec, limit.value_or(analysis::kAskDefaultLimit));
  if (!calls.ok()) return std::move(calls).take_error();
  Json found = Json::array();
  for (const auto& c : *calls) found.push_back(store::call_to_json(c));
  return analysis::ask_result_found(std::move(spec).value(), std::move(found));
}

}  // namespace qedrin::pipeline
