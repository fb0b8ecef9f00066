#pragma once
// Reading engine output: the noise filter shared by the log forwarding and
// the short error detail, and the engine thread count.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::engines {

// True for ffmpeg's version banner, build configuration and library version
// lines, and for blank lines.
bool is_ffmpeg_banner_line(std::string_view line);

// The last (at most four) non-noise lines of an error output joined by
// " | ", cut to their last 600 characters; with no such line, the last 300
// characters of the whole trimmed output.
std::string stderr_tail(std::string_view bytes);

// Reads a setting by key: nothing when absent, an error when the store fails.
using SettingReader = std::function<Result<std::optional<std::string>>(std::string_view key)>;

// The setting's text; nothing when there is no reader, the read fails or the
// setting is absent.
std::optional<std::string> setting_value(const SettingReader& read, std::string_view key);

// The thread count given to engines: a positive `cpu_threads` value as it
// stands, else processors − 2 (at least 1), else 2 when the processor count
// is unknown.
std::size_t cpu_threads_from(const Result<std::optional<std::string>>& setting, std::optional<std::size_t> processors);
std::size_t cpu_threads_setting(const SettingReader& read);
// The whisper programs take at most 8.
inline std::size_t whisper_threads(std::size_t threads) { return threads < 8 ? threads : 8; }

// An unsigned decimal of the given width: digits only, one optional leading
// "+", no blanks; nothing on overflow.
std::optional<unsigned long long> parse_unsigned_decimal(std::string_view text, unsigned long long max);

}  // namespace qedrin::engines
