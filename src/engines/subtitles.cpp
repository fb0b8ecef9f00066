/*
 * Reads SRT text into segments and writes segments as plain lines. parse_srt cuts the text into
 * lines, looks for the arrow that marks a timing line and gathers the lines after it up to a blank
 * one; what lies between cues, such as their numbers, is skipped. Lines stay views into the
 * caller's text until they are joined into a segment.
 */
#include "engines/subtitles.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/utf8.h"

namespace qedrin::engines {
namespace {

constexpr std::string_view kArrow = " --> ";

// A decimal floating-point number filling the whole text; one leading "+"
// is allowed, blanks are not.
std::optional<double> parse_number(std::string_view s) {
  // from_chars takes a minus but no plus, so the plus is dropped by hand; without the second check
  // "+-5" would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text left over means failure: "12a" stops after 12 and is refused.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

std::int64_t whole_seconds(double start) {
  if (std::isnan(start) || start < 0) return 0;
  double r = std::round(start);  // halves away from zero
  // The limit as a double rounds up to 2^63, which no int64 can hold, so equality must be caught
  // before the cast.
  if (r >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::optional<double> parse_srt_time(std::string_view text) {
  text = trim(text);
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view hms = text.substr(0, comma);
  std::string_view ms = text.substr(comma + 1);
  std::string_view pieces[3];
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos > hms.size()) return std::nullopt;
    std::size_t colon = hms.find(':', pos);
    pieces[i] = hms.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    // One past the end marks that no piece is left, so "1:2" fails on the third round; "1:2:" has
    // an empty third piece, which parse_number refuses.
    pos = colon == std::string_view::npos ? hms.size() + 1 : colon + 1;
  }
  auto h = parse_number(pieces[0]);
  auto m = parse_number(pieces[1]);
  auto s = parse_number(pieces[2]);
  auto f = parse_number(ms);
  if (!h || !m || !s || !f) return std::nullopt;
  // "00:01:02,500" gives 0 + 60 + 2 + 0.5 = 62.5. The last piece counts milliseconds whatever its
  // length, so ",5" adds 0.005.
  return *h * 3600.0 + *m * 60.0 + *s + *f / 1000.0;
}

std::vector<TranscriptSegment> parse_srt(std::string_view text) {
  std::vector<TranscriptSegment> out;
  auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t arrow = lines[i].find(kArrow);
    if (arrow == std::string_view::npos) continue;
    double start = parse_srt_time(lines[i].substr(0, arrow)).value_or(0.0);
    double end = parse_srt_time(lines[i].substr(arrow + kArrow.size())).value_or(start + 2.0);
    if (std::isnan(end) || end < start) end = start;
    std::string joined;
    // Moves the outer loop's index too, so an arrow inside a cue's text is kept as text and starts
    // no new cue.
    for (++i; i < lines.size(); ++i) {
      std::string_view line = trim(lines[i]);
      if (line.empty()) break;  // the blank line ends the cue and is consumed
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    if (!joined.empty()) out.push_back({std::move(joined), start, end});
  }
  return out;
}

std::vector<std::string> format_plain_transcript(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const auto& seg : segments) {
    std::int64_t t = whole_seconds(seg.start);
    // A start of 3725 seconds prints as [62:05]; 59.6 is rounded to 60 first and prints as
    // [01:00].
    lines.push_back(fmt::format("[{:02}:{:02}] {}", t / 60, t % 60, seg.text));
  }
  return lines;
}

std::string plain_transcript(const std::vector<TranscriptSegment>& segments) {
  std::string out;
  for (const auto& line : format_plain_transcript(segments)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace qedrin::engines
