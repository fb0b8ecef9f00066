/*
 * Checks how a model's answer becomes a search spec and how the reply to a question is built from
 * that spec. parse_search_spec is lenient about single fields: an unusable value falls back to its
 * default, while a text that yields no JSON object gives an error. The reply tests feed parsed
 * specs to has_condition and the ask_result builders, so they fail too when the parser breaks.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/query.h"

namespace qedrin::analysis {
namespace {

// Puts a refusal into the same string form as a spec, so a table row needs only one expected
// column.
std::string spec_text(std::string_view answer) {
  auto s = parse_search_spec(answer);
  return s.ok() ? serialize_search_spec(*s) : "error: " + s.error();
}

// The spec with no condition at all, expected wherever each given field is refused. period has no
// null: its fallback is 전체.
constexpr const char* kNone =
    R"({"keywords":[],"products":[],"kind":null,"mood":null,"period":"전체","has_todos":false,"min_won":null,"phone":null})";

struct Case {
  const char* name;
  std::string answer;
  std::string spec;
};

class SearchSpecReader : public ::testing::TestWithParam<Case> {};

TEST_P(SearchSpecReader, Reads) { EXPECT_EQ(spec_text(GetParam().answer), GetParam().spec); }

// min_won takes only positive JSON integers: 0, -1, 500000.0 and 5e5 give null. Words are trimmed
// before repeats are dropped, so " a" and "a" count once, and the cap of 8 applies to what is
// left: a to h stay, i and j go. phone keeps ASCII digits, so full-width ones leave nothing. The
// 5000 nested arrays must end in an ordinary error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchSpecReader,
    ::testing::Values(
        Case{"empty_object", "{}", kNone},
        Case{
            "everything",
            R"(```{"keywords":["환불"],"products":["RTX 5070"],"kind":"불만","mood":"나쁨","period":"지난달","has_todos":true,"min_won":500000,"phone":"010-1234-5678"}```)",
            R"({"keywords":["환불"],"products":["RTX 5070"],"kind":"불만","mood":"나쁨","period":"지난달","has_todos":true,"min_won":500000,"phone":"01012345678"})"},
        Case{"fallback_values_refused", R"({"kind":"기타","mood":"모름","period":"내일"})", kNone},
        Case{"values_compared_untrimmed", R"({"kind":"불만 ","mood":" 좋음","period":"오늘 "})", kNone},
        Case{"wrong_types",
             R"({"keywords":"환불","kind":1,"period":null,"has_todos":"true","min_won":"500000","phone":1234})", kNone},
        Case{"min_won_integers_only", R"({"min_won":500000.0})", kNone},
        Case{"min_won_zero", R"({"min_won":0})", kNone}, Case{"min_won_negative", R"({"min_won":-1})", kNone},
        Case{"min_won_exponent", R"({"min_won":5e5})", kNone},
        Case{"phone_without_digits", R"({"phone":"없음 ０１０"})", kNone},
        Case{
            "word_list_cleaned_and_capped", R"({"keywords":[" a","a",""," ",1,"b","c","d","e","f","g","h","i","j"]})",
            R"({"keywords":["a","b","c","d","e","f","g","h"],"products":[],"kind":null,"mood":null,"period":"전체","has_todos":false,"min_won":null,"phone":null})"},
        // A NUL ends SQLite's LIKE pattern there: "%\0x%" would match every call.
        Case{
            "words_holding_a_nul_left_out", R"({"keywords":["\u0000","a\u0000b","c"],"products":["\u0000"]})",
            R"({"keywords":["c"],"products":[],"kind":null,"mood":null,"period":"전체","has_todos":false,"min_won":null,"phone":null})"},
        Case{
            "last_duplicate_counts", R"({"period":"오늘","period":"어제"})",
            R"({"keywords":[],"products":[],"kind":null,"mood":null,"period":"어제","has_todos":false,"min_won":null,"phone":null})"},
        Case{"blank", "  ", "error: 빈 응답"}, Case{"no_braces", "모름", "error: JSON 이 아님"},
        Case{"bad_json_without_reader_message", "{period:오늘}", "error: JSON 이 아님"},
        Case{"too_deep", "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}", "error: JSON 이 아님"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SearchSpecReader, Filters) {
  EXPECT_EQ(valid_search_kind("AS접수"), "AS접수");
  EXPECT_FALSE(valid_search_kind("as접수"));
  EXPECT_EQ(valid_search_mood("보통"), "보통");
  EXPECT_EQ(valid_search_period("최근3개월"), "최근3개월");
  // The inner blank breaks the exact match, and a period then falls back to 전체, whereas an unfit
  // kind gives no value.
  EXPECT_EQ(valid_search_period("최근 3개월"), "전체");
  // The country code stays and no leading 0 is put back, so this differs from the digits of
  // 010-1234-5678.
  EXPECT_EQ(digits_only_phone("+82 (10) 1234.5678"), "821012345678");
  EXPECT_FALSE(digits_only_phone("-"));
}

TEST(AskReply, ThreeCases) {
  auto period_only = parse_search_spec(R"({"period":"지난주"})");
  ASSERT_TRUE(period_only.ok());
  // A period alone does not count as a condition, so the reply carries no calls, but it still
  // shows the period that was read.
  EXPECT_FALSE(has_condition(*period_only));
  EXPECT_EQ(
      serialize_ask_result(ask_result_not_understood(*period_only)),
      R"({"spec":{"keywords":[],"products":[],"kind":null,"mood":null,"period":"지난주","has_todos":false,"min_won":null,"phone":null},"calls":[],"not_understood":true,"empty":false})");

  auto todos = parse_search_spec(R"({"has_todos":true})");
  ASSERT_TRUE(todos.ok());
  EXPECT_TRUE(has_condition(*todos));
  // An understood question that finds nothing: empty follows from the list, while not_understood
  // stays false. The two flags keep these outcomes apart.
  AskResult none = ask_result_found(*todos, Json::array());
  EXPECT_TRUE(none.empty);
  EXPECT_FALSE(none.not_understood);
  AskResult some = ask_result_found(*todos, Json::array({Json{{"id", 1}}}));
  // Cuts off the spec, so only the tail from the calls key on is compared.
  EXPECT_EQ(serialize_ask_result(some).substr(serialize_ask_result(some).find("\"calls\"")),
            R"("calls":[{"id":1}],"not_understood":false,"empty":false})");

  // Together with has_todos above, these are the fields of the spec other than period, and each
  // must be enough alone. A new condition field needs a row here.
  for (const char* one : {R"({"keywords":["a"]})", R"({"products":["a"]})", R"({"kind":"배송"})", R"({"mood":"좋음"})",
                          R"({"min_won":1})", R"({"phone":"1"})"}) {
    auto s = parse_search_spec(one);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(has_condition(*s)) << one;
  }
}

}  // namespace
}  // namespace qedrin::analysis
