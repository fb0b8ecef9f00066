/*
 * Checks the list of open work built from two sources: callbacks rows that are not done, and the
 * to-dos held as JSON in the facts of calls. Each test writes rows straight into the database and
 * reads them back through due(), which wraps list_due_items. Callbacks come before to-dos, and the
 * limit counts for the two kinds separately, so a result can hold twice the limit. The cases also
 * fix which calls are recent enough and what becomes of NULL, blank or malformed values.
 */
#include "phonelink/due.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

using testing::Text;

class DueItems : public testing::PhonelinkTest {
 protected:
  // A failed query is recorded as a test failure and gives an empty list, so the failed result is
  // never dereferenced. Callers check the size before they index.
  std::vector<DueItem> due(std::int64_t limit) {
    auto r = list_due_items(db_, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<DueItem>{};
  }
  std::string facts(const std::string& todos) { return R"({"todos":)" + todos + "}"; }
};

TEST_F(DueItems, NothingOpenIsAnEmptyList) { EXPECT_TRUE(due(50).empty()); }

TEST_F(DueItems, OpenCallbacksComeFirstEarliestReminderFirst) {
  // The second row is inserted later but is due earlier, so it must lead. The third has the
  // earliest reminder of all and is left out because done is 1, which leaves two callbacks and one
  // to-do. The NULL columns of the second row must come out as 0 and empty strings.
  run("INSERT INTO callbacks(phone, contact_name, call_id, remind_at, note, done) VALUES"
      "('0101','김',7,'2027-12-01T00:00:00Z','내년',0),"
      "(NULL,NULL,NULL,'2026-01-01T00:00:00Z',NULL,0),"
      "('0103','박',NULL,'2025-01-01T00:00:00Z','끝남',1)");
  const auto call = add_call("0104", rec_time(day(0) + " 09:07:30"), "최", std::nullopt, std::nullopt, std::nullopt,
                             facts(R"(["견적서 발송"])"));
  const auto items = due(50);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(to_json_text(Json(items[0])),
            R"({"kind":"callback","id":2,"call_id":0,"phone":"","name":"","text":"","due":"2026-01-01T00:00:00Z",)"
            R"("at":""})");
  EXPECT_EQ(items[1].text, "내년");
  EXPECT_EQ(items[1].call_id, 7);
  // A to-do has no row of its own: id is 0, due is empty, and call_id with the text tells which
  // one it is. The call time is cut to the minute, 09:07:30 to 09:07.
  EXPECT_EQ(to_json_text(Json(items[2])), R"({"kind":"todo","id":0,"call_id":)" + std::to_string(call) +
                                              R"(,"phone":"0104","name":"최","text":"견적서 발송","due":"",)"
                                              R"("at":")" +
                                              day(0) + R"( 09:07"})");
}

TEST_F(DueItems, WhichToDosAreOpen) {
  const struct {
    const char* what;
    int days_ago;
    std::string facts;  // "" leaves facts NULL
    bool listed;
  } cases[] = {
      {"thirty days ago", 30, facts(R"(["  전화 드리기  "])"), true},
      {"thirty-one days ago", 31, facts(R"(["전화 드리기"])"), false},
      {"blank entry", 0, facts(R"(["   "])"), false},
      {"not valid JSON", 0, "{todos: [1", false},
      {"no todos member", 0, R"({"kind":"문의"})", false},
      {"no facts", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no calls, so the count below depends on its own call alone.
    run("DELETE FROM calls");
    // Midnight is the earliest moment of a day, so the thirty-day case shows that the whole of
    // that day still counts, whatever the time is when the test runs.
    add_call("0101", rec_time(day(c.days_ago) + " 00:00:00"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             c.facts.empty() ? Text() : Text(c.facts));
    const auto items = due(50);
    ASSERT_EQ(items.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(items[0].text, "전화 드리기");
    }
  }
  // Ticked off under its trimmed text, the to-do leaves the list.
  run("INSERT INTO todo_done(call_id, todo) SELECT id, '전화 드리기' FROM calls");
  EXPECT_TRUE(due(50).empty());
}

TEST_F(DueItems, TheLimitAppliesToEachListClampedToOneAndTwoHundred) {
  for (int i = 0; i < 210; ++i) {
    // The reminders run from "1000" to "1209". All have four digits, so sorting them as text gives
    // the numeric order.
    run("INSERT INTO callbacks(phone, remind_at) VALUES('0101', ?1)", std::to_string(1000 + i));
  }
  add_call("0101", rec_time(day(1) + " 10:00:00"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
           facts(R"(["a","b","c"])"));
  // These 70 calls add 210 to-dos to the three above, so both kinds hold more than 200 entries and
  // the upper clamp shows on each.
  for (int i = 0; i < 70; ++i)
    add_call("0102", rec_time(day(2) + " 10:00:00"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             facts(R"(["x","y","z"])"));
  // 0 and -5 are raised to 1 and 500 is lowered to 200. A limit of 50 gives 50 callbacks and 50
  // to-dos, 100 items together.
  const struct {
    std::int64_t limit;
    std::size_t callbacks;
    std::size_t todos;
  } cases[] = {{0, 1, 1}, {-5, 1, 1}, {50, 50, 50}, {500, 200, 200}};
  for (const auto& c : cases) {
    const auto items = due(c.limit);
    const auto todos = static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const DueItem& d) { return d.kind == "todo"; }));
    EXPECT_EQ(items.size() - todos, c.callbacks) << c.limit;
    EXPECT_EQ(todos, c.todos) << c.limit;
  }
  // The newest call's to-dos come first.
  const auto one = due(1);
  // With a limit of one, index 0 is the single callback and index 1 the single to-do. The to-do is
  // from the call of day(1), not from the calls of day(2) that were added later.
  EXPECT_EQ(one[1].phone, "0101");
  EXPECT_EQ(one[0].due, "1000");
}

}  // namespace
}  // namespace qedrin::phonelink
