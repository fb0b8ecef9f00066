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

}  // namespace qedrin::runtime
