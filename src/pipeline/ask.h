#pragma once
// Finding calls by a question in plain Korean: the language model (remote,
// else the resident server; never a command-line run) turns the question
// into a search filter, and the call store runs it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "analysis/query.h"
#include "core/result.h"
#include "pipeline/llm_json.h"
#include "store/store.h"

namespace qedrin::pipeline {

// The question (already trimmed) -> search filter. Errors: the reader's
// "빈 응답" / "JSON 이 아님", "요약 서버가 켜져 있지 않아 말로 찾기를 쓸 수 없습니다.",
// "요약 서버가 답하지 않습니다: {}".
Result<analysis::SearchSpec> ask_search_spec(std::string_view question, const std::filesystem::path& model_path,
                                             const SettingReader& read = store_settings());

// The command's body. `gemma_model` is the model's file name inside the
// runtime folder's models (the summary model of the profile when blank);
// `limit` 50 when absent, bounded by the store to 1..500.
Result<analysis::AskResult> ask_calls(std::string_view question, std::string_view gemma_model,
                                      std::optional<std::int64_t> limit, store::Store& store = store::db_conn(),
                                      const SettingReader& read = store_settings());

}  // namespace qedrin::pipeline
