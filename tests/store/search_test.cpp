#include "store/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "search_fixture.h"

namespace qedrin::store::testing {
namespace {

using Ids = std::vector<std::int64_t>;

class QuickSearch : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    a = put({"2024-03-05T09:00:00+09:00", "010-1234-5678", "고객이 환불을 요청했습니다", "환불 처리", "", {}, {}, {}});
    b = put({"2024-03-06T09:00:00+09:00",
             "0212345678",
             "배송 문의 AND 재고 확인",
             "배송 지연",
             "메모 it's ok",
             {},
             {},
             {}});
    c = put({"2024-03-06T09:00:00+09:00",
             "031-555-0000",
             "주문번호 010-1234-5678 로 문의",
             "견적 \"특가\" 안내",
             "",
             {},
             {},
             {}});
    d = put({{}, "01099998888", "환불 문의 50%할인", "", "", {}, {}, {}});
  }
  std::int64_t a = 0, b = 0, c = 0, d = 0;
};

TEST_F(QuickSearch, Branches) {
  struct Case {
    const char* query;
    Ids expected;
  };
  const Case cases[] = {
      // Blank: newest first, equal called_at larger id first, NULL last.
      {"   ", {c, b, a, d}},
      {"", {c, b, a, d}},
      // Digits alone search the stored numbers, separators included.
      {"1234", {b, a}},
      {"5678", {b, a}},
      {"9999", {d}},
      // Words: every term must occur, in any of the three texts.
      {"배송 지연", {b}},
      {"재고 확인", {b}},
      {"고객이", {a}},
      {"  고객이  환불을 ", {a}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(search_calls(*store, k.query)), k.expected) << k.query;
}

// User text is never full-text query syntax, and short terms still match.
TEST_F(QuickSearch, UserTextIsOrdinaryText) {
  struct Case {
    const char* query;
    Ids expected;
  };
  const Case cases[] = {
      {"010-1234-5678", {c}},  // a phone written with hyphens is a phrase, not a column filter
      {"AND", {b}},            // upper-case operator word is a word
      {"it's", {b}},           // apostrophe
      {"\"특가", {c}},         // unclosed quote: no error, the quote is a character of the text
      {"\"특가\"", {c}},       // quotes kept as characters
      {"환불", {a, d}},        // two Hangul syllables: below the trigram index, found by LIKE
      {"환불 처리", {a}},      // two short terms together
      {"환불 고객이", {a}},    // a short and a long term together
      {"50%", {d}},            // '%' is literal in the short-term LIKE
      {"0%", {d}},
      {"_%", {}},
      {"OR NOT", {}},
      {"배송 NOT", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(search_calls(*store, k.query)), k.expected) << k.query;
}

// A NUL ends SQLite's view of a pattern: unchecked, "x\0" matched every call
// (LIKE) or failed (full text). No stored text holds one.
TEST_F(QuickSearch, ANulInAnyFilterMatchesNothing) {
  using namespace std::string_literals;
  for (const std::string& q : {"\0"s, "환불\0"s, "zz\0"s, "1234\0"s, "고객이 \0"s}) {
    auto found = search_calls(*store, q);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found->empty()) << found->size();
  }
  auto with = [](auto field, std::string v) {
    AdvancedFilter f;
    f.*field = std::move(v);
    return f;
  };
  const AdvancedFilter filters[] = {
      with(&AdvancedFilter::phone, "\0"s),         with(&AdvancedFilter::name, "\0"s),
      with(&AdvancedFilter::content, "\0"s),       with(&AdvancedFilter::content, "환불\0"s),
      with(&AdvancedFilter::content, "고객이\0"s), with(&AdvancedFilter::category, "\0"s),
  };
  for (std::size_t i = 0; i < std::size(filters); ++i) {
    auto found = search_calls_advanced(*store, filters[i]);
    ASSERT_TRUE(found.ok()) << "filter " << i << ": " << found.error();
    EXPECT_TRUE(found->empty()) << "filter " << i;
  }
}

TEST_F(QuickSearch, LimitsTo300) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<320) "
      "INSERT INTO calls(file_path, file_name, called_at, transcript) "
      "SELECT '/bulk/'||i, 'f', printf('2025-01-01 00:%02d:%02d', i/60, i%60), '공통단어 내용' FROM n");
  auto found = search_calls(*store, "공통단어");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 300u);
  EXPECT_EQ(*found->front().called_at, "2025-01-01 00:05:20");
  EXPECT_EQ(search_calls(*store, "")->size(), 300u);
}

