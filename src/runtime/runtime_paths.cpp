#include "runtime/runtime_paths.h"

#include "platform/runtime_dir.h"

namespace qedrin::runtime {

std::optional<std::string> checked_rel_path(std::string_view rel, bool refuse_empty_parts) {
  auto p = platform::runtime_relative_path(rel);
  if (!p || !refuse_empty_parts) return p;
  size_t start = 0;
  while (true) {
    const size_t slash = p->find('/', start);
    if (slash == start || (slash == std::string::npos && start == p->size())) return std::nullopt;
    if (slash == std::string::npos) return p;
    start = slash + 1;
  }
}

std::filesystem::path join_rel(const std::filesystem::path& root, std::string_view rel) {
  return root / std::filesystem::path(std::string(rel));
}

std::vector<std::pair<std::string, bool>> installed_state(
    const std::vector<std::pair<std::string, std::string>>& items) {
  const std::filesystem::path root = platform::resolve_runtime_dir();
  std::vector<std::pair<std::string, bool>> out;
  out.reserve(items.size());
  for (const auto& [id, rel] : items) {
    const auto safe = platform::runtime_relative_path(rel);
    std::error_code ec;
    out.emplace_back(id, safe && std::filesystem::exists(root / *safe, ec));
  }
  return out;
}

}  // namespace qedrin::runtime
