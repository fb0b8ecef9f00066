#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/time.h"
#include "store/analyses.h"
#include "store/metrics_overview.h"
#include "store/scoring.h"
#include "store/settings.h"
#include "store/stats.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

class StatsTest : public testing::StoreTest {
 protected:
  // A call with the given column values as fixed SQL fragments.
  std::int64_t call_with(const std::string& assignments) {
    const std::int64_t id = add_call("/rec/" + std::to_string(++seq_) + ".m4a");
    if (!assignments.empty()) sql("UPDATE calls SET " + assignments + " WHERE id=" + std::to_string(id));
    return id;
  }
  // Local time `offset` from now as a recording name gives it.
  static std::string local_called_at(std::chrono::seconds offset) {
    return format_tm(local_tm(std::chrono::system_clock::now() + offset), "%Y-%m-%dT%H:%M:%S") + "+09:00";
  }
  int seq_ = 0;
};

std::string show(const Json& j) { return j.dump(); }

TEST_F(StatsTest, DataStatsOnEmptyAndMixedArchives) {
  auto empty = data_stats(*store);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(show(Json(*empty)), R"({"total":0,"done":0,"error":0,"pending":0,"empty":0})");

  call_with("");                                             // pending, no text
  call_with("status='done', transcript='', summary=NULL");   // empty text counts
  call_with("status='done', transcript=' ', summary=NULL");  // a blank is text
  call_with("status='error', summary='s'");
  call_with("status='Done'");  // other case: no status bucket
  auto mixed = data_stats(*store);
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  EXPECT_EQ(show(Json(*mixed)), R"({"total":5,"done":2,"error":1,"pending":1,"empty":3})");
}

TEST_F(StatsTest, IngestStateFreshnessAndScheduleSwitch) {
  auto none = ingest_state(*store);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(show(Json(*none)), R"({"last_called_at":null,"last_added_at":null,"days_since":null,"schedule_on":false})");

  const std::int64_t a = call_with("created_at=datetime('now','-36 hours')");
  auto no_called = ingest_state(*store);
  ASSERT_TRUE(no_called.ok());
  EXPECT_FALSE(no_called->last_called_at);
  ASSERT_TRUE(no_called->last_added_at);
  EXPECT_EQ(no_called->days_since, 1);

  call_with("called_at='2024-05-01T09:15:00+09:00', created_at=datetime('now','-10 minutes')");
  sql("UPDATE calls SET called_at='2023-01-01T00:00:00+09:00' WHERE id=" + std::to_string(a));
  auto fresh = ingest_state(*store);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->last_called_at, "2024-05-01T09:15:00+09:00");
  EXPECT_EQ(fresh->days_since, 0);

  const struct {
    const char* value;
    bool on;
  } cases[] = {{"true", true}, {"1", true}, {"TRUE", false}, {" true", false}, {"false", false}, {"", false}};
  for (const auto& c : cases) {
    sql("INSERT OR REPLACE INTO app_settings(key, value) VALUES ('schedule_enabled', '" + std::string(c.value) + "')");
    auto s = ingest_state(*store);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->schedule_on, c.on) << "'" << c.value << "'";
  }
}

TEST_F(StatsTest, OverviewOfNoCalls) {
  auto m = metrics_overview(*store, 7);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(show(Json(*m)),
            R"({"calls_total":0,"calls_counted":0,"avg_top_talk_ratio":0.0,"avg_silence_ratio":0.0,)"
            R"("avg_longest_monologue_sec":0.0,"max_longest_monologue_sec":0.0,"avg_interruptions":0.0,)"
            R"("avg_turns":0.0,"by_hour":[],"by_duration":[],"repeat_caller_ratio":0.0,"filler_ratio":null,)"
            R"("filler_top":[]})");
}

TEST_F(StatsTest, DurationBandsAtTheirEdges) {
  for (int sec : {-5, 29, 30, 59, 60, 179, 180, 599, 600}) call_with("duration_sec=" + std::to_string(sec));
  auto m = metrics_overview(*store, 0);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(show(Json(*m)["by_duration"]),
            R"([{"label":"30초 미만","count":2},{"label":"30초~1분","count":2},{"label":"1~3분","count":2},)"
            R"({"label":"3~10분","count":2},{"label":"10분 이상","count":1}])");
}

