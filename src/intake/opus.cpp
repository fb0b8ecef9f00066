#include "intake/opus.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"
#include "engines/engine_files.h"
#include "engines/engine_run.h"
#include "engines/engine_text.h"
#include "platform/durable.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/settings.h"
#include "store/worklists.h"

namespace qedrin::intake {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMinCopyBytes = 1025;
constexpr double kReuseTolerance = 0.5;
constexpr double kAcceptTolerance = 2.0;

const char* const kNoSource = "원본 파일이 없습니다";

std::mutex& conversion_lock() {
  static std::mutex m;
  return m;
}

std::string path_text(const fs::path& p) { return decode_utf8_lossy(p.string()); }

// Extension: the text after the last dot, unless that dot starts the name.
struct NameParts {
  std::string stem;
  std::optional<std::string> ext;
};
NameParts split_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_opus_ext(const std::optional<std::string>& ext) {
  if (!ext || ext->size() != 4) return false;
  std::string lower;
  for (char c : *ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "opus";
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<std::uintmax_t> size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool within(const std::optional<double>& a, const std::optional<double>& b, double tolerance) {
  return a && b && std::fabs(*a - *b) <= tolerance;
}

// Whether the file ends with a whole Ogg page that closes the stream. The
// encoder exits 0 when the disk fills while it writes its last pages (it only
// prints the write error), which leaves a copy cut short by a second or more.
bool ogg_stream_closed(const fs::path& p) {
  constexpr std::size_t kHeader = 27;
  constexpr std::size_t kLongestPage = kHeader + 255 + 255 * 255;
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const auto size = static_cast<std::size_t>(in.tellg());
  const std::size_t take = std::min(size, kLongestPage);
  std::string tail(take, '\0');
  in.seekg(static_cast<std::streamoff>(size - take));
  if (!in.read(tail.data(), static_cast<std::streamsize>(take))) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(tail[i]); };
  for (std::size_t at = tail.rfind("OggS"); at != std::string::npos;
       at = at ? tail.rfind("OggS", at - 1) : std::string::npos) {
    if (at + kHeader > take) continue;
    const std::size_t segments = byte(at + 26);
    if (at + kHeader + segments > take) continue;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += byte(at + kHeader + i);
    if (at + kHeader + segments + body == take) return (byte(at + 5) & 0x04) != 0;
  }
  return false;
}

// The last two lines of the encoder's error output, the last one first.
std::string encoder_error(const std::string& err_bytes) {
  std::string text = decode_utf8_lossy(err_bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < 2 && i < lines.size(); ++i) {
    if (i) out += " / ";
    out += lines[lines.size() - 1 - i];
  }
  return out;
}

platform::SpawnSpec tool_spec(const fs::path& program, std::vector<std::string> args) {
  platform::SpawnSpec spec;
  spec.program = program.string();
  spec.args = std::move(args);
  return spec;
}

std::optional<double> probe_with(const std::optional<fs::path>& ffprobe, const fs::path& file) {
  if (!ffprobe) return std::nullopt;
  auto run = platform::run_captured(tool_spec(*ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of",
                                                         "default=noprint_wrappers=1:nokey=1", file.string()}));
  if (!run.ok() || !run->status.success()) return std::nullopt;
  std::string text(trim(decode_utf8_lossy(run->out)));
  if (text.empty()) return std::nullopt;
  // Not strtod: the desktop's locale may write decimals with a comma, ffprobe never does.
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A missing source: point the call at its existing Opus copy when no other
// call holds that file.
Result<OpusConversion> relink_to_stream(store::Store& db, std::int64_t id) {
  auto call = store::get_call(db, id);
  if (!call.ok() || !call->has_value() || !(*call)->stream_path) return err(kNoSource);
  const std::string stream = *(*call)->stream_path;
  if (!entry_exists(stream)) return err(kNoSource);
  auto used = store::is_path_used_by_other_call(db, id, stream);
  if (!used.ok() || *used) return err(kNoSource);
  QEDRIN_TRY_STATUS(store::set_call_file_path(db, id, stream));
  return OpusConversion{};
}

// The plain destination unless another call holds it, or a file there is not
// this call's own copy: a file this program did not make for this call is
// never deleted or overwritten, the call's own alternative name is used.
fs::path choose_destination(store::Store& db, std::int64_t id, const fs::path& source) {
  fs::path plain = opus_plain_destination(source);
  const std::string plain_text = path_text(plain);
  auto used = store::is_path_used_by_other_call(db, id, plain_text);
  if (!used.ok() || *used) return opus_alternative_destination(source, id);
  if (entry_exists(plain)) {
    auto call = store::get_call(db, id);
    bool ours = call.ok() && call->has_value() && (*call)->stream_path == plain_text;
    if (!ours) return opus_alternative_destination(source, id);
  }
  return plain;
}

Result<OpusConversion> convert_locked(store::Store& db, std::int64_t id, std::string_view source_text,
                                      std::uint32_t bitrate, bool delete_original) {
  const fs::path source{std::string(source_text)};
  // 1. Already Opus: the recording is its own stream file.
  if (is_opus_ext(split_name(source.filename().string()).ext)) {
    (void)store::set_call_stream_path(db, id, source_text);
    return OpusConversion{};
  }
  // 2. Missing source.
  std::error_code ec;
  auto source_status = fs::status(source, ec);
  if (ec || source_status.type() == fs::file_type::not_found) return relink_to_stream(db, id);

  // 3-4.
  const fs::path dest = choose_destination(db, id, source);
  const std::string dest_text = path_text(dest);
  const fs::path runtime = platform::resolve_runtime_dir();
  // Found once, so the log names the one ffprobe every length test uses.
  const auto ffprobe = engines::find_program_logged("opus", runtime, engines::kFfmpegFolder, engines::kFfprobeProgram);
  auto length_of = [&ffprobe](const fs::path& file) { return probe_with(ffprobe, file); };
  const std::optional<double> source_len = length_of(source);

  // 5. An earlier copy of this call: reuse it when it is whole and as long.
  OpusConversion result;
  bool reused = false;
  std::string encoder_said;
  if (entry_exists(dest)) {
    auto size = size_of(dest);
    if (size && *size >= kMinCopyBytes && source_len && within(source_len, length_of(dest), kReuseTolerance))
      reused = true;
    else
      remove_quietly(dest);
  }

  if (!reused) {
    // 6. Encode.
    auto ffmpeg = engines::find_program_logged("opus", runtime, engines::kFfmpegFolder, engines::kFfmpegProgram);
    if (!ffmpeg) return err("ffmpeg 가 설치되지 않았습니다");
    auto run = platform::run_captured(
        tool_spec(*ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", source.string(), "-c:a", "libopus",
                            "-b:a", std::to_string(bitrate) + "k", "-application", "voip", "-ac", "1", dest.string()}));
    if (!run.ok()) return err("ffmpeg 실행 실패: " + run.error());
    if (!run->status.success()) {
      remove_quietly(dest);
      return err("Opus 인코딩 실패: " + encoder_error(run->err));
    }
    encoder_said = run->err;
    result.converted = true;
    // 7. Length test.
    auto copy_len = length_of(dest);
    if (source_len && copy_len && std::fabs(*source_len - *copy_len) > kAcceptTolerance) {
      remove_quietly(dest);
      return err(
          fmt::format("압축본 길이가 원본과 다릅니다(원본 {:.1f}s vs 압축 {:.1f}s) — 중단", *source_len, *copy_len));
    }
  }

  // 8. Size test.
  auto dest_size = size_of(dest);
  if (!dest_size || *dest_size < kMinCopyBytes) {
    remove_quietly(dest);
    return err("압축본이 비정상(1KB 이하)이라 중단했습니다");
  }
  if (result.converted && !ogg_stream_closed(dest)) {
    const std::string said = encoder_error(encoder_said);
    remove_quietly(dest);
    return err("Opus 인코딩 실패: " + (said.empty() ? std::string("압축본이 끝까지 쓰이지 않았습니다") : said));
  }
  // 9. Record. A call deleted meanwhile keeps no copy made for it now.
  if (Status recorded = store::set_call_stream_path(db, id, dest_text); !recorded.ok()) {
    auto still = store::get_call(db, id);
    if (result.converted && still.ok() && !still->has_value()) remove_quietly(dest);
    return err(recorded.error());
  }
  if (!delete_original) return result;

  // 10. Replace the source, only by a copy of the same length.
  const bool close = within(source_len, length_of(dest), kReuseTolerance);
  fs::path canon_src = fs::canonical(source, ec);
  if (ec) return result;
  fs::path canon_dst = fs::canonical(dest, ec);
  if (ec || canon_src == canon_dst || !close) return result;
  auto source_size = size_of(source);
  std::uint64_t saved = source_size && *source_size >= *dest_size ? *source_size - *dest_size : 0;
  // The copy and then the row that names it are on disk before the original
  // goes, so a power cut never leaves a row naming a deleted file.
  if (platform::make_durable(dest)) return result;
  // A call deleted or refiled meanwhile keeps its original: deleting calls
  // never touches a recording.
  auto replaced = store::replace_call_file_path_durably(db, id, source_text, dest_text);
  if (!replaced.ok() || !*replaced) return result;
  if (!fs::remove(source, ec) || ec) {
    (void)store::set_call_file_path(db, id, source_text);
    return result;
  }
  result.deleted_original = true;
  result.saved_bytes = saved;
  return result;
}

}  // namespace

