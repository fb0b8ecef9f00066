#pragma once
// Small byte-level text helpers the intake readers share.
#include <string>
#include <string_view>

namespace qedrin::intake {

// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// Only ASCII letters change case; everything else stays.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace qedrin::intake
