#pragma once
// The analysis steps that run after the summary: the call's facts, the
// service checklist score and the customer's tone, each one JSON request to
// the language model (remote, else the resident server). A step gives
// nothing when anything fails and never fails its caller; what the user
// should know goes out as `pipeline-progress` of the step's stage.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/extract.h"
#include "analysis/score.h"
#include "analysis/tone.h"
#include "pipeline/llm_json.h"

namespace qedrin::pipeline {

// `model_path`: the runtime folder's models folder joined with the model's
// file name; only the file name is used (the summary model when it has none).
std::optional<analysis::CallFacts> extract_facts(std::string_view transcript, const std::filesystem::path& model_path,
                                                 const SettingReader& read = store_settings());
std::optional<analysis::ScoreCard> score_call(std::string_view transcript, const std::filesystem::path& model_path,
                                              const SettingReader& read = store_settings());
std::optional<analysis::CallTone> judge_tone(std::string_view transcript, const std::filesystem::path& model_path,
                                             const SettingReader& read = store_settings());

// The compact JSON texts of the steps that were asked for and gave a result.
struct ReanalysisResult {
  std::optional<std::string> facts;
  std::optional<std::string> score;
  std::optional<std::string> tone;
};

// The flagged steps, one after another in the order facts, score, tone.
ReanalysisResult reanalyze_call(std::string_view transcript, const std::filesystem::path& model_path, bool facts,
                                bool score, bool tone, const SettingReader& read = store_settings());

}  // namespace qedrin::pipeline
