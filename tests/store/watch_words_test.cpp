#include "store/watch_words.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search_fixture.h"

namespace qedrin::store::testing {
namespace {

using Words = std::vector<std::string>;

TEST_F(SearchTest, WatchWordList) {
  EXPECT_EQ(*list_keywords(*store), Words{});
  for (const char* w : {"  환불 ", "환불", "", " \t ", "Zeta", "alpha", "AS 접수", "as 접수"}) {
    ASSERT_TRUE(add_keyword(*store, w).ok()) << w;
  }
  // Byte order: Latin capitals, lower case, then Hangul; duplicates and blanks not stored.
  EXPECT_EQ(*list_keywords(*store), (Words{"AS 접수", "Zeta", "alpha", "as 접수", "환불"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM keywords WHERE word='환불'"), "1");

  ASSERT_TRUE(remove_keyword(*store, " 환불").ok());  // not trimmed: nothing removed
  ASSERT_TRUE(remove_keyword(*store, "없는 단어").ok());
  EXPECT_EQ(list_keywords(*store)->size(), 5u);
  ASSERT_TRUE(remove_keyword(*store, "환불").ok());
  EXPECT_EQ(*list_keywords(*store), (Words{"AS 접수", "Zeta", "alpha", "as 접수"}));
}

class Alerts : public SearchTest {
 protected:
  std::vector<std::pair<std::int64_t, Words>> hits(std::int64_t days, std::int64_t limit,
                                                   Clock::time_point now = Clock::now()) {
    auto r = keyword_alerts(*store, days, limit, now);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::pair<std::int64_t, Words>> out;
    if (r.ok())
      for (const auto& h : *r) out.emplace_back(h.id, h.words);
    return out;
  }
};

TEST_F(Alerts, NoWordsNoAlerts) {
  put({"2024-01-01", {}, "환불", {}, {}, {}, {}, {}});
  EXPECT_TRUE(hits(0, 10).empty());
}

TEST_F(Alerts, WordsFoundWithExactCase) {
  for (const char* w : {"환불", "Refund", "해지"}) ASSERT_TRUE(add_keyword(*store, w).ok());
  const auto both = put({"2024-01-03", {}, "해지 그리고 환불", {}, {}, {}, {}, {}});
  const auto summary = put({"2024-01-02", {}, {}, "Refund 요청", {}, {}, {}, {}});
  put({"2024-01-04", {}, "refund only in lower case", {}, {}, {}, {}, {}});
  put({"2024-01-05", {}, "아무 말", {}, "환불 메모", {}, {}, {}});  // memo is not searched
  // Words come in list order (byte order: "Refund" < "해지" < "환불").
  using Hits = std::vector<std::pair<std::int64_t, Words>>;
  EXPECT_EQ(hits(0, 50), (Hits{{both, {"해지", "환불"}}, {summary, {"Refund"}}}));
}

// Words that begin alike, contain each other, are one byte long or end the text.
TEST_F(Alerts, EveryWordOfATextIsFound) {
  for (const char* w : {"환불", "환불금", "환영", "불금", "A", "끝"}) ASSERT_TRUE(add_keyword(*store, w).ok());
  const struct {
    const char* transcript;
    Words words;  // in list order: "A" < "끝" < "불금" < "환불" < "환불금" < "환영"
  } cases[] = {
      {"환불금", {"불금", "환불", "환불금"}},
      {"환영합니다 환불은 어렵고", {"환불", "환영"}},
      {"환환불", {"환불"}},
      {"B A", {"A"}},
      {"마지막은 끝", {"끝"}},
      {"환", {}},
      {"a 환 불", {}},
  };
  int day = 1;
  std::vector<std::pair<std::int64_t, Words>> want;
  for (const auto& c : cases) {
    const auto id = put({fmt::format("2024-02-{:02}", day++), {}, c.transcript, {}, {}, {}, {}, {}});
    if (!c.words.empty()) want.insert(want.begin(), {id, c.words});
  }
  EXPECT_EQ(hits(0, 50), want);
}

TEST_F(Alerts, DaysAndLimit) {
  ASSERT_TRUE(add_keyword(*store, "환불").ok());
  const auto now = local_moment(2025, 1, 15, 12);
  const auto first_day = put({"2025-01-08T09:00:00+09:00", {}, "환불", {}, {}, {}, {}, {}});
  const auto today = put({"2025-01-15T09:00:00+09:00", {}, "환불", {}, {}, {}, {}, {}});
  const auto older = put({"2025-01-07T23:59:59+09:00", {}, "환불", {}, {}, {}, {}, {}});
  const auto undated = put({{}, {}, "환불", {}, {}, {}, {}, {}});
  using Hits = std::vector<std::pair<std::int64_t, Words>>;
  const Words w{"환불"};
  EXPECT_EQ(hits(7, 50, now), (Hits{{today, w}, {first_day, w}}));
  EXPECT_EQ(hits(0, 50, now), (Hits{{today, w}, {first_day, w}, {older, w}, {undated, w}}));
  EXPECT_EQ(hits(-1, 50, now).size(), 4u);
  EXPECT_EQ(hits(0, 0, now), (Hits{{today, w}}));
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
      "INSERT INTO calls(file_path, file_name, transcript) SELECT '/bulk/'||i, 'f', '환불' FROM n");
  EXPECT_EQ(hits(0, 1000, now).size(), 200u);
}

// More words than one statement's expression tree can hold: the answer is the
// same as with one statement (newest first, limit over all words).
TEST_F(Alerts, ThousandsOfWordsAreQueriedInChunks) {
  std::vector<std::int64_t> calls;
  for (int i = 0; i < 1500; ++i) ASSERT_TRUE(add_keyword(*store, "단어" + std::to_string(10000 + i)).ok());
  for (int i = 0; i < 12; ++i) {
    const std::string word = "단어" + std::to_string(10000 + i * 125);
    calls.push_back(put({"2024-02-" + std::to_string(10 + i), {}, "통화 " + word, {}, {}, {}, {}, {}}));
  }
  // One call mentions words of two chunks.
  const auto multi = put({"2024-03-01", {}, "단어10000 단어11499", {}, {}, {}, {}, {}});
  auto r = keyword_alerts(*store, 0, 5);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0].id, multi);
  EXPECT_EQ((*r)[0].words, (Words{"단어10000", "단어11499"}));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ((*r)[i].id, calls[12 - i]);
}

// A pasted paragraph of a word is longer than SQLite takes as a LIKE
// pattern: the other words are still watched, and the long one too.
TEST_F(Alerts, AWordTooLongForAPatternLeavesTheOthersWatched) {
  std::string paragraph;
  while (paragraph.size() < 50000) paragraph += "가나다라";
  ASSERT_TRUE(add_keyword(*store, "환불").ok());
  ASSERT_TRUE(add_keyword(*store, paragraph).ok());
  const auto refund = put({"2024-01-03", {}, "환불 요청", {}, {}, {}, {}, {}});
  const auto pasted = put({"2024-01-02", {}, {}, "앞 " + paragraph + " 뒤", {}, {}, {}, {}});
  using Hits = std::vector<std::pair<std::int64_t, Words>>;
  EXPECT_EQ(hits(0, 50), (Hits{{refund, {"환불"}}, {pasted, {paragraph}}}));
}

TEST_F(SearchTest, KeywordHitJson) {
  KeywordHit h;
  h.id = 7;
  h.called_at = "2024-01-01";
  h.summary_line = "요약";
  h.words = {"a"};
  EXPECT_EQ(
      nlohmann::ordered_json(h).dump(),
      R"({"id":7,"called_at":"2024-01-01","phone":null,"contact_name":null,"summary_line":"요약","words":["a"]})");
}

}  // namespace
}  // namespace qedrin::store::testing
