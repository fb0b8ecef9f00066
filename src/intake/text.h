#pragma once
// Small UTF-8 helpers the intake readers share.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qedrin::intake {

// Code points of `s`; every invalid sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(const std::vector<char32_t>& cps);
// `s` with invalid sequences replaced by U+FFFD (unchanged when valid).
std::string utf8_lossy(std::string_view s);
bool is_valid_utf8(std::string_view s);
bool is_unicode_space(char32_t cp);
// Unicode white space removed from both ends.
std::string trim_unicode(std::string_view s);
// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// ASCII digits of `s`, in order.
std::string digits_only(std::string_view s);
// ASCII a-z upper-cased; everything else unchanged.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace qedrin::intake