// Every plan of the word branch gives the same calls in the same order, with
// the limit cutting through equal called_at values and NULLs last.
TEST_F(QuickSearch, PlansGiveTheSameAnswer) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500) "
      "INSERT INTO calls(file_path, file_name, called_at, transcript, summary, memo) "
      "SELECT '/bulk/'||i, 'f', CASE WHEN i%97=0 THEN NULL ELSE printf('2025-01-%02d 10:00', 1+i%20) END, "
      "CASE WHEN i%3=0 THEN '공통단어 환불 내용' ELSE '다른 내용' END, "
      "CASE WHEN i%7=0 THEN '드문단어 요약' END, CASE WHEN i%50=0 THEN '공통단어' END FROM n");
  const char* const queries[] = {"공통단어", "드문단어", "공통단어 환불",     "내용 드문단어",
                                 "고객이",   "없는단어", "공통단어 드문단어", "\"특가\""};
  for (const char* q : queries) {
    const Ids auto_plan = ids(search_calls(*store, q));
    for (WordPlan plan : {WordPlan::kMatchesFirst, WordPlan::kIndexWalk, WordPlan::kNewestFirst})
      EXPECT_EQ(ids(search_calls(*store, q, plan)), auto_plan) << q << " plan " << static_cast<int>(plan);
  }
  // The answer is the newest 300 by called_at, then larger id.
  const Ids common = ids(search_calls(*store, "공통단어"));
  ASSERT_EQ(common.size(), 300u);
  std::string got;
  for (std::int64_t id : common) got += (got.empty() ? "" : " ") + std::to_string(id);
  EXPECT_EQ(got, scalar("SELECT group_concat(id, ' ') FROM (SELECT c.id FROM calls c JOIN calls_fts f ON c.id=f.rowid "
                        "WHERE calls_fts MATCH '공통단어' ORDER BY c.called_at DESC, c.id DESC LIMIT 300)"));
}

// Asking for only the first calls gives the whole answer's first calls, in
// every branch and plan, with ties on called_at and NULLs cut through.
TEST_F(QuickSearch, TheFirstCallsAreTheWholeAnswersFirst) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500) "
      "INSERT INTO calls(file_path, file_name, phone, called_at, transcript) "
      "SELECT '/bulk/'||i, 'f', '0101234'||(i%10), "
      "CASE WHEN i%97=0 THEN NULL ELSE printf('2025-01-%02d 10:00', 1+i%20) END, "
      "CASE WHEN i%3=0 THEN '공통단어 환불 내용' ELSE '다른 내용' END FROM n");
  const char* const queries[] = {"", "  ", "1234", "01012345", "공통단어", "다른 내용", "없는단어"};
  for (const char* q : queries) {
    const Ids whole = ids(search_calls(*store, q));
    for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{300}, std::size_t{5000}}) {
      const Ids want(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(first, whole.size())));
      EXPECT_EQ(ids(search_calls(*store, q, WordPlan::kAuto, first)), want) << "'" << q << "' first " << first;
      for (WordPlan plan : {WordPlan::kMatchesFirst, WordPlan::kIndexWalk, WordPlan::kNewestFirst})
        EXPECT_EQ(ids(search_calls(*store, q, plan, first)), want) << "'" << q << "' plan " << static_cast<int>(plan);
    }
  }
}

