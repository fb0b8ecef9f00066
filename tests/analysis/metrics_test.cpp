/*
 * Pins the call metrics to exact numbers and exact JSON text. Speaker segments and a call length
 * go into compute_call_metrics, and its result goes through serialize_call_metrics, so one string
 * comparison covers the arithmetic, the order of speakers, the key order and the number format.
 * Where a whole JSON text would hide the point, plain tests read single fields instead.
 * metrics_total_sec is checked apart: it raises a length that is too short, which
 * compute_call_metrics does not do.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/metrics.h"

namespace qedrin::analysis {
namespace {

struct Case {
  const char* name;
  // Order is free: overlap_equal_shares lists B at 2 before A at 0 and still expects A as the
  // earlier speaker.
  std::vector<DiarSeg> segments;
  // Call length in seconds as the caller states it; it may be negative or shorter than the speech.
  double total;
  // Compared byte for byte, so a whole number of seconds must read 3.0 and not 3.
  std::string json;
};

// Instances run under the suite name Cases/Metrics, so the plain TEST(Metrics, ...) tests below
// can reuse the name without sharing this fixture.
class Metrics : public ::testing::TestWithParam<Case> {};

TEST_P(Metrics, ExactNumbersAndJson) {
  const Case& c = GetParam();
  EXPECT_EQ(serialize_call_metrics(compute_call_metrics(c.segments, c.total)), c.json);
}

// Segments that do not end after their start drop out. Speech is the union of the segments, but
// speakers' seconds are sums: in other_speaker_inside_run A has 10 + 8 = 18 and B 1, so A's ratio
// is 18/19 while speech is 12. B's segment there also splits A's monologue, leaving 10. A gap of 2
// s joins two segments of one speaker into a monologue of 6 s; a gap of 2.5 s does not, yet both
// cases count one turn. A negative total becomes 0, and silence stops at 0. Case names become test
// names, so they must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(Cases, Metrics,
                         ::
                             testing::Values(Case{"nothing",
                                                  {},
                                                  0,
                                                  R"({"total_sec":0.0,"speech_sec":0.0,"silence_sec":0.0,"silence_ratio":0.0,"speakers":[],"longest_monologue_sec":0.0,"longest_monologue_speaker":"","interruptions":0,"turns":0})"},
                                             Case{
                                                 "only_empty_segments",
                                                 {{3, 3, "A"}, {5, 4, "B"}},
                                                 8,
                                                 R"({"total_sec":8.0,"speech_sec":0.0,"silence_sec":8.0,"silence_ratio":1.0,"speakers":[],"longest_monologue_sec":0.0,"longest_monologue_speaker":"","interruptions":0,"turns":0})"},
                                             Case{
                                                 "one_segment",
                                                 {{1, 4, "A"}},
                                                 10,
                                                 R"({"total_sec":10.0,"speech_sec":3.0,"silence_sec":7.0,"silence_ratio":0.7,"speakers":[{"speaker":"A","sec":3.0,"ratio":1.0}],"longest_monologue_sec":3.0,"longest_monologue_speaker":"A","interruptions":0,"turns":1})"},
                                             Case{
                                                 "touching",
                                                 {{0, 2, "A"}, {2, 5, "B"}},
                                                 5,
                                                 R"({"total_sec":5.0,"speech_sec":5.0,"silence_sec":0.0,"silence_ratio":0.0,"speakers":[{"speaker":"B","sec":3.0,"ratio":0.6},{"speaker":"A","sec":2.0,"ratio":0.4}],"longest_monologue_sec":3.0,"longest_monologue_speaker":"B","interruptions":0,"turns":2})"},
                                             Case{
                                                 "overlap_equal_shares",
                                                 {{2, 5, "B"}, {0, 3, "A"}},
                                                 5,
                                                 R"({"total_sec":5.0,"speech_sec":5.0,"silence_sec":0.0,"silence_ratio":0.0,"speakers":[{"speaker":"A","sec":3.0,"ratio":0.5},{"speaker":"B","sec":3.0,"ratio":0.5}],"longest_monologue_sec":3.0,"longest_monologue_speaker":"A","interruptions":1,"turns":2})"},
                                             Case{
                                                 "gap_within_limit",
                                                 {{0, 3, "A"}, {5, 6, "A"}},
                                                 6,
                                                 R"({"total_sec":6.0,"speech_sec":4.0,"silence_sec":2.0,"silence_ratio":0.3333333333333333,"speakers":[{"speaker":"A","sec":4.0,"ratio":1.0}],"longest_monologue_sec":6.0,"longest_monologue_speaker":"A","interruptions":0,"turns":1})"},
                                             Case{
                                                 "gap_beyond_limit",
                                                 {{0, 3, "A"}, {5.5, 6, "A"}},
                                                 6,
                                                 R"({"total_sec":6.0,"speech_sec":3.5,"silence_sec":2.5,"silence_ratio":0.4166666666666667,"speakers":[{"speaker":"A","sec":3.5,"ratio":1.0}],"longest_monologue_sec":3.0,"longest_monologue_speaker":"A","interruptions":0,"turns":1})"},
                                             Case{
                                                 "other_speaker_inside_run",
                                                 {{0, 10, "A"}, {2, 3, "B"}, {4, 12, "A"}},
                                                 12,
                                                 R"({"total_sec":12.0,"speech_sec":12.0,"silence_sec":0.0,"silence_ratio":0.0,"speakers":[{"speaker":"A","sec":18.0,"ratio":0.9473684210526315},{"speaker":"B","sec":1.0,"ratio":0.05263157894736842}],"longest_monologue_sec":10.0,"longest_monologue_speaker":"A","interruptions":1,"turns":3})"},
                                             Case{
                                                 "equal_runs_earlier_wins", {{0, 2, "B"}, {5, 7, "A"}}, 7, R"({"total_sec":7.0,"speech_sec":4.0,"silence_sec":3.0,"silence_ratio":0.42857142857142855,"speakers":[{"speaker":"A","sec":2.0,"ratio":0.5},{"speaker":"B","sec":2.0,"ratio":0.5}],"longest_monologue_sec":2.0,"longest_monologue_speaker":"B","interruptions":0,"turns":2})"},
                                             Case{
                                                 "negative_total",
                                                 {{0, 1, "A"}},
                                                 -5,
                                                 R"({"total_sec":0.0,"speech_sec":1.0,"silence_sec":0.0,"silence_ratio":0.0,"speakers":[{"speaker":"A","sec":1.0,"ratio":1.0}],"longest_monologue_sec":1.0,"longest_monologue_speaker":"A","interruptions":0,"turns":1})"},
                                             Case{
                                                 "total_shorter_than_speech",
                                                 {{0, 4, "A"}},
                                                 2,
                                                 R"({"total_sec":2.0,"speech_sec":4.0,"silence_sec":0.0,"silence_ratio":0.0,"speakers":[{"speaker":"A","sec":4.0,"ratio":1.0}],"longest_monologue_sec":4.0,"longest_monologue_speaker":"A","interruptions":0,"turns":1})"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Metrics, EqualStartsOrderByEnd) {
  // B (0..1) ends first, so it comes first: A then follows B, not the reverse.
  CallMetrics m = compute_call_metrics({{0, 4, "A"}, {0, 1, "B"}}, 4);
  EXPECT_EQ(m.interruptions, 1u);  // B ends at 1 after A starts at 0
  EXPECT_EQ(m.turns, 2u);
  // The longer run wins although it is second in order; being earlier decides only between equal
  // runs.
  EXPECT_EQ(m.longest_monologue_speaker, "A");
  EXPECT_EQ(m.longest_monologue_sec, 4.0);
}

TEST(Metrics, LabelPrefixSortsFirstAmongEqualShares) {
  // Each label speaks for 1 s, so the shares tie and the label decides. The input starts with AB,
  // so merely keeping the input order would fail.
  CallMetrics m = compute_call_metrics({{0, 1, "AB"}, {2, 3, "A"}, {4, 5, "\xEA\xB0\x80"}}, 5);
  // ASSERT, because the indexes below would run past the end of a shorter list.
  ASSERT_EQ(m.speakers.size(), 3u);
  EXPECT_EQ(m.speakers[0].speaker, "A");
  EXPECT_EQ(m.speakers[1].speaker, "AB");
  EXPECT_EQ(m.speakers[2].speaker, "\xEA\xB0\x80");  // byte order: non-ASCII last
}

TEST(Metrics, TotalIsNeverShorterThanTheSpeech) {
  // Only A has a length, so its end, 30, is the floor for the total. Counting the others would
  // raise it to 40 for B or 45 for C.
  std::vector<DiarSeg> segs = {{0, 30, "A"}, {50, 40, "B"}, {45, 45, "C"}};
  EXPECT_EQ(metrics_total_sec(20, segs), 30.0);  // B and C are not counted
  EXPECT_EQ(metrics_total_sec(60, segs), 60.0);
  // With no segments the floor is 0, so a negative length does not come out.
  EXPECT_EQ(metrics_total_sec(-5, {}), 0.0);
  // The floor is the segment's end, 2.5, and not its spoken time of 1.5 s.
  EXPECT_EQ(metrics_total_sec(-5, {{1, 2.5, "A"}}), 2.5);
}

TEST(Metrics, NonFiniteWrittenAsNull) {
  CallMetrics m;
  // JSON has no number form for infinity, so writing it as a number would make the whole text
  // unreadable.
  m.total_sec = std::numeric_limits<double>::infinity();
  // rfind with position 0 can match at the start only, so this tests a prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(serialize_call_metrics(m).rfind(R"({"total_sec":null,)", 0), 0u);
}

}  // namespace
}  // namespace qedrin::analysis
