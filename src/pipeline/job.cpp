/*
 * Turns one recording into a transcript, a summary and optional analyses by calling a table of
 * replaceable steps in a fixed order. A process-wide lock lets one job run at a time, and each job
 * gets a scratch folder that a guard object deletes on the way out. Errors from conversion, speech
 * recognition and the summary end the job; speaker separation, category, one-line summary and
 * analyses may yield nothing and leave their fields empty. Later steps build on earlier output, so
 * speaker labels must be in the transcript before it is summarised.
 */
#include "pipeline/job.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "core/utf8.h"
#include "engines/audio_prep.h"
#include "engines/engine_http.h"
#include "engines/engine_run.h"
#include "engines/resident.h"
#include "pipeline/analysis_steps.h"
#include "pipeline/llm_json.h"
#include "pipeline/speakers.h"
#include "pipeline/summary.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"

namespace qedrin::pipeline {

namespace fs = std::filesystem;

namespace {

// Held for the whole of a job: one recording at a time in the process.
std::mutex PIPELINE_LOCK;
std::atomic<std::uint64_t> JOB_COUNTER{0};

constexpr std::string_view kNoAudio = "음성 파일이 없습니다(이동·삭제됨): {}";
constexpr std::string_view kNoSpeech = "인식된 음성이 없습니다 (무음·손상·녹음 오류 가능)";
constexpr std::string_view kLowVram =
    "그래픽 메모리가 부족합니다 (Gemma 요약에 약 {}MB 필요, 현재 {}MB 남음). Chrome·LM Studio 등 그래픽카드를 쓰는 "
    "다른 프로그램을 종료한 뒤 다시 시도하세요.";

// Removes the scratch folder however the job leaves.
class ScratchFolder {
 public:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  // The error_code form keeps a failed delete from throwing out of a destructor, which would end
  // the process; a folder that cannot be removed is left behind.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool is_blank(std::string_view text) { return trim(text).empty(); }

Result<CallProcessResult> run_steps(const PipelineJob& job, const PipelineSteps& steps, const fs::path& runtime,
                                    const fs::path& scratch) {
  std::error_code ec;
  const auto audio = fs::status(job.audio_path, ec);
  // A status that cannot be read gets the same text as a missing file, before any engine is
  // started.
  if (ec || !fs::exists(audio)) return err(fmt::format(fmt::runtime(kNoAudio), job.audio_path));

  engines::emit_pipeline_progress("convert", "오디오 변환 중…");
  auto wav = steps.convert_to_wav(runtime, scratch, job.audio_path);
  if (!wav.ok()) return std::move(wav).take_error();

  CallProcessResult out;
  std::error_code size_ec;
  const auto size = fs::file_size(*wav, size_ec);
  out.duration_sec = wav_duration_secs(size_ec ? std::nullopt : std::optional<std::uintmax_t>(size));

  const std::string_view label = job.asr_engine == "qwen" ? "Qwen3-ASR" : "whisper";
  engines::emit_pipeline_progress("transcribe", fmt::format("자막 생성 중 ({})…", label));
  auto speech = steps.transcribe(scratch, *wav, job.asr_engine, job.asr_model, job.asr_mmproj);
  if (!speech.ok()) return std::move(speech).take_error();
  // Whitespace alone counts as no speech, so an empty transcript does not reach the summary.
  if (is_blank(speech->transcript)) return err(std::string(kNoSpeech));
  out.transcript = std::move(speech->transcript);

  engines::emit_pipeline_progress("transcribe", "화자분리 중…");
  out.speakers = steps.diarize(scratch, *wav);
  // Labelling needs both segments and separation output. If either is absent, or the labelling
  // yields nothing, the plain transcript stays and the job goes on.
  if (speech->segments && out.speakers) {
    if (auto labelled = steps.assign_speakers(*speech->segments, *out.speakers)) out.transcript = std::move(*labelled);
  }

  engines::emit_pipeline_progress("summarize", "요약 생성 중 (Gemma)…");
  const fs::path model_file = runtime / "models" / job.gemma_model;
  // A remote language server uses none of this computer's graphics memory,
  // and our own that holds the model already has what it needs: counted as
  // another program's use, it failed every call of a batch after the first.
  const bool loaded = steps.summary_server_loaded && steps.summary_server_loaded(model_file);
  if (!steps.summary_is_remote() && !loaded) {
    const unsigned long long free = steps.free_vram_mb();
    // Zero is no reading, so the check is passed over instead of failing the call. With a need of
    // 6620, 6619 free is refused and 6620 goes ahead.
    if (free > 0) {
      const unsigned long long need = summary_vram_need_mb(model_file);
      if (free < need) return err(fmt::format(fmt::runtime(kLowVram), need, free));
    }
  }
  auto summary = steps.summarize(out.transcript, job.gemma_model);
  if (!summary.ok()) return std::move(summary).take_error();
  out.summary = std::move(*summary);
  out.category = steps.category(out.summary);
  out.summary_line = steps.one_line(out.summary);

  if (steps.deep_analysis()) {
    engines::emit_pipeline_progress("extract", "통화에서 할 일·금액·제품을 뽑는 중");
    // Each analysis reads the labelled transcript, where there is one, and an empty answer from
    // one does not hold back the next.
    out.facts = steps.facts(out.transcript, model_file);
    engines::emit_pipeline_progress("score", "응대를 항목별로 살피는 중");
    out.score = steps.score(out.transcript, model_file);
    engines::emit_pipeline_progress("tone", "손님 어조를 살피는 중");
    out.tone = steps.tone(out.transcript, model_file);
  }

  engines::emit_pipeline_progress("done", "완료");
  return out;
}

}  // namespace

nlohmann::ordered_json serialize_process_result(const CallProcessResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["transcript"] = r.transcript;
  j["summary"] = r.summary;
  j["speakers"] = or_null(r.speakers);
  j["duration_sec"] = r.duration_sec;
  j["category"] = or_null(r.category);
  j["summary_line"] = or_null(r.summary_line);
  j["facts"] = or_null(r.facts);
  j["score"] = or_null(r.score);
  j["tone"] = or_null(r.tone);
  return j;
}

std::int64_t wav_duration_secs(std::optional<std::uintmax_t> size) {
  // The size check also keeps the unsigned subtraction from wrapping round. A file of 1,920,044
  // bytes gives 1,920,000 / 32000 = 60; the division drops any part second, so 64,043 bytes gives
  // 1.
  if (!size || *size < 44) return 0;
  return static_cast<std::int64_t>((*size - 44) / 32000);
}

unsigned long long summary_vram_need_mb(const fs::path& model_file) {
  std::error_code ec;
  const auto size = fs::file_size(model_file, ec);
  if (ec) return 8500;
  // A file of 5,368,709,120 bytes is 5120 MiB, which makes the need 6620; the integer division
  // drops a partial MiB.
  return size / 1048576 + 1500;
}

Result<CallProcessResult> process_one_call(const PipelineJob& job, const PipelineSteps& steps) {
  // The recording and the three model names all become paths.
  for (const std::string* text : {&job.audio_path, &job.asr_model, &job.asr_mmproj, &job.gemma_model}) {
    // Checked before the lock, so a job with an unusable name fails without waiting for the one
    // running.
    if (auto p = platform::path_from_text(*text); !p.ok()) return err(p.error());
  }
  // The mutex is not recursive, so a step must not start another job on the same thread. It is
  // taken before the folder guard exists, so the folder is deleted before the next job gets in.
  std::lock_guard job_lock(PIPELINE_LOCK);
  const std::uint64_t n = JOB_COUNTER.fetch_add(1);
  const fs::path runtime = platform::resolve_runtime_dir();
  // The process id keeps processes that share the runtime folder apart, and the counter does the
  // same for jobs within one: the first job of process 4210 gets job-4210-0.
  const fs::path scratch = runtime / "tmp" / fmt::format("job-{}-{}", ::getpid(), n);
  // Scratch audio and transcripts: for this user only, like the database.
  if (std::error_code ec = platform::create_private_folder(scratch)) return err(ec.message());
  ScratchFolder folder(scratch);
  return run_steps(job, steps, runtime, scratch);
}

Result<CallProcessResult> run_pipeline_job(const PipelineJob& job, const PipelineSteps& steps) {
  return fault_as_error("처리 작업이 비정상 종료되었습니다", [&] { return process_one_call(job, steps); });
}

const PipelineSteps& default_pipeline_steps() {
  // Built once, on first use, and kept until the process ends, so the returned reference can be
  // held. The steps that need settings call store_settings() each time they run, so a changed
  // setting applies without a restart.
  static const PipelineSteps steps = [] {
    PipelineSteps s;
    s.convert_to_wav = [](const fs::path& runtime, const fs::path& scratch, const fs::path& recording) {
      return engines::convert_to_wav(runtime, scratch, recording);
    };
    s.transcribe = [](const fs::path& scratch, const fs::path& wav, std::string_view engine, std::string_view model,
                      std::string_view mmproj) {
      return engines::transcribe_audio(scratch, wav, engine, model, mmproj, store_settings());
    };
    s.diarize = [](const fs::path& scratch, const fs::path& wav) { return diarize(scratch, wav, store_settings()); };
    s.assign_speakers = [](const std::vector<engines::TranscriptSegment>& segments, std::string_view diar_out) {
      return assign_speakers(segments, diar_out);
    };
    s.free_vram_mb = [] { return engines::query_free_vram_mb(); };
    s.summary_is_remote = [] { return engines::remote_url_setting(store_settings(), "remote_llama_url").has_value(); };
    s.summary_server_loaded = [](const fs::path& model_file) {
      auto model = resident_llama_model(model_file, store_settings());
      return model && engines::slot_holds_model(engines::llama_server_slot(), *model);
    };
    s.summarize = [](std::string_view transcript, std::string_view gemma_model) {
      return summarize_call(transcript, gemma_model, store_settings());
    };
    s.category = [](std::string_view summary) { return summary_category(summary); };
    s.one_line = [](std::string_view summary) { return summary_one_line(summary); };
    s.deep_analysis = [] { return engines::deep_analysis_enabled(store_settings()); };
    // One flag at a time, so run_steps can announce each analysis before it starts; the other two
    // fields of the result are not used.
    s.facts = [](std::string_view transcript, const fs::path& model) {
      return reanalyze_call(transcript, model, true, false, false).facts;
    };
    s.score = [](std::string_view transcript, const fs::path& model) {
      return reanalyze_call(transcript, model, false, true, false).score;
    };
    s.tone = [](std::string_view transcript, const fs::path& model) {
      return reanalyze_call(transcript, model, false, false, true).tone;
    };
    return s;
  }();
  return steps;
}

}  // namespace qedrin::pipeline