// A full-text index that cannot be read makes the plan probes fail; the
// search still answers, from the plain plan, instead of failing.
// A damaged file says so: the page then says the search failed, where a
// shorter or empty list read as all there is (조건에 맞는 통화가 없습니다).
// What does not read the damaged part still answers.
TEST_F(QuickSearch, ADamagedIndexSaysSoInsteadOfAShorterList) {
  sql("UPDATE calls_fts_data SET block = x'ffffffffffffffff' WHERE id > 10");
  for (const char* q : {"환불을", "환불을 50%"}) {
    const auto got = search_calls(*store, q);
    ASSERT_FALSE(got.ok()) << q;
    EXPECT_EQ(got.error(), "database disk image is malformed") << q;
  }
  EXPECT_EQ(ids(search_calls(*store, "문의")), (Ids{c, b, d}));
}

TEST_F(SearchTest, AdvancedFilters) {
  const auto x =
      put({"2024-05-01T10:00:00+09:00", "02-123-4567", "주문 관련 통화입니다", "", "", "견적", {}, "김철수"});
  const auto y =
      put({"2024-05-01T18:00:00+09:00", "02.123.9999", "택배 배송 문의", "", "재고 메모", "배송", {}, "박영희"});
  const auto z = put({"2024-05-03T10:00:00+09:00", "abc-line", "주문 \"특별\" 건", "", "", "견적", {}, "김영수"});
  const auto n = put({{}, {}, "주문", {}, {}, {}, {}, {}});
  struct Case {
    AdvancedFilter f;
    Ids expected;
  };
  const Case cases[] = {
      {{}, {z, y, x, n}},
      {{" ", "", "\t", {}, {}, {}}, {z, y, x, n}},
      {{"02.123", {}, {}, {}, {}, {}}, {y, x}},  // digits of the filter, separators of the number dropped
      {{"4567", {}, {}, {}, {}, {}}, {x}},
      {{"abc", {}, {}, {}, {}, {}}, {z}},  // no digit: the text as typed
      {{{}, "김", {}, {}, {}, {}}, {z, x}},
      {{{}, {}, "메모", {}, {}, {}}, {y}},        // two characters: LIKE over transcript, summary, memo
      {{{}, {}, "관련 통화", {}, {}, {}}, {x}},   // three or more: full-text phrase
      {{{}, {}, "\"특별\" 건", {}, {}, {}}, {}},  // quotes become blanks: no error
      {{{}, {}, "특별\" 건", {}, {}, {}}, {}},
      {{{}, {}, "\"", {}, {}, {}}, {z}},  // one character: LIKE, the quote as typed
      {{{}, {}, {}, "2024-05-01", "2024-05-01", {}}, {y, x}},
      {{{}, {}, {}, "2024-05-02", {}, {}}, {z}},
      {{{}, {}, {}, {}, "2024-05-02", {}}, {y, x}},
      {{{}, {}, {}, {}, {}, "견적"}, {z, x}},
      {{{}, "김", "주문", "2024-05-01", "2024-05-31", "견적"}, {z, x}},
      {{"123", "김", {}, {}, {}, "견적"}, {x}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ids(search_calls_advanced(*store, cases[i].f)), cases[i].expected) << "case " << i;
}

// The day bounds compare the first ten characters of called_at; the index
// bounds added beside them never change which calls that lets through.
TEST_F(SearchTest, AdvancedDayBoundsMatchThePlainComparison) {
  const char* const stamps[] = {"2024-05-01",
                                "2024-05-01T00:00:00+09:00",
                                "2024-05-01 23:59",
                                "2024-05-02T08:00",
                                "2024-05-1",
                                "2024-05",
                                "2024-05-10",
                                "2024-04-30T23:59:59",
                                "2024-05-01가나",
                                "",
                                "가나다라마바사아자차카"};
  for (const char* t : stamps) put({t, {}, {}, {}, {}, {}, {}, {}});
  put({{}, {}, {}, {}, {}, {}, {}, {}});
  const char* const bounds[] = {"2024-05-01", "2024-05-02",           "2024-05",
                                "2024-05-1",  "2024-05-01T12",        "가나다라마바사아자차",
                                "가",         "2024-04-30T23:59:59Z", "~"};
  for (const char* from : bounds) {
    for (const char* to : bounds) {
      const std::string plain =
          "SELECT IFNULL(group_concat(id, ' '), '') FROM (SELECT id FROM calls WHERE substr(called_at, 1, 10) >= '" +
          std::string(from) + "' AND substr(called_at, 1, 10) <= '" + to + "' ORDER BY called_at DESC, id DESC)";
      std::string got;
      for (std::int64_t id : ids(search_calls_advanced(*store, {{}, {}, {}, from, to, {}})))
        got += (got.empty() ? "" : " ") + std::to_string(id);
      EXPECT_EQ(got, scalar(plain)) << from << " .. " << to;
    }
  }
}

TEST_F(SearchTest, ListByPhoneIsExactText) {
  const auto a = put({"2024-01-01", "010-1234-5678", {}, {}, {}, {}, {}, {}});
  const auto b = put({"2024-01-02", "01012345678", {}, {}, {}, {}, {}, {}});
  const auto c = put({"2024-01-03", "010-1234-5678", {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(ids(list_by_phone(*store, "010-1234-5678")), (Ids{c, a}));
  EXPECT_EQ(ids(list_by_phone(*store, "01012345678")), (Ids{b}));
  EXPECT_EQ(ids(list_by_phone(*store, "01012345678 ")), Ids{});
}

TEST_F(SearchTest, UnreadableRowsAreLeftOut) {
  const auto good = put({"2024-01-02", "0101111", "정상 통화 내용", {}, {}, {}, {}, {}});
  sql("INSERT INTO calls(file_path, file_name, called_at, phone, transcript, duration_sec) "
      "VALUES('/bad', 'f', '2024-01-03', '0101111', '정상 통화 내용', 'not a number')");
  EXPECT_EQ(ids(search_calls(*store, "")), (Ids{good}));
  EXPECT_EQ(ids(search_calls(*store, "0101111")), (Ids{good}));
  EXPECT_EQ(ids(search_calls(*store, "정상 통화")), (Ids{good}));
  EXPECT_EQ(ids(list_by_phone(*store, "0101111")), (Ids{good}));
}

class SpecSearch : public SearchTest {
 protected:
  analysis::SearchSpec spec(std::string period = "전체") {
    analysis::SearchSpec s;
    s.period = std::move(period);
    return s;
  }
};

TEST_F(SpecSearch, ConditionsOnTextsAndFacts) {
  const auto a = put(
      {"2024-02-01",
       "010-222-3333",
       "환불 그리고 배송",
       {},
       {},
       {},
       R"({"products":["AB-100"],"kind":"불만","mood":"나쁨","todos":["전화"],"amounts":[{"label":"금액","won":500000}],"serials":[]})",
       {}});
  const auto b =
      put({"2024-02-02",
           "0104445555",
           "환불만",
           {},
           "배송 메모",
           {},
           R"({"products":["CD-7"],"kind":"배송","mood":"좋음","todos":[],"amounts":[{"label":"금액","won":499999}]})",
           {}});
  const auto c = put({"2024-02-03", {}, "배송", {}, {}, {}, {}, {}});
  const auto bad = put({"2024-02-04", {}, "환불 배송", {}, {}, {}, "{not json", {}});
  struct Case {
    const char* name;
    analysis::SearchSpec s;
    Ids expected;
  };
  auto with = [&](auto change) {
    auto s = spec();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"none", spec(), {bad, c, b, a}},
      {"keywords both",
       with([](auto& s) {
         s.keywords = {"환불", "배송"};
       }),
       {bad, b, a}},
      {"product substring, ASCII case", with([](auto& s) { s.products = {"ab"}; }), {a}},
      {"kind", with([](auto& s) { s.kind = "배송"; }), {b}},
      {"mood", with([](auto& s) { s.mood = "나쁨"; }), {a}},
      {"todos", with([](auto& s) { s.has_todos = true; }), {a}},
      {"min won", with([](auto& s) { s.min_won = 500000; }), {a}},
      {"phone digits", with([](auto& s) { s.phone = "2223333"; }), {a}},
      {"combined",
       with([](auto& s) {
         s.keywords = {"환불"};
         s.min_won = 1;
         s.phone = "010";
       }),
       {b, a}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(search_calls_by_spec(*store, k.s, 50)), k.expected) << k.name;
}

TEST_F(SpecSearch, LimitIsClamped) {
  for (int i = 0; i < 3; ++i) put({"2024-01-01", {}, {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(search_calls_by_spec(*store, spec(), 0)->size(), 1u);
  EXPECT_EQ(search_calls_by_spec(*store, spec(), -5)->size(), 1u);
  EXPECT_EQ(search_calls_by_spec(*store, spec(), 2)->size(), 2u);
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<510) "
      "INSERT INTO calls(file_path, file_name) SELECT '/bulk/'||i, 'f' FROM n");
  EXPECT_EQ(search_calls_by_spec(*store, spec(), 100000)->size(), 500u);
}

// Period words against a fixed today, local time Asia/Seoul.
TEST_F(SpecSearch, PeriodsAreCalendarRanges) {
  ASSERT_STREQ(std::getenv("TZ"), "Asia/Seoul");
  // Every day from 2024-11-20 to 2025-01-20.
  sql("WITH RECURSIVE d(x) AS (SELECT '2024-11-20' UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<'2025-01-20') "
      "INSERT INTO calls(file_path, file_name, called_at) SELECT '/d/'||x, 'f', x||'T23:30:00+09:00' FROM d");
  auto range = [&](const char* period, std::chrono::system_clock::time_point now) {
    auto found = search_calls_by_spec(*store, spec(period), 500, now);
    EXPECT_TRUE(found.ok()) << found.error();
    if (!found.ok() || found->empty()) return std::string("none");
    return found->back().called_at->substr(0, 10) + ".." + found->front().called_at->substr(0, 10);
  };
  struct Case {
    const char* period;
    int y, m, d, h;
    const char* expected;
  };
  const Case cases[] = {
      {"오늘", 2025, 1, 8, 12, "2025-01-08..2025-01-08"},
      // 00:30 local is the previous day in UTC: the local date counts.
      {"오늘", 2025, 1, 8, 0, "2025-01-08..2025-01-08"},
      {"어제", 2025, 1, 1, 12, "2024-12-31..2024-12-31"},
      // 2025-01-06 is a Monday, 2025-01-12 a Sunday.
      {"이번주", 2025, 1, 6, 12, "2025-01-06..2025-01-06"},
      {"이번주", 2025, 1, 8, 12, "2025-01-06..2025-01-08"},
      {"이번주", 2025, 1, 12, 12, "2025-01-06..2025-01-12"},
      {"지난주", 2025, 1, 6, 12, "2024-12-30..2025-01-05"},
      {"지난주", 2025, 1, 9, 12, "2024-12-30..2025-01-05"},
      {"지난주", 2025, 1, 12, 12, "2024-12-30..2025-01-05"},
      {"이번달", 2025, 1, 15, 12, "2025-01-01..2025-01-15"},
      {"지난달", 2025, 1, 15, 12, "2024-12-01..2024-12-31"},
      {"최근3개월", 2025, 1, 15, 12, "2024-11-20..2025-01-15"},
      {"전체", 2025, 1, 15, 12, "2024-11-20..2025-01-20"},
      {"다음주", 2025, 1, 15, 12, "2024-11-20..2025-01-20"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(range(k.period, local_moment(k.y, k.m, k.d, k.h)), k.expected) << k.period << " " << k.d;
}

}  // namespace
}  // namespace qedrin::store::testing
