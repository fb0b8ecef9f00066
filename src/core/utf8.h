#pragma once
// UTF-8 text helpers. Ill-formed input never fails: it is decoded with one
// U+FFFD per maximal ill-formed subpart, so every helper is total.
#include <cstddef>
#include <string>
#include <string_view>

namespace qedrin {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of decoding at byte `pos`: the code point (U+FFFD when ill-formed)
// and the number of bytes it took (at least 1 while pos < size).
struct Utf8Step {
  char32_t cp;
  std::size_t len;
  bool valid;
};
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t pos);

std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
std::u32string to_u32(std::string_view bytes);
// Surrogates and values above U+10FFFF become U+FFFD.
std::string from_u32(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Code points, an ill-formed sequence counting as one.
std::size_t char_count(std::string_view s);
// The first n code points of s, never splitting one.
std::string_view cut_chars(std::string_view s, std::size_t n);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full case mapping of the root locale (one character may become several).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Only ASCII letters change case; everything else stays.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// Trimmed (Unicode white space) and cut to `limit` characters.
std::string trim_cut(std::string_view text, std::size_t limit);

// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// ASCII '0'..'9' only; other decimal digits do not count.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Precomposed Hangul syllables U+AC00..U+D7A3.
inline bool is_hangul_syllable(char32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

}  // namespace qedrin
