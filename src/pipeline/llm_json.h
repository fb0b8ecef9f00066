#pragma once
// Asking the language model for a JSON answer: the remote language server
// when `remote_llama_url` is set, else the resident llama-server when
// resident servers are on; never a one-off command-line run. The analysis
// steps and the plain-language search share this route and word its
// outcomes themselves.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/answer.h"
#include "core/json.h"
#include "core/result.h"
#include "engines/engine_http.h"
#include "engines/engine_run.h"
#include "engines/engine_text.h"

namespace qedrin::pipeline {

using engines::SettingReader;

// The store's settings (get_setting on the one connection).
SettingReader store_settings();

// The summary model of the setup profiles (both profiles carry the same one).
inline constexpr std::string_view kProfileSummaryModel = "gemma-4-E4B-it-Q4_K_M.gguf";

// The summary-model file of a profile key; empty for a key that names no profile.
std::string summary_model_for_profile(std::string_view profile_key);

// The language-model file name to use: `given` when it is not blank, else
// the `gemma_model` setting when not blank, else the summary model of the
// profile in `profile_key` (the setup's profile when none is stored).
std::string resolve_summary_model(std::string_view given, const SettingReader& read);

// runtime/models/<name>; refused when the name holds a NUL.
Result<std::filesystem::path> model_file_path(std::string_view name);

// The file name the resident server is started with: the path's last
// component, or the resolved summary model when the path has none. Nothing
// when that is empty or not valid UTF-8.
std::optional<std::string> model_file_name(const std::filesystem::path& model_path, const SettingReader& read);

// The model name when the resident language server may be used: resident
// servers on, a usable model file name, and llama-server under bin/llama.
std::optional<std::string> resident_llama_model(const std::filesystem::path& model_path, const SettingReader& read);

// How asking the model ended.
struct ModelAsk {
  enum class End {
    answer,        // `text` is the answer, not blank
    no_local,      // no usable remote answer and the local server may not be used
    local_failed,  // the local server did not start or its request failed; `text` says why
    local_blank,   // the local server answered blank (it keeps running)
  };
  End end = End::no_local;
  std::string text;
};

// What went wrong with the remote server before the local one is tried:
// `failure` is its error text, or nothing for a blank answer.
using RemoteTrouble = std::function<void(const std::optional<std::string>& failure)>;

// Remote first (a non-blank remote answer is final), then the resident
// server. A failed local start or request stops the language server once no
// other request is in flight on it.
ModelAsk ask_model_json(const std::string& prompt, const Json& schema, std::uint32_t n_predict,
                        const std::filesystem::path& model_path, const SettingReader& read,
                        const RemoteTrouble& on_remote_trouble);

// The shared JSON step of the analyses (facts, score, tone).
struct JsonStep {
  std::string_view stage;
  std::uint32_t n_predict = 512;
  std::string_view read_failure;          // lead text with "{}" for the reason
  std::string_view remote_blank_message;  // empty: a blank remote answer turns to the local server silently
};

using engines::kRemoteFailed;
inline constexpr std::string_view kResidentSkipped = "상주 서버 실패, 이번 통화는 건너뜀: {}";

// Runs the route and reads the answer with `read_answer` (answer text ->
// record, or the reason). Every failure is a `pipeline-progress` message of
// the step's stage or silent; the result is then nothing.
template <typename T>
std::optional<T> run_json_step(const JsonStep& step, const std::string& prompt, const Json& schema,
                               const std::filesystem::path& model_path, const SettingReader& read,
                               const std::function<Result<T>(std::string_view)>& read_answer) {
  ModelAsk asked =
      ask_model_json(prompt, schema, step.n_predict, model_path, read, [&](const std::optional<std::string>& failure) {
        if (failure)
          engines::emit_pipeline_progress(step.stage, analysis::fill_message(kRemoteFailed, *failure));
        else if (!step.remote_blank_message.empty())
          engines::emit_pipeline_progress(step.stage, step.remote_blank_message);
      });
  switch (asked.end) {
    case ModelAsk::End::no_local:
    case ModelAsk::End::local_blank:
      return std::nullopt;
    case ModelAsk::End::local_failed:
      engines::emit_pipeline_progress(step.stage, analysis::fill_message(kResidentSkipped, asked.text));
      return std::nullopt;
    case ModelAsk::End::answer:
      break;
  }
  Result<T> value = read_answer(asked.text);
  if (!value.ok()) {
    engines::emit_pipeline_progress(step.stage, analysis::fill_message(step.read_failure, value.error()));
    return std::nullopt;
  }
  return std::move(value).value();
}

}  // namespace qedrin::pipeline