std::string setting_or(store::Store& db, std::string_view key, std::string_view fallback) {
  auto v = store::get_setting(db, key);
  if (!v.ok() || !v->has_value() || trim(**v).empty()) return std::string(fallback);
  return **v;
}

std::uint32_t opus_bitrate_setting(store::Store& db) {
  auto v = engines::parse_unsigned_decimal(setting_or(db, "opus_bitrate", "24"), 4294967295ULL);
  return v ? static_cast<std::uint32_t>(*v) : 24;
}

bool opus_delete_original_setting(store::Store& db) { return setting_or(db, "opus_delete_original", "0") == "1"; }

std::optional<double> probe_duration_secs(const fs::path& file) {
  return probe_with(
      engines::find_program(platform::resolve_runtime_dir(), engines::kFfmpegFolder, engines::kFfprobeProgram), file);
}

fs::path opus_plain_destination(const fs::path& source) {
  const std::string name = source.filename().string();
  auto parts = split_name(name);
  return source.parent_path() / ((parts.ext ? parts.stem : name) + ".opus");
}

fs::path opus_alternative_destination(const fs::path& source, std::int64_t id) {
  std::string stem = split_name(source.filename().string()).stem;
  if (stem.empty() || !is_valid_utf8(stem)) stem = "rec";
  return source.parent_path() / fmt::format("{}.c{}.opus", stem, id);
}

Result<OpusConversion> convert_call_to_opus(store::Store& db, std::int64_t id, std::string_view source,
                                            std::uint32_t bitrate, bool delete_original) {
  std::lock_guard one_at_a_time(conversion_lock());
  return convert_locked(db, id, source, bitrate, delete_original);
}

void auto_convert_opus(store::Store& db, std::int64_t id) {
  if (setting_or(db, "opus_enabled", "1") != "1") return;
  const std::uint32_t bitrate = opus_bitrate_setting(db);
  const bool delete_original = opus_delete_original_setting(db);
  auto call = store::get_call(db, id);
  if (!call.ok() || !call->has_value()) return;
  (void)convert_call_to_opus(db, id, (*call)->file_path, bitrate, delete_original);
}

}  // namespace qedrin::intake
