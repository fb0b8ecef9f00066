/*
 * Checks the figures phone_recovery_stats derives from three tables: how many numbers were missed,
 * how many were reached within a day, the median wait in minutes and the list still waiting. Each
 * test writes rows at chosen distances from a base time, asks for the stats over a number of days
 * and compares the result. Base times are taken relative to now because both the day window and
 * the waiting hours depend on the clock.
 */
#include "phonelink/recovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/time.h"
#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

using testing::Text;

// Where a seeded row goes: a missed event, a missed-call record, a reaching
// event, or a recorded call.
enum class Seed { missed_event, missed_record, handled_record, answered, outgoing, dialed, call };

struct Row {
  Seed seed;
  const char* phone;
  std::int64_t offset;  // seconds after the base time
};

class RecoveryStatsTest : public testing::PhonelinkTest {
 protected:
  // SQLite does the date arithmetic, so the result has the same text form as the other stored
  // times. The stamp is pasted into the SQL between quotes and must therefore be a plain date and
  // time. Negative seconds move back.
  std::string shift(const std::string& stamp, std::int64_t seconds) {
    return scalar("SELECT datetime('" + stamp + "','" + std::to_string(seconds) + " seconds')");
  }
  // Events and missed-call records take the shifted time as it is, while a recorded call gets it
  // through rec_time. A handled record differs from a missed one only in having handled_at filled
  // in.
  void seed(const std::string& base, const Row& r) {
    const std::string at = shift(base, r.offset);
    switch (r.seed) {
      case Seed::missed_event:
        add_event(r.phone, at, "missed");
        break;
      case Seed::answered:
        add_event(r.phone, at, "answered");
        break;
      case Seed::outgoing:
        add_event(r.phone, at, "outgoing", "out");
        break;
      case Seed::dialed:
        add_event(r.phone, at, "dialed", "out");
        break;
      case Seed::missed_record:
        run("INSERT INTO missed_calls(phone, at) VALUES(?1,?2)", r.phone, at);
        break;
      case Seed::handled_record:
        run("INSERT INTO missed_calls(phone, at, handled_at) VALUES(?1,?2,'2020-01-01 00:00:00')", r.phone, at);
        break;
      case Seed::call:
        add_call(std::string(r.phone), rec_time(at));
        break;
    }
  }
  // All cases of a table run against one database, so the three tables that seed writes to must be
  // emptied, or rows of one case would count in the next.
  void clear() {
    run("DELETE FROM phone_events");
    run("DELETE FROM missed_calls");
    run("DELETE FROM calls");
  }
};

// A reach counts when it comes later than the number's first missed call and at most 86400 seconds
// after it. Minutes are cut, not rounded: 119 seconds give 1, and the waits of 5 and 10 minutes
// give a median of 7. With misses at 0 and 86500 seconds and an answer at 86560, the answer is 60
// seconds after the second miss but too late for the first, so the number stays pending.
TEST_F(RecoveryStatsTest, ReachedInTimeMediansAndPending) {
  const std::int64_t kDay = 86400;
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::int64_t missed;
    std::int64_t recovered;
    std::int64_t median;  // -1: null
    std::size_t pending;
  } cases[] = {
      {"nothing", {}, 0, 0, -1, 0},
      {"measured from the first missed call",
       {{Seed::missed_event, "01011112222", 0},
        {Seed::missed_record, "01011112222", 3600},
        {Seed::answered, "01011112222", 1800}},
       1,
       1,
       30,
       0},
      {"a reach at the same second does not count",
       {{Seed::missed_event, "0101", 0}, {Seed::outgoing, "0101", 0}},
       1,
       0,
       -1,
       1},
      {"a reach before does not count", {{Seed::missed_event, "0101", 0}, {Seed::dialed, "0101", -60}}, 1, 0, -1, 1},
      {"a reach a day later counts", {{Seed::missed_event, "0101", 0}, {Seed::call, "0101", kDay}}, 1, 1, 1440, 0},
      {"a day and a second is too late",
       {{Seed::missed_event, "0101", 0}, {Seed::call, "0101", kDay + 1}},
       1,
       0,
       -1,
       1},
      {"59 seconds is 0 minutes", {{Seed::missed_event, "0101", 0}, {Seed::dialed, "0101", 59}}, 1, 1, 0, 0},
      {"119 seconds is 1 minute", {{Seed::missed_event, "0101", 0}, {Seed::answered, "0101", 119}}, 1, 1, 1, 0},
      {"median of three",
       {{Seed::missed_event, "01", 0},
        {Seed::answered, "01", 300},
        {Seed::missed_event, "02", 0},
        {Seed::answered, "02", 600},
        {Seed::missed_event, "03", 0},
        {Seed::answered, "03", 2400}},
       3,
       3,
       10,
       0},
      {"median of two truncates",
       {{Seed::missed_event, "01", 0},
        {Seed::answered, "01", 300},
        {Seed::missed_event, "02", 0},
        {Seed::answered, "02", 600}},
       2,
       2,
       7,
       0},
      {"only the first missed call in the window is measured",
       {{Seed::missed_event, "0101", 0},
        {Seed::missed_event, "0101", kDay + 100},
        {Seed::answered, "0101", kDay + 160}},
       1,
       0,
       -1,
       1},
      {"+82 and 0 spellings are one number",
       {{Seed::missed_event, "+82 10-1234-5678", 0}, {Seed::call, "010-1234-5678", 600}},
       1,
       1,
       10,
       0},
      {"a handled record still counts as missed", {{Seed::handled_record, "0101", 0}}, 1, 0, -1, 1},
      {"rows without digits count nowhere",
       {{Seed::missed_event, "비공개", 0}, {Seed::missed_record, "", 0}},
       0,
       0,
       -1,
       0},
      {"a missed event of another number is not a reach",
       {{Seed::missed_event, "0101", 0}, {Seed::answered, "0102", 60}},
       1,
       0,
       -1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    // Two days back leaves room for the latest offset used, a day and 160 seconds, so every seeded
    // row lies in the past and well inside the 30-day window.
    const std::string base = ago(2 * kDay);
    for (const Row& r : c.rows) seed(base, r);
    auto stats = phone_recovery_stats(db_, 30);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->days, 30);
    EXPECT_EQ(stats->missed_people, c.missed);
    EXPECT_EQ(stats->recovered_people, c.recovered);
    // Only later reaches count, so a real median is never negative and -1 can stand for no median.
    EXPECT_EQ(stats->median_minutes.value_or(-1), c.median);
    EXPECT_EQ(stats->pending.size(), c.pending);
  }
}

