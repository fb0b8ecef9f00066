#pragma once
// Small text helpers shared by the phone link's store operations.
#include <cstddef>
#include <string>
#include <string_view>

namespace qedrin::phonelink {

// Trimmed (Unicode white space) and cut to `limit` characters.
std::string trim_cut(std::string_view text, std::size_t limit);

}  // namespace qedrin::phonelink
