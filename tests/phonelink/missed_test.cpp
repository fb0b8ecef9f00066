/*
 * Covers the list of missed calls: recording with duplicate detection, listing with limits and
 * contact names, marking as handled, and deleting. The helpers report() and list() unwrap results
 * and turn an error into a test failure, so the tests compare plain values. The refused blank
 * number goes to record_missed_call directly, because there the error is what is wanted.
 */
#include "phonelink/missed.h"

#include <gtest/gtest.h>

#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

class MissedCalls : public testing::PhonelinkTest {
 protected:
  // True means that a row was stored, false that the same report was there already. An error gives
  // false too, but also fails the test.
  bool report(const std::string& phone, const std::string& at, const std::string& note = "") {
    auto r = record_missed_call(db_, phone, at, note);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  }
  // After an error the list is empty, so tests assert its size before they index it.
  std::vector<MissedCall> list(bool only_open, std::int64_t limit) {
    auto r = missed_calls(db_, only_open, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<MissedCall>{};
  }
};

TEST_F(MissedCalls, TheSameNumberAndTimeAsWrittenIsADuplicate) {
  const struct {
    const char* phone;
    const char* at;
    bool stored;
  } reports[] = {
      {"010-1234-5678", "2026-03-05 10:00", true},
      {" 010-1234-5678 ", "2026-03-05 10:00 ", false},  // trimmed before comparing
      {"01012345678", "2026-03-05 10:00", true},        // another spelling is another call
      {"010-1234-5678", "2026-03-05 10:00:00", true},
  };
  for (const auto& r : reports) EXPECT_EQ(report(r.phone, r.at), r.stored) << r.phone << " " << r.at;
  EXPECT_EQ(count("SELECT COUNT(*) FROM missed_calls"), 3);
}

TEST_F(MissedCalls, TextsAreCutAndABlankNoteIsNull) {
  // 45 digits are cut to 40 and 600 note characters to 500. An empty time is not refused: a
  // 19-character text is stored, the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_TRUE(report(std::string(45, '1'), "", std::string(600, 'n')));
  EXPECT_TRUE(report("0212345678", "2026-03-05 10:00", " \n "));
  EXPECT_EQ(scalar("SELECT length(phone) || '|' || length(note) FROM missed_calls WHERE id=1"), "40|500");
  EXPECT_EQ(scalar("SELECT length(at) FROM missed_calls WHERE id=1"), "19");
  EXPECT_EQ(scalar("SELECT note FROM missed_calls WHERE id=2"), "<null>");

  auto r = record_missed_call(db_, " \u3000", "2026-03-05 10:00", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kEmptyMissedNumber);
  EXPECT_EQ(count("SELECT COUNT(*) FROM missed_calls"), 2);
}

TEST_F(MissedCalls, ListNamesNumbersWithoutDashesAndBlanksOnly) {
  // Dropping dashes and blanks makes "010 1234-5678" equal to 01012345678. The country code is not
  // converted, so +821099998888 does not name 01099998888.
  run("INSERT INTO phonebook(name, phone) VALUES('김철수','010 1234-5678'), ('국제','+821099998888')");
  report("01012345678", "2026-03-05 09:00", "다시 전화");
  report("01099998888", "2026-03-05 10:00");
  auto all = list(false, 10);
  ASSERT_EQ(all.size(), 2u);
  // The 10:00 report comes first as the newest, and missing values are written as null instead of
  // being left out.
  EXPECT_EQ(to_json_text(Json(all[0])),
            R"({"id":2,"phone":"01099998888","at":"2026-03-05 10:00","note":null,"handled_at":null,)"
            R"("contact_name":null})");
  EXPECT_EQ(all[1].contact_name, "김철수");
  EXPECT_EQ(all[1].note, "다시 전화");
}

TEST_F(MissedCalls, LimitsOpenOnlyHandledAndDeleted) {
  // Limits are held between 1 and 500, and 510 rows are enough to show the upper end.
  for (int i = 0; i < 510; ++i) run("INSERT INTO missed_calls(phone, at) VALUES('0101', ?1)", std::to_string(i));
  const struct {
    std::int64_t limit;
    std::size_t want;
  } limits[] = {{0, 1}, {-9, 1}, {10, 10}, {10000, 500}};
  for (const auto& c : limits) EXPECT_EQ(list(false, c.limit).size(), c.want) << c.limit;

  ASSERT_TRUE(set_missed_handled(db_, 1, true).ok());
  // With an old stamp planted, the next call visibly writes a new time; two stamps within the same
  // second could look alike.
  run("UPDATE missed_calls SET handled_at='2020-01-01 00:00:00' WHERE id=1");
  ASSERT_TRUE(set_missed_handled(db_, 1, true).ok());
  EXPECT_NE(scalar("SELECT handled_at FROM missed_calls WHERE id=1"), "2020-01-01 00:00:00");
  // Of 510 rows 509 are still open, so the list fills its limit of 500.
  EXPECT_EQ(list(true, 500).size(), 500u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM missed_calls WHERE handled_at IS NULL"), 509);

  ASSERT_TRUE(set_missed_handled(db_, 1, false).ok());
  EXPECT_EQ(scalar("SELECT handled_at FROM missed_calls WHERE id=1"), "<null>");
  ASSERT_TRUE(delete_missed(db_, 2).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM missed_calls"), 509);
  // Ids that no row has are no failure.
  EXPECT_TRUE(delete_missed(db_, 99999).ok());
  EXPECT_TRUE(set_missed_handled(db_, 99999, true).ok());
}

TEST_F(MissedCalls, EqualTimesComeNewestIdFirst) {
  // Time ranks before id: the third report has the highest id but the earliest time and comes
  // last, while ids 2 and 1 share a time and come in falling order.
  report("0101", "2026-03-05 10:00");
  report("0102", "2026-03-05 10:00");
  report("0103", "2026-03-04 23:00");
  auto l = list(false, 10);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].id, 2);
  EXPECT_EQ(l[1].id, 1);
  EXPECT_EQ(l[2].id, 3);
}

}  // namespace
}  // namespace qedrin::phonelink
