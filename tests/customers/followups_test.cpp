#include "customers/followups.h"

#include <gtest/gtest.h>

#include "customers_fixture.h"

namespace qedrin::customers {
namespace {

using testing::CustomersTest;

class FollowupsTest : public CustomersTest {
 protected:
  // Each call gets the same phone and name, so the tests differ just in date and facts.
  std::int64_t call_with_facts(const std::string& path, const std::optional<std::string>& called_at,
                               const std::string& facts) {
    const auto id = add_call(path, called_at, std::string("010"), std::string("가"));
    EXPECT_TRUE(store::save_call_facts(db_, id, facts).ok());
    return id;
  }
  // A failed query is recorded and returned as an empty list, so a comparison of ids fails as
  // well.
  std::vector<std::int64_t> listed(std::int64_t limit = 100) {
    auto r = pending_followups(db_, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::int64_t> out;
    if (r.ok())
      for (const auto& f : *r) out.push_back(f.id);
    return out;
  }
};

TEST_F(FollowupsTest, ListsPromisesAndTodosOldestFirst) {
  const auto late = call_with_facts("/1", "2024-05-02 10:00:00", R"({"promised":"내일 오후 3시","todos":[]})");
  const auto a = call_with_facts("/2", "2024-05-01 10:00:00", R"({"promised":null,"todos":[" 견적 ","견적",""]})");
  const auto b = call_with_facts("/3", "2024-05-01 10:00:00", R"({"promised":""})");
  const auto undated = call_with_facts("/4", std::nullopt, R"({"todos":["x"]})");
  call_with_facts("/5", "2024-05-01", R"({"promised":null,"todos":[]})");
  call_with_facts("/6", "2024-05-01", "");
  add_call("/7", std::string("2024-01-01"));
  sql("UPDATE calls SET summary_line='요약' WHERE id=" + std::to_string(a));

  EXPECT_EQ(listed(), (std::vector<std::int64_t>{undated, a, b, late}));
  auto rows = pending_followups(db_, 100);
  ASSERT_TRUE(rows.ok());
  Json j = rows->at(1);
  EXPECT_EQ(to_json_text(j),
            R"({"id":2,"called_at":"2024-05-01 10:00:00","phone":"010","contact_name":"가","promised":null,)"
            R"("todos":["견적"],"summary_line":"요약"})");
  EXPECT_EQ(rows->at(2).promised, std::nullopt);  // "" passes the query but reads as no promise
  EXPECT_EQ(rows->at(3).promised, "내일 오후 3시");

  ASSERT_TRUE(set_followed_up(db_, a, true).ok());
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{undated, b, late}));
  ASSERT_TRUE(set_followed_up(db_, a, false).ok());
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{undated, a, b, late}));
  // Marking a call that does not exist is accepted without an error.
  EXPECT_TRUE(set_followed_up(db_, 999, true).ok());
}

// The limit is held between 1 and 500: 0 and -5 both give one row, and 10000 gives 500 of the 501
// calls.
TEST_F(FollowupsTest, LimitIsClamped) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<501)"
      " INSERT INTO calls(file_path, file_name, facts) SELECT '/f' || i, 'f', '{\"todos\":[\"x\"]}' FROM n");
  for (auto [limit, want] : {std::pair<std::int64_t, std::size_t>{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {10000, 500}}) {
    EXPECT_EQ(listed(limit).size(), want) << limit;
  }
}

TEST_F(FollowupsTest, OneUnreadableFactsDocumentIsLeftOut) {
  const auto good = call_with_facts("/1", "2024-01-01", R"({"todos":["x"]})");
  call_with_facts("/2", "2024-01-02", "{\"todos\":[\"x\"");                    // not JSON
  call_with_facts("/3", "2024-01-03", R"({"todos":"견적","promised":null})");  // todos not a list
  const auto wrong = call_with_facts("/4", "2024-01-04", R"({"promised":5})");
  sql("INSERT INTO calls(file_path, file_name, facts) VALUES ('/5', '5', x'7b7d')");
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{good, wrong}));
  auto rows = pending_followups(db_, 10);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->back().promised, std::nullopt);
  EXPECT_TRUE(rows->back().todos.empty());
}

TEST_F(FollowupsTest, TodoMarks) {
  const auto call = add_call("/1");
  auto blank = set_todo_done(db_, call, " \u3000\t", true);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "빈 할 일은 표시할 수 없습니다.");
  // The fallback holds a "?" so that a failed read cannot pass for the expected empty list.
  EXPECT_EQ(call_todos_done(db_, call).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});

  // The text is trimmed before it is stored, so the save without blanks further down hits the same
  // row and renews its time instead of adding a second one.
  ASSERT_TRUE(set_todo_done(db_, call, "  견적\u3000", true).ok());
  sql("UPDATE todo_done SET at='2000-01-01 00:00:00'");
  ASSERT_TRUE(set_todo_done(db_, call, "견적", true).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_done"), "1");
  EXPECT_NE(scalar("SELECT at FROM todo_done"), "2000-01-01 00:00:00");  // renewed
  EXPECT_EQ(call_todos_done(db_, call).value_or(std::vector<std::string>{}), std::vector<std::string>{"견적"});
  // Clearing a mark that was never set succeeds and leaves the other mark alone.
  EXPECT_TRUE(set_todo_done(db_, call, "없던 일", false).ok());
  ASSERT_TRUE(set_todo_done(db_, call, "견적", false).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_done"), "0");
}

}  // namespace
}  // namespace qedrin::customers
