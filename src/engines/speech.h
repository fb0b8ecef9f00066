#pragma once
// The speech-to-text step of a job: whisper through a remote server, the
// resident whisper-server, or whisper-cli, in that order; or Qwen3-ASR
// through llama-mtmd-cli. Progress goes out as `pipeline-progress` with
// stage "transcribe".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engines/engine_text.h"
#include "engines/subtitles.h"

namespace qedrin::engines {

struct SpeechResult {
  std::string transcript;
  // The timed segments (whisper only); absent for Qwen3-ASR.
  std::optional<std::vector<TranscriptSegment>> segments;
};

// `engine` exactly "qwen" selects Qwen3-ASR (with `mmproj`); anything else
// whisper. Model names are file names under the runtime folder's models.
Result<SpeechResult> transcribe_audio(const std::filesystem::path& job_dir, const std::filesystem::path& wav,
                                      std::string_view engine, std::string_view model, std::string_view mmproj,
                                      const SettingReader& read);

}  // namespace qedrin::engines
