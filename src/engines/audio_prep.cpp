/*
 * Runs ffmpeg to turn a recording into input.wav in the scratch folder; the name is fixed, so a
 * second conversion in the same folder replaces the first.
 */
#include "engines/audio_prep.h"

#include "engines/engine_files.h"
#include "engines/engine_run.h"
#include "engines/engine_text.h"

namespace qedrin::engines {

Result<std::filesystem::path> convert_to_wav(const std::filesystem::path& runtime_dir,
                                             const std::filesystem::path& scratch,
                                             const std::filesystem::path& recording) {
  auto ffmpeg = find_program_logged("ffmpeg", runtime_dir, kFfmpegFolder, kFfmpegProgram);
  if (!ffmpeg) return err("ffmpeg 가 설치되지 않았습니다");
  std::filesystem::path out = scratch / "input.wav";
  EngineCommand cmd;
  cmd.program = *ffmpeg;
  // -i takes the next argument, so the recording must be pushed right after it. -y replaces an
  // existing input.wav, where ffmpeg would otherwise stop, as -nostdin leaves it no way to ask.
  push_command_args(cmd, {"-nostdin", "-y", "-i"});
  cmd.args.push_back(recording.string());
  // The thread option is always "0": the cpu_threads setting does not apply.
  push_command_args(cmd, {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-threads", "0"});
  cmd.args.push_back(out.string());
  auto run = run_engine_logged(cmd, "ffmpeg");
  if (!run) return std::move(run).take_error();
  if (!run->status.success()) return err("오디오 변환 실패: " + stderr_tail(run->stderr_bytes));
  return out;
}

}  // namespace qedrin::engines