// The pending list stops at ten entries, oldest first, while missed_people still counts all 13
// numbers.
TEST_F(RecoveryStatsTest, PendingListsTheTenOldestWithTheirHours) {
  // 5399 seconds is one second short of an hour and a half. Whole hours give 1, and the seconds
  // the test itself takes cannot change that.
  const std::string base = ago(5399);
  // Twelve numbers waiting; two share the oldest time.
  for (int i = 0; i < 12; ++i) {
    const std::string phone = "0109000" + std::to_string(1000 + i);
    run("INSERT INTO missed_calls(phone, at) VALUES(?1,?2)", phone, shift(base, i == 11 ? 0 : i * 60));
  }
  // This offset lands three hours after now, so the number is the newest and falls off the end of
  // the list.
  run("INSERT INTO missed_calls(phone, at) VALUES('0107777', ?1)", shift(base, 3 * 3600 + 5399));
  auto stats = phone_recovery_stats(db_, 7);
  ASSERT_TRUE(stats.ok()) << stats.error();
  ASSERT_EQ(stats->pending.size(), 10u);
  const std::int64_t t0 = *parse_datetime_secs(base);
  EXPECT_EQ(to_json_text(Json(stats->pending[0])),
            R"({"key":"01090001000","missed_at":)" + std::to_string(t0) + R"(,"hours":1})");
  // Numbers 0 and 11 share the base time and take the first two places. Numbers 1 to 8 follow a
  // minute apart, which puts number 8 in the tenth place and leaves out 9, 10 and the late one.
  EXPECT_EQ(stats->pending[1].key, "01090001011");
  EXPECT_EQ(stats->pending[9].key, "01090001008");
  EXPECT_EQ(stats->missed_people, 13);

  // A missed time after now shows 0 hours.
  run("DELETE FROM missed_calls");
  // A negative argument gives a time two hours ahead. The plain difference would be -2 hours,
  // which is raised to 0.
  run("INSERT INTO missed_calls(phone, at) VALUES('0101', ?1)", ago(-7200));
  auto future = phone_recovery_stats(db_, 7);
  ASSERT_TRUE(future.ok());
  ASSERT_EQ(future->pending.size(), 1u);
  EXPECT_EQ(future->pending[0].hours, 0);
}

// The number of days is held between 1 and 90: 0 and -4 act as 1, and 365 acts as 90, which still
// takes in the row 89 days back. With one day, a call at 00:01 yesterday counts although it is
// usually more than 24 hours old, while one at 23:59 the day before does not.
TEST_F(RecoveryStatsTest, TheWindowIsClampedAndComparesDatesOnly) {
  run("INSERT INTO missed_calls(phone, at) VALUES('0101', ?1), ('0102', ?2), ('0103', ?3)", day(1) + " 00:01:00",
      day(2) + " 23:59:00", day(89) + " 12:00:00");
  const struct {
    std::int64_t days;
    std::int64_t shown;
    std::int64_t missed;
  } cases[] = {{0, 1, 1}, {-4, 1, 1}, {1, 1, 1}, {2, 2, 2}, {365, 90, 3}};
  for (const auto& c : cases) {
    auto stats = phone_recovery_stats(db_, c.days);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->days, c.shown) << c.days;
    EXPECT_EQ(stats->missed_people, c.missed) << c.days;
  }
  auto stats = phone_recovery_stats(db_, 1);
  ASSERT_TRUE(stats.ok());
  // Only the start of the text is compared, because the pending entries hold times that change
  // with each run. A missing median must appear as null, not be left out.
  const std::string head = R"({"days":1,"missed_people":1,"recovered_people":0,"median_minutes":null,"pending":[)";
  EXPECT_EQ(to_json_text(Json(*stats)).substr(0, head.size()), head);
}

// A failing query must come back as an error rather than as zeros, which would read as a day
// without missed calls. Looking for the table's name shows that the database's own message is
// passed on.
TEST_F(RecoveryStatsTest, AnUnreadableTableIsTheDatabasesError) {
  run("DROP TABLE missed_calls");
  auto stats = phone_recovery_stats(db_, 30);
  ASSERT_FALSE(stats.ok());
  EXPECT_NE(stats.error().find("missed_calls"), std::string::npos) << stats.error();
}

}  // namespace
}  // namespace qedrin::phonelink
