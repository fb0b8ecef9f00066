/*
 * Turns an encoded path from a request into a canonical, regular file with its size, or into an
 * HTTP status and message, and works out which bytes of it to send. resolve_local_file() decodes
 * and checks the text first, then resolves links, and only then asks the scope, so the scope
 * judges the real location. The functions keep no state between calls.
 */
#include "shell/local_files.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/url.h"

namespace qedrin::shell {
namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /rec does not take in /records/a.wav as a string prefix
// would. The folder itself does not count as inside.
bool is_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

// The whole text has to be digits: "12x", "-1", an empty text and a value beyond 64 bits all fail.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

FileScope folder_scope(std::vector<fs::path> folders) {
  return [folders = std::move(folders)](const fs::path& file, const fs::path&) {
    // Folders are resolved anew on each call, so one created or relinked later counts without
    // rebuilding the scope. One that cannot be resolved is skipped.
    for (const auto& folder : folders) {
      std::error_code ec;
      const auto canon = fs::canonical(folder, ec);
      if (!ec && is_inside(file, canon)) return true;
    }
    return false;
  };
}

Result<std::string> percent_decode(std::string_view text) {
  auto bytes = percent_decode_bytes(text, PercentMode::strict);
  if (!bytes) return err("잘못된 퍼센트 인코딩입니다");
  return std::move(*bytes);
}

std::variant<ResolvedFile, LocalFileError> resolve_local_file(std::string_view encoded_path, const FileScope& scope) {
  auto decoded = percent_decode(encoded_path);
  if (!decoded) return LocalFileError{400, decoded.error()};
  const std::string& text = *decoded;
  if (text.empty() || text.find('\0') != std::string::npos) return LocalFileError{400, "파일 경로가 올바르지 않습니다"};
  const fs::path p(text);
  if (!p.is_absolute()) return LocalFileError{400, "절대 경로만 열 수 있습니다"};
  for (const auto& part : p)
    if (part == "..") return LocalFileError{403, "경로에 '..'을 쓸 수 없습니다"};
  std::error_code ec;
  const auto canon = fs::canonical(p, ec);
  if (ec) return LocalFileError{404, "파일이 없습니다"};
  // An empty scope refuses every file. canonical() has already failed for a missing path, so that
  // gives 404 even outside the folders, while an existing file outside gives 403.
  if (!scope || !scope(canon, p)) return LocalFileError{403, "재생할 수 있는 녹음 폴더 밖의 파일입니다"};
  if (!fs::is_regular_file(canon, ec)) return LocalFileError{404, "파일이 없습니다"};
  const auto size = fs::file_size(canon, ec);
  if (ec) return LocalFileError{404, "파일이 없습니다"};
  return ResolvedFile{canon, size};
}

std::string mime_for_path(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> table[] = {
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".amr", "audio/amr"},
      {".3gp", "audio/3gpp"},
      {".flac", "audio/flac"},
      {".webm", "audio/webm"},
      {".mp4", "video/mp4"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [e, m] : table)
    if (ext == e) return m;
  return "application/octet-stream";
}

// With size 1000 and max_len 100, "bytes=200-" first becomes 200-999 and is then cut to 200-299;
// "bytes=-50" gives 950-999; "bytes=1000-" is unsatisfiable.
ByteRange parse_range(std::string_view header, std::uint64_t size, std::uint64_t max_len) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return {};
  std::string_view spec = header.substr(unit.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_u64(b, suffix)) return {};
    if (suffix == 0 || size == 0) return {ByteRange::unsatisfiable};
    first = size - std::min(suffix, size);
    last = size - 1;
  } else {
    if (!parse_u64(a, first)) return {};
    if (b.empty()) {
      last = size == 0 ? 0 : size - 1;
    } else {
      if (!parse_u64(b, last) || last < first) return {};
      if (size > 0) last = std::min(last, size - 1);
    }
    if (first >= size) return {ByteRange::unsatisfiable};
  }
  // Both ends are inclusive, hence the +1 and -1. A max_len of 0 means no limit.
  if (max_len > 0 && last - first + 1 > max_len) last = first + max_len - 1;
  return {ByteRange::partial, first, last};
}

}  // namespace qedrin::shell
