/*
 * Turns a call transcript into facts, a score card and a tone, each through its own model request.
 * The three steps share one shape: a blank transcript ends the step early, otherwise run_json_step
 * gets the step's constants, prompt, schema and answer parser. The steps share no results, so they
 * can run singly or in any combination. reanalyze_call runs the chosen ones in turn and serializes
 * what they give.
 */
#include "pipeline/analysis_steps.h"

#include "core/utf8.h"

namespace qedrin::pipeline {

namespace fs = std::filesystem;

namespace {

// White space alone counts as blank, so such a transcript costs no model request.
bool blank(std::string_view transcript) { return trim(transcript).empty(); }

}  // namespace

std::optional<analysis::CallFacts> extract_facts(std::string_view transcript, const fs::path& model_path,
                                                 const SettingReader& read) {
  if (blank(transcript)) return std::nullopt;
  // Facts is the one step with a message in the last field; score and tone leave it empty.
  const JsonStep step{analysis::kFactsStage, analysis::kFactsNPredict, analysis::kFactsReadFailure,
                      analysis::kFactsRemoteBlank};
  return run_json_step<analysis::CallFacts>(
      step, analysis::build_facts_prompt(transcript), Json(analysis::facts_schema()), model_path, read,
      [&](std::string_view answer) { return analysis::parse_facts_answer(answer, transcript); });
}

std::optional<analysis::ScoreCard> score_call(std::string_view transcript, const fs::path& model_path,
                                              const SettingReader& read) {
  if (blank(transcript)) return std::nullopt;
  const JsonStep step{analysis::kScoreStage, analysis::kScoreNPredict, analysis::kScoreReadFailure, {}};
  // The parser gets the transcript along with the answer; the lambda holds both by reference, so
  // it must not outlive this call.
  return run_json_step<analysis::ScoreCard>(
      step, analysis::build_score_prompt(transcript), Json(analysis::score_schema()), model_path, read,
      [&](std::string_view answer) { return analysis::parse_score_answer(answer, transcript); });
}

std::optional<analysis::CallTone> judge_tone(std::string_view transcript, const fs::path& model_path,
                                             const SettingReader& read) {
  if (blank(transcript)) return std::nullopt;
  const JsonStep step{analysis::kToneStage, analysis::kToneNPredict, analysis::kToneReadFailure, {}};
  return run_json_step<analysis::CallTone>(
      step, analysis::build_tone_prompt(transcript), Json(analysis::tone_schema()), model_path, read,
      [&](std::string_view answer) { return analysis::parse_tone_answer(answer, transcript); });
}

ReanalysisResult reanalyze_call(std::string_view transcript, const fs::path& model_path, bool facts, bool score,
                                bool tone, const SettingReader& read) {
  // An empty field means either that the step was not asked for or that it gave nothing; the
  // caller must tell these apart by its own flags. A step without a result does not stop the later
  // ones.
  ReanalysisResult out;
  if (facts) {
    if (auto f = extract_facts(transcript, model_path, read)) out.facts = analysis::serialize_call_facts(*f);
  }
  if (score) {
    if (auto s = score_call(transcript, model_path, read)) out.score = analysis::serialize_score_card(*s);
  }
  if (tone) {
    if (auto t = judge_tone(transcript, model_path, read)) out.tone = analysis::serialize_call_tone(*t);
  }
  return out;
}

}  // namespace qedrin::pipeline
