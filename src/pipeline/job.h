#pragma once
// One recording through conversion, speech, speakers, summary and the
// analyses: the per-call job. Jobs run one at a time in the whole process;
// each works in its own scratch folder, removed on every way out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engines/speech.h"
#include "engines/subtitles.h"

namespace qedrin::pipeline {

// Events go to every page through the process-wide sink, so the job carries
// no window handle of its own.
struct PipelineJob {
  std::string audio_path;
  std::string asr_engine;  // exactly "qwen" selects Qwen3-ASR, anything else whisper
  std::string asr_model;
  std::string asr_mmproj;
  std::string gemma_model;  // a file name in the runtime folder's models
};

struct CallProcessResult {
  std::string transcript;
  std::string summary;
  std::optional<std::string> speakers;
  std::int64_t duration_sec = 0;
  std::optional<std::string> category;
  std::optional<std::string> summary_line;
  std::optional<std::string> facts;  // JSON texts
  std::optional<std::string> score;
  std::optional<std::string> tone;
};

// The nine keys in order, null for an absent value.
nlohmann::ordered_json serialize_process_result(const CallProcessResult& r);
inline void to_json(nlohmann::ordered_json& j, const CallProcessResult& r) { j = serialize_process_result(r); }

// The steps the job calls, in its order. Each is a plain function so that the
// order, the texts and the clean-up can be tried without the engines.
struct PipelineSteps {
  std::function<Result<std::filesystem::path>(const std::filesystem::path& runtime,
                                              const std::filesystem::path& scratch,
                                              const std::filesystem::path& recording)>
      convert_to_wav;
  std::function<Result<engines::SpeechResult>(const std::filesystem::path& scratch, const std::filesystem::path& wav,
                                              std::string_view engine, std::string_view model, std::string_view mmproj)>
      transcribe;
  // The separation output document, or nothing.
  std::function<std::optional<std::string>(const std::filesystem::path& scratch, const std::filesystem::path& wav)>
      diarize;
  std::function<std::optional<std::string>(const std::vector<engines::TranscriptSegment>& segments,
                                           std::string_view diar_out)>
      assign_speakers;
  // Free graphics memory in MiB; 0 is no reading.
  std::function<unsigned long long()> free_vram_mb;
  // Whether the summary goes to a remote language server (no local memory is used then).
  std::function<bool()> summary_is_remote;
  // Whether this computer's language server already runs with the model:
  // the memory it needs is then in use by it, not wanting.
  std::function<bool(const std::filesystem::path& model_file)> summary_server_loaded;
  std::function<Result<std::string>(std::string_view transcript, std::string_view gemma_model)> summarize;
  std::function<std::optional<std::string>(std::string_view summary)> category;
  std::function<std::optional<std::string>(std::string_view summary)> one_line;
  std::function<bool()> deep_analysis;
  // Each answers the record's JSON text or nothing.
  std::function<std::optional<std::string>(std::string_view transcript, const std::filesystem::path& model)> facts;
  std::function<std::optional<std::string>(std::string_view transcript, const std::filesystem::path& model)> score;
  std::function<std::optional<std::string>(std::string_view transcript, const std::filesystem::path& model)> tone;
};

// The real steps: the runtime folder's engines, the settings in the store.
const PipelineSteps& default_pipeline_steps();

// (size − 44) / 32000 for a 16 kHz mono 16-bit WAV; 0 below 44 bytes or
// when the size is unknown.
std::int64_t wav_duration_secs(std::optional<std::uintmax_t> size);

// The graphics-memory need of a summary in MiB: the model file's size in
// MiB + 1500, or 8500 when the file's size cannot be read.
unsigned long long summary_vram_need_mb(const std::filesystem::path& model_file);

// The job itself, blocking; waits for any job already running.
Result<CallProcessResult> process_one_call(const PipelineJob& job,
                                           const PipelineSteps& steps = default_pipeline_steps());

// The job with an escaping failure turned into an error text, so that a
// fault inside one job never takes its caller down. Call it from blocking
// work (the blocking pool or the scheduler thread), never from a task.
Result<CallProcessResult> run_pipeline_job(const PipelineJob& job,
                                           const PipelineSteps& steps = default_pipeline_steps());

}  // namespace qedrin::pipeline
