#pragma once
// Local recordings for playback and the waveform: which files may be served,
// their MIME type, and HTTP byte ranges.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace qedrin::shell {

// Decides whether a file may be served: its canonical path, and the path as
// asked (absolute, no ".." parts), which names the file the way a call or a
// setting holds it when a folder on the way is a link.
using FileScope = std::function<bool(const std::filesystem::path& canonical, const std::filesystem::path& asked)>;

// Files inside any of `folders` (after resolving links on both sides).
FileScope folder_scope(std::vector<std::filesystem::path> folders);

// Turns the page's `path` parameter (percent-encoded) into a canonical path
// inside the scope; refuses relative paths, ".." parts, NUL and files outside.
struct LocalFileError {
  int status;  // 400, 403, 404
  std::string message;
};
struct ResolvedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
std::variant<ResolvedFile, LocalFileError> resolve_local_file(std::string_view encoded_path, const FileScope& scope);

std::string mime_for_path(const std::filesystem::path& p);
// Percent-decoding of a query value ("+" stays "+"); fails on a bad escape.
Result<std::string> percent_decode(std::string_view text);

struct ByteRange {
  enum Kind { whole, partial, unsatisfiable } kind = whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// One Range header against a file of `size` bytes. Forms it does not serve
// (other units, several ranges, bad syntax) give the whole file. Partial
// answers are cut to `max_len` bytes.
ByteRange parse_range(std::string_view header, std::uint64_t size, std::uint64_t max_len);

}  // namespace qedrin::shell
