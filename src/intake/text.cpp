/*
 * String helpers that work on copies, byte by byte, so multi-byte UTF-8 characters pass through
 * the case changes intact.
 */
#include "intake/text.h"

namespace qedrin::intake {

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Stepping over the inserted text ends the loop even when `to` contains `from`, as in "a" to
    // "aa".
    pos += to.size();
  }
  return s;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace qedrin::intake
