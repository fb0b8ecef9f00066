/*
 * Feeds SRT text to the subtitle parser and checks the resulting cues, then checks the "[mm:ss]
 * text" lines made from such cues. Unreadable times and missing parts lead to fallback values or
 * skipped cues, not to errors.
 */
#include "engines/subtitles.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qedrin::engines {
namespace {

struct TimeCase {
  const char* text;
  std::optional<double> seconds;
};

// The pieces are read as numbers and added up, so the part after the comma counts milliseconds:
// "1:2:3,4" is 3600 + 120 + 3 + 0.004.
TEST(SrtTime, ReadsPiecesAsNumbers) {
  const TimeCase cases[] = {
      {"00:01:02,500", 62.5},
      {"  00:01:02,500\t", 62.5},
      {"1:2:3,4", 3723.004},
      {"01:02:03:04,000", 3723.0},  // the fourth piece is ignored
      {"00:75:00,000", 4500.0},     // no range
      {"+1:1.5:1e1,0", 3600 + 90 + 10},
      {"10:00:00,000", 36000.0},
      {"00:00:01.000", std::nullopt},   // a point in place of the comma
      {"01:02,000", std::nullopt},      // two pieces
      {"00: 01:02,000", std::nullopt},  // inner blank
      {"00:01:02,", std::nullopt},
      {"", std::nullopt},
      {"a:b:c,d", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_srt_time(c.text);
    // Has to stop the test on a mismatch, because the next step reads both values.
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 1e-9);
    }
  }
}

TEST(ParseSrt, CueWithTwoLinesAndEitherLineEnd) {
  for (const char* text : {"1\n00:01:02,500 --> 00:01:05,000\n 첫 줄 \n둘째 줄\n\n",
                           "1\r\n00:01:02,500 --> 00:01:05,000\r\n 첫 줄 \r\n둘째 줄\r\n\r\n"}) {
    auto segs = parse_srt(text);
    ASSERT_EQ(segs.size(), 1u);
    // Each text line is trimmed and the lines are joined with one blank.
    EXPECT_EQ(segs[0].text, "첫 줄 둘째 줄");
    EXPECT_DOUBLE_EQ(segs[0].start, 62.5);
    EXPECT_DOUBLE_EQ(segs[0].end, 65.0);
  }
}

// An unreadable start becomes 0 and an unreadable end becomes start plus 2 seconds. An end before
// its start is moved up to the start, so a cue never has a negative length.
TEST(ParseSrt, TimesThatCannotBeRead) {
  struct Case {
    const char* line;
    double start, end;
  } cases[] = {
      {"00:00:03,000 --> 00:00:01,000", 3.0, 3.0},  // end before start
      {"00:00:03,000 --> soon", 3.0, 5.0},         {"whenever --> 00:00:04,000", 0.0, 4.0},
      {"00:00:01.000 --> 00:00:02.000", 0.0, 2.0}, {"01:00:00,000 --> 01:00:01,250", 3600.0, 3601.25},  // hours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto segs = parse_srt(std::string(c.line) + "\n말\n");
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_DOUBLE_EQ(segs[0].start, c.start);
    EXPECT_DOUBLE_EQ(segs[0].end, c.end);
  }
}

TEST(ParseSrt, CueBoundaries) {
  // No index lines, an empty cue, a cue whose text holds an arrow, stray
  // text between cues and no final line feed.
  auto segs = parse_srt(
      "00:00:00,000 --> 00:00:01,000\n"
      "\n"
      "00:00:01,000 --> 00:00:02,000\n"
      "a --> b\n"
      "\n"
      "stray\n"
      "7\n"
      "00:00:02,000 --> 00:00:03,000\n"
      "  \t\n"
      "00:00:04,000 --> 00:00:05,000\n"
      "끝");
  // Two of the four time lines are followed by a blank line and give no cue. "a --> b" is kept as
  // text because it stands inside a cue.
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].text, "a --> b");
  EXPECT_DOUBLE_EQ(segs[0].start, 1.0);
  EXPECT_EQ(segs[1].text, "끝");
  EXPECT_DOUBLE_EQ(segs[1].start, 4.0);

  EXPECT_TRUE(parse_srt("").empty());
  EXPECT_TRUE(parse_srt("\n\n1\n").empty());
}

// The start is rounded first and split afterwards: 59.5 becomes 60 and then 01:00. Minutes run
// past 59 with no hour field, and negative or NaN starts count as 0.
TEST(PlainTranscript, LinesRoundStartToSeconds) {
  struct Case {
    double start;
    const char* line;
  } cases[] = {
      {0.0, "[00:00] x"},     {59.5, "[01:00] x"}, {59.49, "[00:59] x"},        {3599.6, "[60:00] x"},
      {6000.0, "[100:00] x"}, {-3.0, "[00:00] x"}, {std::nan(""), "[00:00] x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto lines = format_plain_transcript({{"x", c.start, c.start}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
  }
  EXPECT_EQ(plain_transcript({{"안녕", 1.0, 2.0}, {"네", 62.0, 63.0}}), "[00:01] 안녕\n[01:02] 네");
  EXPECT_EQ(plain_transcript({}), "");
  auto huge = format_plain_transcript({{"x", 1e300, 1e300}});
  // The seconds stop at the largest 64-bit signed value: 153722867280912930 * 60 + 7 =
  // 9223372036854775807.
  EXPECT_EQ(huge[0], "[153722867280912930:07] x");
}

}  // namespace
}  // namespace qedrin::engines
