/*
 * Sends memos through append_phone_memo and checks where each one lands: on the latest call of the
 * last seven days, else on a customer with that number, else on a newly made customer. The memo()
 * helper folds destination or failure into one string, and unstamped() takes the time out of
 * stored text, so both can be compared with fixed values. Each test seeds calls or customers
 * through the fixture, sends its memos and reads the rows back with SQL.
 */
#include "phonelink/memos.h"

#include <gtest/gtest.h>

#include <regex>

#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

using testing::Text;

class PhoneMemos : public testing::PhonelinkTest {
 protected:
  // Success gives the destination word, failure the message behind "error: ", so neither can pass
  // for the other.
  std::string memo(const std::string& phone, const std::string& text, const std::string& dev = "") {
    auto r = append_phone_memo(db_, phone, text, dev);
    return r.ok() ? *r : "error: " + r.error();
  }
  // The stored text with each "[폰 <stamp>" reduced to "[폰 T".
  static std::string unstamped(const std::string& text) {
    // Only the stamp is replaced; a device name after it and the closing bracket stay and are
    // still compared.
    return std::regex_replace(text, std::regex(R"(\[폰 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "[폰 T");
  }
};

TEST_F(PhoneMemos, TheMemoGoesToTheLatestCallOfTheLastSevenDays) {
  const struct {
    const char* what;
    int days_ago;
    const char* stored_memo;  // nullptr: NULL
    const char* where;
    const char* memo_after;
  } cases[] = {
      {"two days ago", 2, "기존 메모", "call", "기존 메모\n[폰 T · 갤럭시] 견적 요청"},
      {"seven days ago", 7, nullptr, "call", "[폰 T · 갤럭시] 견적 요청"},
      {"a blank memo is dropped", 1, "  \n ", "call", "[폰 T · 갤럭시] 견적 요청"},
      {"trailing blanks stay", 1, "메모 \n", "call", "메모 \n\n[폰 T · 갤럭시] 견적 요청"},
      {"eight days ago", 8, "옛 메모", "new", "옛 메모"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A call left from an earlier case would be recent enough to catch the memo of the eight-day
    // case, and a leftover customer would turn its "new" into "customer".
    run("DELETE FROM calls");
    run("DELETE FROM customers");
    const Text stored = c.stored_memo ? Text(c.stored_memo) : std::nullopt;
    // One second past midnight on the seventh day is normally more than 168 hours ago, so that
    // case passes only if the limit counts calendar days.
    const auto id = add_call("01012345678", testing::PhonelinkTest::rec_time(day(c.days_ago) + " 00:00:01"),
                             std::nullopt, std::nullopt, std::nullopt, stored);
    // The call holds 01012345678 and the memo comes with the +82 form, so the match needs both
    // brought to one form. Text and device name are trimmed.
    EXPECT_EQ(memo("+82 10-1234-5678", "  견적 요청 ", " 갤럭시 "), c.where);
    EXPECT_EQ(unstamped(scalar("SELECT COALESCE(memo,'') FROM calls WHERE id=" + std::to_string(id))), c.memo_after);
  }
}

TEST_F(PhoneMemos, OfTwoRecentCallsOnlyTheLatestGetsTheLine) {
  const auto older = add_call("010-1234-5678", rec_time(day(3) + " 10:00:00"));
  const auto newer = add_call("01012345678", rec_time(day(1) + " 10:00:00"));
  EXPECT_EQ(memo("01012345678", "메모"), "call");
  EXPECT_EQ(scalar("SELECT memo FROM calls WHERE id=" + std::to_string(older)), "<null>");
  EXPECT_EQ(unstamped(scalar("SELECT memo FROM calls WHERE id=" + std::to_string(newer))), "[폰 T] 메모");
}

TEST_F(PhoneMemos, WithoutARecentCallTheCustomerThenANewCustomerGetsIt) {
  // The number stands in mobile, with dashes, and another one in phone, so the lookup has to cover
  // both columns.
  const auto lee = add_customer("이영희", "0299998888", "010-1234-5678", "VIP");
  EXPECT_EQ(memo("01012345678", "첫째"), "customer");
  EXPECT_EQ(memo("01012345678", "첫째"), "customer");  // not de-duplicated
  EXPECT_EQ(unstamped(scalar("SELECT notes FROM customers WHERE id=" + std::to_string(lee))),
            "VIP\n[폰 T] 첫째\n[폰 T] 첫째");

  EXPECT_EQ(memo("031-555-1234", "새 손님", "폰1"), "new");
  EXPECT_EQ(scalar("SELECT name || '|' || phone || '|' || source || '|' || type || '|' || "
                   "COALESCE(customer_no,'null') FROM customers WHERE id=2"),
            "0315551234|0315551234|tovan|individual|null");
  EXPECT_EQ(unstamped(scalar("SELECT notes FROM customers WHERE id=2")), "[폰 T · 폰1] 새 손님");
  // The row made for 031-555-1234 holds bare digits, so this second memo finds it and no third
  // customer appears.
  EXPECT_EQ(memo("0315551234", "둘째"), "customer");
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 2);
}

TEST_F(PhoneMemos, RefusalsComeBeforeAnyWrite) {
  // The first case has both faults and expects the empty-memo message, which fixes the order of
  // the checks. U+3000, the ideographic space, counts as blank.
  const struct {
    const char* phone;
    std::string text;
    std::string want;
  } cases[] = {
      {"", "  ", "error: " + std::string(kEmptyMemo)},
      {"01012345678", "\u3000\n", "error: " + std::string(kEmptyMemo)},
      {"", "메모", "error: " + std::string(kOddNumber)},
      {"tel:abc", "메모", "error: " + std::string(kOddNumber)},
  };
  for (const auto& c : cases) EXPECT_EQ(memo(c.phone, c.text), c.want) << c.phone;
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 0);
}

TEST_F(PhoneMemos, ALongTextIsCutToAThousandCharacters) {
  // The Hangul start at character 1001, so instr giving 0 shows that they were cut off.
  EXPECT_EQ(memo("01012345678", std::string(1000, 'a') + "가나다"), "new");
  // "[폰 " + 19-character stamp + "] " is 24 characters.
  EXPECT_EQ(scalar("SELECT length(notes) || '|' || instr(notes, '가') FROM customers"), "1024|0");
}

TEST_F(PhoneMemos, AFailingCustomerLookupIsAnErrorNotASecondCustomer) {
  add_customer("박민수", "01012345678");
  // The lookup's statement can no longer be prepared; inserting still could.
  run("ALTER TABLE customers RENAME COLUMN mobile TO mobile_old");
  const std::string r = memo("01012345678", "메모");
  EXPECT_EQ(r.rfind("error: ", 0), 0u) << r;
  // The message has to name the renamed column, which ties the failure to the lookup.
  EXPECT_NE(r.find("mobile"), std::string::npos) << r;
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 1);
  EXPECT_EQ(scalar("SELECT COALESCE(notes,'') FROM customers"), "");
}

}  // namespace
}  // namespace qedrin::phonelink
