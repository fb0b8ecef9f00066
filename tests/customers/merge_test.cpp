/*
 * Checks how two writers of one text are brought together: the editor sends its new text along
 * with the text it started from, and lines that someone else stored in between are added to the
 * end. The pure merge is tested on its own first, then through the memo of a call and the notes of
 * a customer, where the saved result is also returned.
 */
#include "customers/merge.h"

#include <gtest/gtest.h>

#include "customers_fixture.h"

namespace qedrin::customers {
namespace {

using testing::CustomersTest;

TEST(ThreeWayMerge, Cases) {
  // A stored line is added when it is not blank and, compared without outer white space, is found
  // in neither base nor fresh. With base "a, b", stored "a, b, c" and fresh "a", only c is new, so
  // the result is "a, c" and the deleted b stays away.
  struct Case {
    const char* what;
    std::string base, stored, fresh, want;
  } cases[] = {
      {"nobody else wrote: deletions stand", "a\nb", "a\nb", "a", "a"},
      {"both empty", "", "", "", ""},
      {"emptied while others added", "a", "a\nphone", "", "phone"},
      {"empty base, stored first", "", "x\ny", "mine", "mine\nx\ny"},
      {"both sides changed", "a\nb", "a\nb\nc\nd", "a\nB", "a\nB\nc\nd"},
      {"a seen line edited away stays away", "a\nb", "a\nb\nc", "a", "a\nc"},
      {"duplicate stored lines once", "a", "a\nz\nz", "a", "a\nz"},
      {"stored line already in fresh", "a", "a\n q ", "q\na", "q\na"},
      {"seen despite outer white space", "  a\t\n b", "a\u3000\n\tb \r\nc", "n", "n\nc"},
      {"CRLF stored: no CR added, LF between", "a", "a\r\nb\r\nc\r\n", "x\r\ny", "x\r\ny\nb\nc"},
      {"fresh ends with LF: an empty line before", "a", "a\nb", "x\n", "x\n\nb"},
      {"blank stored lines never added", "a", "a\n \n\u3000\n\nb", "x", "x\nb"},
      {"inner and outer spaces of an added line kept", "a", "a\n  b  c ", "x", "x\n  b  c "},
      {"lone CR at the end stays", "a", "a\nb\r", "x", "x\nb\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(three_way_merge(c.base, c.stored, c.fresh), c.want) << c.what;
}

TEST_F(CustomersTest, MemoSaveMergesWhatThePhoneAdded) {
  const auto id = add_call("/r/1.m4a");
  ASSERT_TRUE(update_memo(db_, id, "첫 줄").ok());
  // The phone appends while the editor holds "첫 줄".
  sql("UPDATE calls SET memo = memo || char(10) || '[폰] 다시 전화'");
  auto saved = update_memo_merged(db_, id, "첫 줄 수정", std::string("첫 줄"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, "첫 줄 수정\n[폰] 다시 전화");
  EXPECT_EQ(scalar("SELECT memo FROM calls"), *saved);

  // Without a base there is nothing to compare with, so the new text replaces the stored one,
  // phone line included.
  auto plain = update_memo_merged(db_, id, "덮어씀", std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "덮어씀");
  EXPECT_EQ(scalar("SELECT memo FROM calls"), "덮어씀");

  auto missing = update_memo_merged(db_, 999, "x", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "그런 통화가 없습니다");
  // The plain save accepts an unknown call silently, unlike the merging save just above.
  EXPECT_TRUE(update_memo(db_, 999, "x").ok());
}

TEST_F(CustomersTest, NotesSaveMergesAndChecksTheCustomer) {
  sql("INSERT INTO customers(name, notes, updated_at) VALUES ('a', NULL, '2000-01-01 00:00:00')");
  // Ids of zero or less mean that no customer was chosen and get their own message, distinct from
  // the one for an id without a row.
  for (std::int64_t bad : {0, -3}) {
    auto r = save_customer_notes_merged(db_, bad, "x", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "손님이 정해지지 않았습니다");
  }
  auto missing = save_customer_notes_merged(db_, 2, "x", std::string(""));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "그런 손님이 없습니다");

  auto first = save_customer_notes_merged(db_, 1, "메모", std::string(""));  // NULL reads as ""
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "메모");
  EXPECT_NE(scalar("SELECT updated_at FROM customers"), "2000-01-01 00:00:00");
  sql("UPDATE customers SET notes = notes || char(10) || '폰 메모'");
  // The editor emptied the notes it had seen. Just the line added since then is left, with no line
  // break before it.
  auto second = save_customer_notes_merged(db_, 1, "", std::string("메모"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "폰 메모");
}

}  // namespace
}  // namespace qedrin::customers
