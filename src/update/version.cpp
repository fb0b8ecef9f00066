/*
 * Reads version texts into three numbers and a list of pre-release identifiers, and orders two
 * such results. parse_version peels the text from the outside: an optional "v", build data,
 * pre-release, then the numbers. compare_versions relies on what parsing refused, namely empty
 * identifiers and numeric ones with a leading zero.
 */
#include "update/version.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qedrin::update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A number without a leading zero that fits an int.
bool read_number(std::string_view s, int& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // from_chars reports a value too large for int as an error, so 99999999999 is refused and does
  // not wrap.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    // Empty pieces are kept, so "1..2" gives "1", "" and "2" and the callers can refuse it.
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

}  // namespace

Result<Version> parse_version(std::string_view text, bool allow_v) {
  const auto refuse = [&] { return err("버전 형식이 아닙니다: " + std::string(text)); };
  std::string_view rest = text;
  if (allow_v && rest.starts_with('v')) rest.remove_prefix(1);
  // Build data is cut off first because it may contain a dash: in 1.2.3+a-b the dash must not
  // start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split(rest.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return refuse();
    rest = rest.substr(0, plus);
  }
  Version v;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return refuse();
      v.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch))
    return refuse();
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // With equal numbers, 1.2.3 ranks above 1.2.3-rc.1, and two releases tie.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Long digit runs compare by length first, so no overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Equal lengths without leading zeros make text order numeric order: 10 against 12 is
      // decided here, 9 against 10 already by length.
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: rc comes before rc.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace qedrin::update
