#include "customers/callbacks.h"

#include <gtest/gtest.h>

#include "customers/followups.h"
#include "customers_fixture.h"

namespace qedrin::customers {
namespace {

using testing::CustomersTest;

// Reduces a listing to its ids in order. A failed listing is reported here and gives an empty
// list.
std::vector<std::int64_t> ids(const Result<std::vector<Callback>>& r) {
  EXPECT_TRUE(r.ok()) << r.error();
  std::vector<std::int64_t> out;
  if (r.ok())
    for (const Callback& c : *r) out.push_back(c.id);
  return out;
}

TEST_F(CustomersTest, CallbacksAreBookedListedAndCompleted) {
  auto bare = create_callback(db_, std::nullopt, std::nullopt, std::nullopt, "2030-01-02T03:00:00.000Z", std::nullopt,
                              std::nullopt);
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(*bare, 1);
  auto full = create_callback(db_, std::string("010-1"), std::string("가"), 7, "2020-01-01T00:00:00.000Z",
                              std::string("메모"), 3);
  ASSERT_TRUE(full.ok());
  auto later = create_callback(db_, std::nullopt, std::nullopt, std::nullopt, "2025-06-01T00:00:00.000Z", std::nullopt,
                               std::nullopt);
  ASSERT_TRUE(later.ok());
  // Bookings made within one second could share a creation time, so each gets its own day: id 1 on
  // January 1, id 3 on January 3.
  sql("UPDATE callbacks SET created_at = '2024-01-0' || id || ' 00:00:00'");

  auto all = list_callbacks(db_, false);
  ASSERT_TRUE(all.ok());
  Json j = all->back();
  EXPECT_EQ(to_json_text(j),
            R"({"id":1,"phone":null,"contact_name":null,"call_id":null,"remind_at":"2030-01-02T03:00:00.000Z",)"
            R"("note":null,"done":false,"created_by_agent_id":null})");
  EXPECT_EQ(ids(all), (std::vector<std::int64_t>{3, 2, 1}));                        // newest booking first
  // Ordered by reminder time: 2020 is id 2, 2025 is id 3 and 2030 is id 1.
  EXPECT_EQ(ids(list_callbacks(db_, true)), (std::vector<std::int64_t>{2, 3, 1}));  // passed ones included

  ASSERT_TRUE(complete_callback(db_, 2).ok());
  // Completing an id that does not exist succeeds and changes nothing. Deleting twice, further
  // down, behaves the same.
  ASSERT_TRUE(complete_callback(db_, 99).ok());
  EXPECT_EQ(ids(list_callbacks(db_, true)), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(ids(list_callbacks(db_, false)), (std::vector<std::int64_t>{3, 2, 1}));
  // The full list is 3, 2, 1, so index 1 is the completed callback.
  Json done = list_callbacks(db_, false)->at(1);
  EXPECT_EQ(to_json_text(done),
            R"({"id":2,"phone":"010-1","contact_name":"가","call_id":7,"remind_at":"2020-01-01T00:00:00.000Z",)"
            R"("note":"메모","done":true,"created_by_agent_id":3})");

  // The done column holds text here. Such a row must not make the whole listing fail, so the three
  // good ones still come back.
  sql("INSERT INTO callbacks(remind_at, done) VALUES ('x', 'no')");  // unreadable: left out
  EXPECT_EQ(ids(list_callbacks(db_, false)).size(), 3u);
  ASSERT_TRUE(delete_callback(db_, 1).ok());
  ASSERT_TRUE(delete_callback(db_, 1).ok());
  EXPECT_EQ(ids(list_callbacks(db_, true)), (std::vector<std::int64_t>{3}));
}

TEST_F(CustomersTest, PhoneMarksCallbacksDone) {
  auto id = create_callback(db_, std::nullopt, std::nullopt, std::nullopt, "t", std::nullopt, std::nullopt);
  ASSERT_TRUE(id.ok());
  // Each fallback is the opposite of the expected answer, so an error cannot pass for the right
  // result.
  EXPECT_EQ(mark_phone_item_done(db_, "callback", *id, 0, "").value_or(false), true);
  EXPECT_EQ(mark_phone_item_done(db_, "callback", *id, 0, "").value_or(true), false);  // already done
  EXPECT_EQ(mark_phone_item_done(db_, "callback", 99, 0, "").value_or(true), false);

  struct Refusal {
    std::string kind;
    std::int64_t id, call_id;
    std::string text, message;
  } refusals[] = {
      {"callback", 0, 1, "x", "id 가 없습니다"},
      {"todo", 1, 0, "x", "call_id 와 text 가 필요합니다"},
      {"todo", 1, 1, " \u3000", "call_id 와 text 가 필요합니다"},
      {"Callback", 1, 1, "x", "kind 는 callback 또는 todo 입니다"},
      {"", 1, 1, "x", "kind 는 callback 또는 todo 입니다"},
  };
  for (const Refusal& r : refusals) {
    auto got = mark_phone_item_done(db_, r.kind, r.id, r.call_id, r.text);
    ASSERT_FALSE(got.ok()) << r.kind;
    EXPECT_EQ(got.error(), r.message);
  }
}

TEST_F(CustomersTest, PhoneMarksOnlyTheCallsOwnTodos) {
  const auto call = add_call("/a");
  ASSERT_TRUE(store::save_call_facts(db_, call, R"({"todos":["  견적서 보내기 ","배송 확인"],"promised":null})").ok());
  const auto broken = add_call("/b");
  ASSERT_TRUE(store::save_call_facts(db_, broken, "{not json").ok());
  // This call has no facts saved at all, unlike the one above, whose facts are not valid JSON.
  // Both must answer false and not an error.
  const auto empty = add_call("/c");

  auto hit = mark_phone_item_done(db_, "todo", 0, call, "\u3000견적서 보내기 ");
  ASSERT_TRUE(hit.ok()) << hit.error();
  EXPECT_TRUE(*hit);
  // The trimmed text is what gets stored.
  EXPECT_EQ(call_todos_done(db_, call).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"견적서 보내기"}));
  EXPECT_TRUE(mark_phone_item_done(db_, "todo", 0, call, "견적서 보내기").value_or(false));  // again: true
  EXPECT_FALSE(mark_phone_item_done(db_, "todo", 0, call, "없는 일").value_or(true));
  EXPECT_FALSE(mark_phone_item_done(db_, "todo", 0, broken, "x").value_or(true));
  EXPECT_FALSE(mark_phone_item_done(db_, "todo", 0, empty, "x").value_or(true));
  EXPECT_FALSE(mark_phone_item_done(db_, "todo", 0, 999, "배송 확인").value_or(true));
  // The repeated mark added no second row, and the marks answered with false stored nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todo_done"), "1");
}

}  // namespace
}  // namespace qedrin::customers
