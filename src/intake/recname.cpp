/*
 * Builds a local file name from one sent by another device, keeping only the last path segment, a
 * short list of harmless characters and a known recording extension. With prefix "p",
 * "a/b/통화?.M4A" becomes "p_통화.m4a": the "?" turns into "_" and is then trimmed.
 */
#include "intake/recname.h"

#include "core/utf8.h"
#include "intake/recording_types.h"

namespace qedrin::intake {
namespace {

constexpr std::size_t kMaxStemChars = 80;

bool keeps(char32_t cp) {
  return (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
         (cp >= '0' && cp <= '9') || cp == ' ' || cp == '-' || cp == '_';
}

}  // namespace

std::optional<std::string> safe_recording_name(std::string_view name, std::string_view prefix) {
  std::size_t sep = name.find_last_of("/\\");
  std::string_view segment = sep == std::string_view::npos ? name : name.substr(sep + 1);
  std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = ascii_lower(segment.substr(dot + 1));
  if (!is_recording_extension(ext)) return std::nullopt;

  std::u32string stem = to_u32(segment.substr(0, dot));
  for (char32_t& cp : stem)
    if (!keeps(cp)) cp = '_';
  std::size_t a = 0, b = stem.size();
  while (a < b && (stem[a] == ' ' || stem[a] == '_')) ++a;
  while (b > a && (stem[b - 1] == ' ' || stem[b - 1] == '_')) --b;
  std::u32string kept = stem.substr(a, b - a);
  // Counted in code points, not bytes; a Hangul syllable takes three bytes in UTF-8, so the name
  // can be longer than 80 bytes.
  if (kept.size() > kMaxStemChars) kept.resize(kMaxStemChars);
  std::string out(prefix);
  out += '_';
  // A stem made up only of replaced characters, spaces or underscores is empty by now.
  out += kept.empty() ? std::string("rec") : from_u32(kept);
  out += '.';
  out += ext;
  return out;
}

}  // namespace qedrin::intake
