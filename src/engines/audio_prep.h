#pragma once
// Every recording becomes one 16 kHz mono 16-bit WAV that later steps read.
#include <filesystem>

#include "core/result.h"

namespace qedrin::engines {

// Converts `recording` into `scratch`/input.wav with ffmpeg (find_program:
// the runtime folder's bin/ffmpeg, then PATH; label "ffmpeg"); answers the
// WAV path. Errors:
// "ffmpeg 가 설치되지 않았습니다", the run's own error, or
// "오디오 변환 실패: {stderr_tail}".
Result<std::filesystem::path> convert_to_wav(const std::filesystem::path& runtime_dir,
                                             const std::filesystem::path& scratch,
                                             const std::filesystem::path& recording);

}  // namespace qedrin::engines
