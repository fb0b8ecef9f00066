#include "runtime/runtime_paths.h"

namespace qedrin::runtime {

std::optional<std::string> checked_rel_path(std::string_view rel, bool refuse_empty_parts) {
  std::string p(rel);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (!p.empty() && p.front() == '/') return std::nullopt;
  if (p.find(':') != std::string::npos) return std::nullopt;
  if (p.find('\0') != std::string::npos) return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view part = std::string_view(p).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (part.empty() && refuse_empty_parts) return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return p;
}

std::filesystem::path join_rel(const std::filesystem::path& root, std::string_view rel) {
  return root / std::filesystem::path(std::string(rel));
}

}  // namespace qedrin::runtime
