#pragma once
// The audio the page plays for a call: its Opus copy when present, else the
// recording itself.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/calls.h"

namespace qedrin::intake {

// stream_path when set and something exists there, else file_path.
std::string playable_audio_path(const store::Call& call);
// The MIME type of a path by its extension ("application/octet-stream" when unknown).
std::string audio_mime_for_path(const std::string& path);

Result<std::string> call_audio_mime(store::Store& db, std::int64_t call_id);
Result<std::vector<std::uint8_t>> read_call_audio(store::Store& db, std::int64_t call_id);

}  // namespace qedrin::intake
