/*
 * Turns one recording into transcript text, plus timed segments on the whisper routes.
 * transcribe_audio picks the route: a Qwen failure goes straight back to the caller, while a
 * failed or empty answer from the remote or the resident server leads on to the next whisper
 * route, unless the job was cancelled during the resident one. whisper-cli comes last, so its
 * result stands even when it is empty. Whisper segments pass through from_segments, which derives
 * the text from them and so keeps the two in step.
 */
#include "engines/speech.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "engines/engine_files.h"
#include "engines/engine_http.h"
#include "engines/engine_run.h"
#include "engines/resident.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kStage = "transcribe";

void progress(std::string_view message) { emit_pipeline_progress(kStage, message); }

SpeechResult from_segments(std::vector<TranscriptSegment> segs) {
  SpeechResult r;
  // The text is made before the move, which hands the segments over. An empty input still gives a
  // present but empty list, unlike the absent one of Qwen3-ASR.
  r.transcript = plain_transcript(segs);
  r.segments = std::move(segs);
  return r;
}

Result<SpeechResult> qwen_route(const fs::path& runtime, const fs::path& wav, std::string_view model,
                                std::string_view mmproj, const SettingReader& read) {
  auto program = find_program_logged("qwen-asr", runtime, kLlamaFolder, kLlamaMtmdProgram);
  if (!program) return err("llama-mtmd-cli 가 없습니다(llama.cpp 재설치 필요)");
  const fs::path model_path = runtime / "models" / std::string(model);
  const fs::path mmproj_path = runtime / "models" / std::string(mmproj);
  if (!metadata_readable(model_path) || !metadata_readable(mmproj_path))
    return err(fmt::format("Qwen3-ASR 모델이 없습니다({} / {}) — 설정에서 다시 받으세요", model, mmproj));
  EngineCommand cmd{*program, {}, {}};
  cmd.args = {"-m",       model_path.string(),
              "--mmproj", mmproj_path.string(),
              "--audio",  wav.string(),
              "-p",       "Transcribe this audio.",
              "-ngl",     "99",
              "-t",       std::to_string(cpu_threads_setting(read))};
  auto run = run_engine_logged(cmd, "qwen-asr");
  if (!run.ok()) return err(run.error());
  if (!run->status.success())
    return err(
        fmt::format("자막 생성(Qwen3-ASR) 실패 (code {}): {}", run->status.code, stderr_tail(run->stderr_bytes)));
  SpeechResult r;
  // The transcript is what the program printed to standard output. Invalid bytes are tolerated
  // here, whereas whisper_cli_route refuses a result file that is not UTF-8.
  r.transcript = std::string(trim(decode_utf8_lossy(run->stdout_bytes)));
  return r;
}

Result<SpeechResult> whisper_cli_route(const fs::path& runtime, const fs::path& job_dir, const fs::path& wav,
                                       std::string_view model, const SettingReader& read) {
  auto program = find_program_logged("whisper", runtime, kWhisperFolder, kWhisperCliProgram);
  if (!program) return err("whisper.cpp 가 설치되지 않았습니다");
  const fs::path model_path = runtime / "models" / std::string(model);
  if (!metadata_readable(model_path))
    return err(fmt::format("음성 인식 모델이 없습니다({}) — 설정에서 다시 다운로드하세요", model));
  EngineCommand cmd{*program, {}, {}};
  // "-of" takes the path without an extension and "-osrt" adds ".srt", so "stt_out" here must
  // match the "stt_out.srt" read below.
  cmd.args = {"-m",    model_path.string(),
              "-f",    wav.string(),
              "-l",    "ko",
              "-osrt", "-pp",
              "-of",   (job_dir / "stt_out").string(),
              "-t",    std::to_string(whisper_threads(cpu_threads_setting(read)))};
  auto run = run_engine_logged(cmd, "whisper");
  if (!run.ok()) return err(run.error());
  if (!run->status.success())
    return err(fmt::format("자막 생성(STT) 실패 (code {}): {}", run->status.code, stderr_tail(run->stderr_bytes)));
  auto text = platform::read_file(job_dir / "stt_out.srt");
  if (!text.ok()) return err("STT 결과 읽기 실패: " + text.error());
  if (!is_valid_utf8(*text)) return err("STT 결과 읽기 실패: 올바른 UTF-8 텍스트가 아닙니다");
  return from_segments(parse_srt(*text));
}

}  // namespace

Result<SpeechResult> transcribe_audio(const fs::path& job_dir, const fs::path& wav, std::string_view engine,
                                      std::string_view model, std::string_view mmproj, const SettingReader& read) {
  const fs::path runtime = platform::resolve_runtime_dir();
  if (engine == "qwen") return qwen_route(runtime, wav, model, mmproj, read);

  if (auto remote = remote_url_setting(read, "remote_whisper_url")) {
    progress(fmt::format("원격 서버에 자막 요청: {}", remote->address));
    auto segs = whisper_inference_request(*remote, wav, read);
    // Neither a failure nor an empty list ends the call; both are reported and control goes on to
    // the local routes.
    if (!segs.ok())
      progress(fmt::format(fmt::runtime(kRemoteFailed), segs.error()));
    else if (segs->empty())
      progress("원격 서버가 빈 자막 반환 → 로컬로 전환");
    else
      return from_segments(std::move(segs.value()));
  }

  if (resident_servers_enabled(read) && find_program(runtime, kWhisperFolder, kWhisperServerProgram)) {
    // Read before the server is started, so a cancel during start-up or the request shows as a
    // changed count, say 4 before and 5 after.
    const std::uint64_t cancels = cancels_asked();
    auto port = ensure_whisper_server(model, read);
    // A server that did not start becomes a failed result here, so start-up and request failures
    // share the handling below.
    Result<std::vector<TranscriptSegment>> segs = port.ok() ? whisper_inference_request(local_base(*port), wav, read)
                                                            : Result<std::vector<TranscriptSegment>>(err(port.error()));
    if (!segs.ok()) {
      // Stopped before whisper-cli loads the model itself, and on a cancel too. An empty answer
      // skips this branch and goes on to whisper-cli without a message.
      stop_server_slot(whisper_server_slot());
      // Cancelled: the call ends here instead of loading the model again.
      if (cancels_asked() != cancels) return err(segs.error());
      progress(fmt::format(fmt::runtime(kResidentToCli), segs.error()));
    } else if (!segs->empty()) {
      return from_segments(std::move(segs.value()));
    }
  }

  return whisper_cli_route(runtime, job_dir, wav, model, read);
}

}  // namespace qedrin::engines
