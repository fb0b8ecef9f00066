#pragma once
// Relative paths that the page sends into the runtime folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qedrin::runtime {

inline constexpr std::string_view kBadPath = "잘못된 경로입니다";

// platform::runtime_relative_path, and with `refuse_empty_parts` also
// refusing an empty part ("//", a trailing '/').
std::optional<std::string> checked_rel_path(std::string_view rel, bool refuse_empty_parts);

// `rel` (already checked) joined onto `root`.
std::filesystem::path join_rel(const std::filesystem::path& root, std::string_view rel);

// For each [identifier, relative path]: [identifier, whether the path exists
// inside the runtime folder], in the same order. Unsafe paths answer false.
std::vector<std::pair<std::string, bool>> installed_state(
    const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace qedrin::runtime
