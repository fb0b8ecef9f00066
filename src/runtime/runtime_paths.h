#pragma once
// Relative paths that the page sends into the runtime folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::runtime {

inline constexpr std::string_view kBadPath = "잘못된 경로입니다";

// The path with every '\' turned into '/', or nothing when it would leave
// the runtime folder: it begins with '/', holds ':' or has a ".." part.
// With `refuse_empty_parts` an empty part (empty text, "//", trailing '/')
// is refused too.
std::optional<std::string> checked_rel_path(std::string_view rel, bool refuse_empty_parts);

// `rel` (already checked) joined onto `root`.
std::filesystem::path join_rel(const std::filesystem::path& root, std::string_view rel);

}  // namespace qedrin::runtime
