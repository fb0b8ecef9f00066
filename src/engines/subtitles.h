#pragma once
// Timed speech segments: reading SRT subtitle text into them and writing
// them as plain transcript lines ("[mm:ss] text").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qedrin::engines {

struct TranscriptSegment {
  std::string text;
  double start = 0.0;  // seconds from the beginning of the recording
  double end = 0.0;
};

// Every cue with text, in the order of the text; never fails. A cue whose
// start cannot be read starts at 0, one whose end cannot be read ends 2
// seconds after its start, and an end before its start is moved onto it.
std::vector<TranscriptSegment> parse_srt(std::string_view text);

// "h:m:s,ms" (pieces read as decimal numbers, no range checks, pieces after
// the third ignored) in seconds; nothing when unreadable.
std::optional<double> parse_srt_time(std::string_view text);

// One "[mm:ss] text" line per segment; minutes are not wrapped into hours.
std::vector<std::string> format_plain_transcript(const std::vector<TranscriptSegment>& segments);

// The lines of format_plain_transcript joined by line feeds.
std::string plain_transcript(const std::vector<TranscriptSegment>& segments);

}  // namespace qedrin::engines
