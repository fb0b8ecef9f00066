#pragma once
// A compact Opus copy of one call's recording, next to the recording: recorded
// as the call's stream_path and, when asked, put in the recording's place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::intake {

struct OpusConversion {
  bool converted = false;         // a new file was encoded by this call
  bool deleted_original = false;  // the source is gone and file_path names the copy
  std::uint64_t saved_bytes = 0;  // source size minus copy size, when deleted
};

// The stored value when it can be read and is not blank, else `fallback`.
std::string setting_or(store::Store& db, std::string_view key, std::string_view fallback);
// `opus_bitrate` as an unsigned 32-bit decimal ("+" allowed), else 24.
std::uint32_t opus_bitrate_setting(store::Store& db);
// `opus_delete_original` is exactly "1".
bool opus_delete_original_setting(store::Store& db);

// The length in seconds by ffprobe (the runtime folder's bin/ffmpeg, then
// PATH); nothing when it is missing, fails or prints no number.
std::optional<double> probe_duration_secs(const std::filesystem::path& file);

// The plain destination (extension replaced by "opus") and the call's own
// alternative name "{stem}.c{id}.opus" in the same folder.
std::filesystem::path opus_plain_destination(const std::filesystem::path& source);
std::filesystem::path opus_alternative_destination(const std::filesystem::path& source, std::int64_t id);

// Converts one call. Conversions are serialised process-wide, so the batch
// runner's step and the Opus batch never work on a call at the same time.
Result<OpusConversion> convert_call_to_opus(store::Store& db, std::int64_t id, std::string_view source,
                                            std::uint32_t bitrate, bool delete_original);

// The batch runner's step after a processed call: applies the Opus settings
// and ignores every outcome.
void auto_convert_opus(store::Store& db, std::int64_t id);

}  // namespace qedrin::intake
