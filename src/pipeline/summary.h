#pragma once
// The call summary: the language model's summary of a transcript (remote
// server, resident llama-server, then a command-line run), with long calls
// summarised in parts first, and the category and one-line summary read back
// out of the summary text. Progress goes out with stage "summarize".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engines/engine_run.h"
#include "pipeline/llm_json.h"

namespace qedrin::pipeline {

// Transcripts longer than this many characters are summarised in parts.
inline constexpr std::size_t kSummaryPartChars = 4000;

// `gemma_model`: the model's file name inside the runtime folder's models
// (the summary model of the profile when blank). Errors: the missing model,
// or the command-line engine's failure.
Result<std::string> summarize_call(std::string_view transcript, std::string_view gemma_model,
                                   const SettingReader& read = store_settings());

// One model answer on `text`, with the final or the part instruction.
Result<std::string> summarize_chunk(std::string_view text, const std::filesystem::path& model_path, bool final,
                                    const SettingReader& read = store_settings());

// The prompt around the final or the part instruction.
std::string build_summary_prompt(std::string_view text, bool final);

// The answer in a command-line run's standard output: after the last model
// turn, leading line feeds dropped, before the end markers, trimmed.
std::string cut_cli_answer(std::string_view stdout_bytes);
// Exit 0, or 130 with text, is a success; else "요약 생성 실패 (code {}): {}".
Result<std::string> judge_cli_run(const engines::EngineRun& run);

// "as", "quote", "reservation", "purchase", "store", "etc", or nothing.
std::optional<std::string> summary_category(std::string_view summary);
std::optional<std::string> summary_one_line(std::string_view summary);

}  // namespace qedrin::pipeline