TEST_F(StatsTest, HoursRepeatCallersAndNoPeriod) {
  call_with("phone='A', called_at='2024-05-01T09:15:00+09:00'");
  call_with("phone='A', called_at='2024-05-01T09:59:00+09:00'");
  call_with("phone='A', called_at='2024-05-01T23:00:00+09:00'");
  call_with("phone='B', called_at='2024-05-01'");  // too short for an hour
  call_with("phone='C'");
  call_with("phone=''");
  auto m = metrics_overview(*store, -3);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->calls_total, 6);
  EXPECT_EQ(show(Json(*m)["by_hour"]), R"([{"hour":9,"count":2},{"hour":23,"count":1}])");
  EXPECT_DOUBLE_EQ(m->repeat_caller_ratio, 0.6);
}

// called_at is local time; the period's bound must be local time too. In
// Asia/Seoul a call 7 days and 3 hours ago lies after the UTC bound of the
// same instant's wall clock, so a UTC bound would wrongly let it in.
TEST_F(StatsTest, PeriodBoundIsLocalTime) {
  using std::chrono::hours;
  call_with("called_at='" + local_called_at(-hours(24 * 7) + hours(1)) + "'");
  call_with("called_at='" + local_called_at(-hours(24 * 7) - hours(3)) + "'");
  call_with("called_at='" + local_called_at(-hours(1)) + "'");
  call_with("called_at=NULL");
  auto week = metrics_overview(*store, 7);
  ASSERT_TRUE(week.ok()) << week.error();
  EXPECT_EQ(week->calls_total, 2);
  auto all = metrics_overview(*store, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->calls_total, 4);
}

TEST_F(StatsTest, SpeakingMetricsCountReadableSegmentsOnly) {
  const std::string segs = R"({"segments":[{"start":0,"end":6,"speaker":"A"},{"start":6,"end":8,"speaker":"B"}]})";
  call_with("speakers='" + segs + "', duration_sec=10");
  call_with("speakers='{\"segments\":[]}', duration_sec=10");  // counted, top share 0
  call_with("speakers='[]'");                                  // not a document
  call_with("speakers=x'7b7d'");                               // a blob: absent, not a failure
  call_with("speakers=42");
  auto m = metrics_overview(*store, 0);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->calls_total, 5);
  EXPECT_EQ(m->calls_counted, 2);
  // The averages are over the two counted calls, one of them all zeros.
  auto one = metrics_from_stored(segs, 10);
  ASSERT_TRUE(one);
  EXPECT_DOUBLE_EQ(m->avg_top_talk_ratio, one->speakers.front().ratio / 2);
  EXPECT_DOUBLE_EQ(m->avg_turns, one->turns / 2.0);
  EXPECT_DOUBLE_EQ(m->max_longest_monologue_sec, one->longest_monologue_sec);
}

TEST_F(StatsTest, FillerTopMergesPerCallTopLists) {
  std::vector<std::pair<std::string, std::uint64_t>> running;
  merge_filler_top(running, {{"어", 5}, {"음", 3}});
  merge_filler_top(running, {{"음", 4}, {"그", 4}});
  EXPECT_EQ(show(Json(running)), R"([["어",5],["음",7],["그",4]])");
  EXPECT_EQ(show(Json(top_fillers(running))), R"([["음",7],["어",5],["그",4]])");

  merge_filler_top(running, {{"뭐", 5}, {"좀", 1}, {"아", 1}, {"저기", 1}});
  // 어 and 뭐 tie at 5 and keep first-met order; the sixth word is left out.
  EXPECT_EQ(show(Json(top_fillers(running))), R"([["음",7],["어",5],["뭐",5],["그",4],["좀",1]])");
}

TEST_F(StatsTest, FillerRatioOverThePeriod) {
  call_with("transcript='음 어 그래서 음'");
  call_with("transcript=x'00'");  // not text: skipped
  auto m = metrics_overview(*store, 0);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_TRUE(m->filler_ratio);
  EXPECT_GT(*m->filler_ratio, 0.0);
  ASSERT_FALSE(m->filler_top.empty());
  EXPECT_EQ(m->filler_top.front().first, "음");
}

TEST_F(StatsTest, FillerRatioNullWithoutWords) {
  call_with("transcript='   '");
  auto m = metrics_overview(*store, 0);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_FALSE(m->filler_ratio);
  EXPECT_EQ(m->calls_total, 1);
}

}  // namespace
}  // namespace qedrin::store
