/*
 * Checks the way from a model's answer to a score card, and the reading of stored cards.
 * parse_score_answer cuts the JSON out of the answer and judges its items against the transcript,
 * giving six items in checklist order even when the answer holds fewer; a Did stands only with a
 * quote found in the transcript. read_score_card is the strict counterpart for text from
 * serialize_score_card and judges nothing again. Wrong structure is refused with a reason, whereas
 * an unfit word or quote in an answer turns into Unknown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/score.h"

namespace qedrin::analysis {
namespace {

// Quotes in the tables are looked up in this text, so editing it changes which verdicts stand. 감사
// occurs in the last line on purpose of the tables: rows with an odd verdict or code then fail for
// that reason alone, not for a missing quote.
const std::string kTranscript =
    "[00:01] 화자1: 안녕하세요, Qedrin 센터입니다.\n"
    "[00:04] 화자2: RTX 5070 값이 얼마죠?\n"
    "[00:09] 화자1: 오십만 원입니다. 감사합니다.\n";

// Keeps the card's order, which the tables rely on: position 0 is greeting, 5 is closing.
std::vector<Verdict> verdicts(const ScoreCard& c) {
  std::vector<Verdict> v;
  for (const auto& it : c.items) v.push_back(it.verdict);
  return v;
}

constexpr Verdict D = Verdict::Did, N = Verdict::DidNot, U = Verdict::Unknown;

TEST(ScoreAnswer, EmptyItemsGiveSixUnknowns) {
  // An empty list is a valid answer. Checklist entries without an item are filled in as Unknown
  // rather than left out, so the counts still add up to 6.
  auto card = parse_score_answer(R"({"items":[]})", kTranscript);
  ASSERT_TRUE(card.ok()) << card.error();
  EXPECT_EQ(serialize_score_card(*card),
            R"({"items":[{"code":"greeting","label":"첫인사","verdict":"Unknown","quote":""},)"
            R"({"code":"identify","label":"누구인지 확인","verdict":"Unknown","quote":""},)"
            R"({"code":"price_clear","label":"값을 분명히 말함","verdict":"Unknown","quote":""},)"
            R"({"code":"warranty","label":"보증 조건 안내","verdict":"Unknown","quote":""},)"
            R"({"code":"next_step","label":"다음 할 일 약속","verdict":"Unknown","quote":""},)"
            R"({"code":"closing","label":"끝인사","verdict":"Unknown","quote":""}],"did":0,"did_not":0,"unknown":6})");
}

struct Case {
  const char* name;
  std::string items;  // the answer's items array
  // Both lists hold one entry for each checklist item, in checklist order, not in the order of the
  // answer.
  std::vector<Verdict> verdicts;
  std::vector<std::string> quotes;
};

class ScoreVerdicts : public ::testing::TestWithParam<Case> {};

TEST_P(ScoreVerdicts, BuildsTheCard) {
  const Case& c = GetParam();
  // The text before the object and the code fence around it belong to every case, so cutting out
  // the JSON is tested along with each verdict.
  auto card = parse_score_answer("결과입니다:\n```json\n{\"items\":" + c.items + "}\n```", kTranscript);
  ASSERT_TRUE(card.ok()) << card.error();
  EXPECT_EQ(verdicts(*card), c.verdicts);
  std::vector<std::string> quotes;
  for (const auto& it : card->items) quotes.push_back(it.quote);
  EXPECT_EQ(quotes, c.quotes);
  std::uint64_t did = 0, did_not = 0, unknown = 0;
  // The nested conditional yields the counter itself, not a copy, so ++ raises the right one.
  // Counting the expected verdicts keeps the check independent of the card: {D, U, U, U, U, U}
  // gives 1, 0 and 5.
  for (auto v : c.verdicts) (v == D ? did : v == N ? did_not : unknown)++;
  EXPECT_EQ(card->did, did);
  EXPECT_EQ(card->did_not, did_not);
  EXPECT_EQ(card->unknown, unknown);
}

// Six empty strings, one for each checklist item; an empty vector would differ in size and not
// match.
const std::vector<std::string> kNoQuotes(6);

// A quote is trimmed and found regardless of letter case, so "qedrin" matches "Qedrin" and is
// stored as the answer spelled it. Blanks inside are not collapsed: two after the comma in
// did_doubled_blank turn greeting into Unknown, while the trailing ones on closing do no harm.
// DidNot needs no quote and drops a given one. Codes and verdict words must match exactly. The
// first item of a code wins even when it is Unknown and a later one has a good quote. Any
// transcript line will do: the price_clear quote comes from 화자2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreVerdicts,
    ::testing::Values(
        Case{"did_with_quote_in_transcript",
             R"([{"code":"greeting","verdict":"했음","quote":"  안녕하세요, qedrin 센터입니다. "}])",
             {D, U, U, U, U, U},
             {"안녕하세요, qedrin 센터입니다.", "", "", "", "", ""}},
        Case{"did_quote_not_in_transcript",
             R"([{"code":"closing","verdict":"했음","quote":"안녕히  가세요"}])",
             {U, U, U, U, U, U},
             kNoQuotes},
        Case{"did_doubled_blank",
             R"([{"code":"closing","verdict":"했음","quote":"감사합니다.  "},
              {"code":"greeting","verdict":"했음","quote":"안녕하세요,  Qedrin"}])",
             {U, U, U, U, U, D},
             {"", "", "", "", "", "감사합니다."}},
        Case{"did_without_quote",
             R"([{"code":"greeting","verdict":"했음"},{"code":"closing","verdict":"했음","quote":null},
              {"code":"identify","verdict":"했음","quote":"  "}])",
             {U, U, U, U, U, U},
             kNoQuotes},
        Case{"didnot_loses_quote",
             R"([{"code":"warranty","verdict":"안 했음","quote":"감사합니다."}])",
             {U, U, U, N, U, U},
             kNoQuotes},
        Case{
            "verdict_words_exact",
            R"([{"code":"greeting","verdict":" 했음","quote":"감사"},{"code":"identify","verdict":"했음.","quote":"감사"},
                 {"code":"price_clear","verdict":"안했음"},{"code":"warranty","verdict":"확인 못 함"},
                 {"code":"next_step","verdict":null},{"code":"closing","verdict":"안 했음 "}])",
            {U, U, U, U, U, U},
            kNoQuotes},
        Case{"first_item_of_a_code_wins",
             R"([{"code":"warranty","verdict":"확인 못 함"},{"code":"warranty","verdict":"했음","quote":"감사"}])",
             {U, U, U, U, U, U},
             kNoQuotes},
        Case{"code_case_matters",
             R"([{"code":"Greeting","verdict":"했음","quote":"감사"},{"code":" closing","verdict":"안 했음"}])",
             {U, U, U, U, U, U},
             kNoQuotes},
        Case{"unknown_keys_ignored",
             R"([{"code":"price_clear","verdict":"했음","quote":"RTX 5070 값","why":{"a":[1]}}])",
             {U, U, D, U, U, U},
             {"", "", "RTX 5070 값", "", "", ""}}),
    [](const auto& p) { return std::string(p.param.name); });

struct Refusal {
  const char* name;
  std::string answer;
  // Only the start of the message, so a position or the JSON library's own wording after it stays
  // open.
  std::string error_prefix;
};

class ScoreRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ScoreRefusals, GiveTheReason) {
  auto card = parse_score_answer(GetParam().answer, kTranscript);
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error().rfind(GetParam().error_prefix, 0), 0u) << card.error();
}

// These faults spoil the whole answer, not just one item. A verdict that is a number is refused,
// although null in the same place gives Unknown. A repeated known key is refused too, unlike in
// the search spec, where the last one counts. The depth limit holds even for the ignored key x.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreRefusals,
    ::testing::Values(Refusal{"blank", " \n ", "빈 응답"}, Refusal{"no_braces", "모르겠습니다", "JSON 이 아님"},
                      Refusal{"braces_reversed", "} 그리고 {", "JSON 이 아님"},
                      Refusal{"no_items", R"({"item":[]})", "JSON 파싱 실패: missing field `items`"},
                      Refusal{"item_without_code", R"({"items":[{"verdict":"했음"}]})",
                              "JSON 파싱 실패: missing field `code`"},
                      Refusal{"verdict_number", R"({"items":[{"code":"greeting","verdict":1}]})",
                              "JSON 파싱 실패: invalid type: integer `1`"},
                      Refusal{"duplicate_key", R"({"items":[{"code":"greeting","code":"closing"}]})",
                              "JSON 파싱 실패: duplicate field `code`"},
                      Refusal{"bad_json", R"({items:[]})", "JSON 파싱 실패: "},
                      Refusal{"too_deep", "{\"items\":[],\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
                              "JSON 파싱 실패: recursion limit"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RawItem, ArrayFormNeedsCodeAndVerdict) {
  // In array form the quote may be left out, but the verdict's place must be filled, if only with
  // null.
  auto ok = read_raw_item(R"(["greeting", null])");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->code, "greeting");
  EXPECT_FALSE(ok->verdict);
  EXPECT_FALSE(ok->quote);
  auto full = read_raw_item(R"(["greeting","했음","안녕"])");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->quote, "안녕");
  // The message names the full length of 3, although two elements are enough.
  EXPECT_NE(read_raw_item(R"(["greeting"])").error().find("struct RawItem with 3 elements"), std::string::npos);
  EXPECT_FALSE(read_raw_item(R"(["greeting","했음","q",1])").ok());
}

TEST(Verdict, ReadForms) {
  struct V {
    const char* text;
    bool ok;
    Verdict v;
  };
  // A verdict is stored as its name or as an object with that name as the single key and null as
  // its value. In the refused rows the last column is a filler that is not compared.
  for (const V& c : {V{R"("Did")", true, D}, V{R"("DidNot")", true, N}, V{R"({"Unknown":null})", true, U},
                     V{R"("did")", false, U}, V{R"(" Did")", false, U}, V{R"({"Did":1})", false, U},
                     V{R"({"Did":null,"DidNot":null})", false, U}, V{"0", false, U}}) {
    auto r = read_verdict(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // EXPECT does not stop the loop, so r.ok() is asked again before *r is read.
    if (c.ok && r.ok()) {
      EXPECT_EQ(*r, c.v) << c.text;
    }
  }
  // The column is that of the closing quote: "did" with its quotes is 5 characters long.
  EXPECT_EQ(read_verdict(R"("did")").error(),
            "unknown variant `did`, expected one of `Did`, `DidNot`, `Unknown` at line 1 column 5");
}

TEST(StoredCard, RoundTripsAndRefuses) {
  auto card =
      parse_score_answer(R"({"items":[{"code":"greeting","verdict":"했음","quote":"안녕하세요"}]})", kTranscript);
  ASSERT_TRUE(card.ok());
  std::string text = serialize_score_card(*card);
  auto back = read_score_card(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Comparing the texts covers labels, verdicts, quotes and counts at once, without an equality
  // operator for cards.
  EXPECT_EQ(serialize_score_card(*back), text);

  // A stored card need not hold six items; filling up the checklist belongs to parse_score_answer
  // alone.
  auto empty = read_score_card(R"({"items":[],"did":0,"did_not":0,"unknown":0})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(serialize_score_card(*empty), R"({"items":[],"did":0,"did_not":0,"unknown":0})");
  // Counts are read as stored, not checked against the items.
  EXPECT_TRUE(read_score_card(R"([[],7,0,0])").ok());

  struct R {
    const char* text;
    const char* error;
  };
  // Stricter than the model's answer: a null quote, allowed there, is refused here. Counts must be
  // unsigned integers, so -1 fails and so does 1.0, though its value is whole. The array form
  // needs all 4 elements.
  for (const R& c :
       {R{R"({"items":[],"did":0,"did_not":0})", "missing field `unknown`"},
        R{R"({"items":[{"code":"a","label":"b","verdict":"did","quote":""}],"did":0,"did_not":0,"unknown":0})",
          "unknown variant `did`"},
        R{R"({"items":[{"code":"a","label":"b","verdict":"Did","quote":null}],"did":0,"did_not":0,"unknown":0})",
          "invalid type: null"},
        R{R"({"items":[],"did":-1,"did_not":0,"unknown":0})", "expected u64"},
        R{R"({"items":[],"did":1.0,"did_not":0,"unknown":0})", "expected u64"},
        R{R"({"items":null,"did":0,"did_not":0,"unknown":0})", "invalid type: null"},
        R{R"([[],0,0])", "struct ScoreCard with 4 elements"}}) {
    auto r = read_score_card(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace qedrin::analysis
