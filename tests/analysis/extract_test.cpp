/*
 * Checks the way from an answer text to the facts kept for a call. parse_facts reads the JSON
 * leniently and cleans it, ground_facts drops products, serials and amounts the transcript does
 * not show, and parse_facts_answer does both in turn. Wrong types and unlisted values fall back to
 * defaults, while a text without readable JSON is an error. Many cases compare the document as
 * written back, so one string checks the fields, their defaults and the key order together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/extract.h"

namespace qedrin::analysis {
namespace {

// Folds success and failure into one string, so the table can list expected errors beside expected
// documents.
std::string facts_text(std::string_view answer) {
  auto f = parse_facts(answer);
  return f.ok() ? serialize_call_facts(*f) : "error: " + f.error();
}

struct Case {
  const char* name;
  std::string answer;
  std::string facts;  // the document as written back
};

class ParseFacts : public ::testing::TestWithParam<Case> {};

TEST_P(ParseFacts, ReadsLeniently) { EXPECT_EQ(facts_text(GetParam().answer), GetParam().facts); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFacts,
    ::testing::Values(
        Case{"nothing_known", R"({"x":1})",
             R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"기타","mood":"모름"})"},
        Case{
            "fenced_with_preamble",
            "결과:\n```json\n{\"todos\":[\"견적서 보내기\"],\"promised\":\" 내일 오후 3시 "
            "\",\"amounts\":[{\"label\":\"본체\",\"won\":500000}],"
            "\"products\":[\"RTX 5070\"],\"serials\":[\"SN-1\"],\"kind\":\"견적\",\"mood\":\"좋음\"}\n```",
            R"({"todos":["견적서 보내기"],"promised":"내일 오후 3시","amounts":[{"label":"본체","won":500000}],"products":["RTX 5070"],"serials":["SN-1"],"kind":"견적","mood":"좋음"})"},
        Case{"wrong_types_fall_back",
             R"({"todos":"전화하기","promised":5,"amounts":{"won":1},"products":null,"kind":3,"mood":[]})",
             R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"기타","mood":"모름"})"},
        Case{
            "todo_entries_cleaned", R"({"todos":[" 전화하기","전화하기\u3000","",7,"  ","전화 하기"]})",
            R"({"todos":["전화하기","전화 하기"],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"기타","mood":"모름"})"},
        Case{"promised_blank_or_null", R"({"promised":"  ","todos":[]})",
             R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"기타","mood":"모름"})"},
        Case{
            "amount_rules",
            R"({"amounts":[{"won":500000},{"label":" ","won":7},{"label":"배송비","won":"500000"},{"won":3000.0},)"
            R"({"won":5e5},{"won":0},{"won":-5},{"label":"x"},500000,{"label":"최대","won":9223372036854775807},)"
            R"({"won":9223372036854775808},{"label":7,"won":2}]})",
            R"({"todos":[],"promised":null,"amounts":[{"label":"금액","won":500000},{"label":"금액","won":7},{"label":"최대","won":9223372036854775807},{"label":"금액","won":2}],"products":[],"serials":[],"kind":"기타","mood":"모름"})"},
        Case{"kind_mood_trimmed_then_exact", R"({"kind":" 불만 ","mood":"나쁨\n"})",
             R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"불만","mood":"나쁨"})"},
        Case{"kind_mood_outside_tables", R"({"kind":"문의","mood":"화남"})",
             R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"기타","mood":"모름"})"},
        Case{"last_duplicate_counts", R"({"kind":"견적","kind":"배송"})",
             R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"배송","mood":"모름"})"},
        Case{"blank", " \n\t", "error: 빈 응답"}, Case{"no_braces", "없음", "error: JSON 이 아님"},
        Case{"braces_reversed", "} {", "error: JSON 이 아님"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ParseFacts, ReaderMessagePassedOn) {
  // The braces are there but the key has no quotes, so the failure comes from the JSON reader. Its
  // wording is not fixed here, only that some text follows the prefix.
  auto f = parse_facts("{todos: []}");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().rfind("JSON 파싱 실패: ", 0), 0u);
  EXPECT_GT(f.error().size(), std::string("JSON 파싱 실패: ").size());
}

TEST(ParseFacts, DeepNestingFailsCleanly) {
  // The brackets balance, so depth alone must cause the failure: 100000 levels have to come back
  // as an error and not exhaust the stack.
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto f = parse_facts(deep);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().rfind("JSON 파싱 실패: ", 0), 0u);
}

// With repeat_every = k, every k-th entry is "t0" again: list_of(6, 3) gives t0, t1, t0, t3, t4,
// t0. Zero turns this off and also keeps the modulo from dividing by zero.
std::string list_of(int n, int repeat_every = 0) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    int v = (repeat_every && i % repeat_every == repeat_every - 1) ? 0 : i;
    s += "\"t" + std::to_string(v) + "\"";
  }
  return s + "]";
}

TEST(ParseFacts, ListCaps) {
  auto f = parse_facts("{\"todos\":" + list_of(25) + ",\"products\":" + list_of(30, 0) + "}");
  ASSERT_TRUE(f.ok());
  // Asserted, not just expected, because front() and back() below are undefined on an empty
  // vector.
  ASSERT_EQ(f->todos.size(), 20u);
  EXPECT_EQ(f->products.size(), 20u);
  EXPECT_EQ(f->todos.front(), "t0");
  EXPECT_EQ(f->todos.back(), "t19");

  // 30 entries of which 12 repeat an earlier one: all 18 distinct stay.
  std::vector<std::string> thirty;
  for (int i = 0; i < 18; ++i) thirty.push_back("d" + std::to_string(i));
  // Inserts at 1, 3, 5 up to 23, so the list runs d0, d0, d1, d0, d2 and so on. Cutting to 20
  // entries before removing repeats would keep only d0 to d9.
  for (int i = 0; i < 12; ++i) thirty.insert(thirty.begin() + 2 * i + 1, "d0");
  ASSERT_EQ(thirty.size(), 30u);
  auto kept = dedup_keep_order(thirty);
  ASSERT_EQ(kept.size(), 18u);
  EXPECT_EQ(kept[0], "d0");
  EXPECT_EQ(kept[17], "d17");

  std::string amounts = "[";
  // won alternates between 1 and 2, so 25 entries hold just two distinct amounts; removing repeats
  // would leave 2, not 20.
  for (int i = 0; i < 25; ++i) amounts += std::string(i ? "," : "") + "{\"won\":" + std::to_string(i % 2 + 1) + "}";
  auto a = parse_facts("{\"amounts\":" + amounts + "]}");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->amounts.size(), 20u);  // repeats are kept
}

TEST(FormatThousands, Groups) {
  struct C {
    std::int64_t v;
    const char* text;
  };
  // 999 and 1000 lie on either side of the first comma; the last value is the largest a signed
  // 64-bit integer holds.
  for (const C& c : {C{1, "1"}, C{999, "999"}, C{1000, "1,000"}, C{1234, "1,234"}, C{500000, "500,000"},
                     C{1234567, "1,234,567"}, C{9223372036854775807, "9,223,372,036,854,775,807"}})
    EXPECT_EQ(format_thousands(c.v), c.text);
}

TEST(GroundFacts, KeepsWhatTheTranscriptShows) {
  CallFacts f;
  f.todos = {"견적서 보내기"};
  f.promised = "내일";
  // Case is ignored but spacing is not, so "RTX5070" is dropped. The two that stay keep their own
  // spelling and are not merged, though they differ only in case.
  f.products = {"rtx 5070", "RTX5070", "Rtx 5070"};
  f.serials = {"SN-77", "sn-88"};
  // Numbers match as whole digit runs once the commas are gone: 500000 is found in "500,000", but
  // 50000 is not, although its digits begin that number.
  f.amounts = {{"본체", 500000}, {"a", 5070}, {"b", 50000}, {"c", 400000}, {"d", 30}};
  CallFacts g = ground_facts(f, "[01:30] 화자1: RTX 5070 두 대 500,000원 SN-88");
  EXPECT_EQ(g.products, (std::vector<std::string>{"rtx 5070", "Rtx 5070"}));
  EXPECT_EQ(g.serials, (std::vector<std::string>{"sn-88"}));
  std::vector<std::int64_t> wons;
  for (const auto& a : g.amounts) wons.push_back(a.won);
  // 5070 sits inside the product name, 30 inside the time stamp.
  EXPECT_EQ(wons, (std::vector<std::int64_t>{500000, 5070, 30}));
  // Neither the to-do nor the promise occurs in the transcript, yet both stay: grounding leaves
  // these fields alone.
  EXPECT_EQ(g.todos, f.todos);
  EXPECT_EQ(g.promised, f.promised);
  EXPECT_EQ(g.kind, "기타");

  // Sums in words or Korean units are not found.
  CallFacts words;
  words.amounts = {{"금액", 500000}};
  EXPECT_TRUE(ground_facts(words, "오십만 원, 50만 원").amounts.empty());
}

TEST(FactsAnswer, ParsesThenGrounds) {
  // "GTX 1080" and 123 parse without trouble but do not occur in the transcript, so the grounding
  // step removes them.
  auto f = parse_facts_answer(R"({"products":["RTX 5070","GTX 1080"],"amounts":[{"won":500000},{"won":123}]})",
                              "RTX 5070 두 대 500,000원");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(
      serialize_call_facts(*f),
      R"({"todos":[],"promised":null,"amounts":[{"label":"금액","won":500000}],"products":["RTX 5070"],"serials":[],"kind":"기타","mood":"모름"})");
  EXPECT_EQ(parse_facts_answer("", "x").error(), "빈 응답");
}

TEST(StoredFacts, ExtraKeysNotWrittenBack) {
  // The unknown key "v" is ignored on reading, so it is lost once the facts are written again.
  EXPECT_EQ(
      facts_text(
          R"({"todos":["a"],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"배송","mood":"보통","v":2})"),
      R"({"todos":["a"],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"배송","mood":"보통"})");
}

}  // namespace
}  // namespace qedrin::analysis
