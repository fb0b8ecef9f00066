/*
 * Checks how a model's answer about the tone of a call is judged and how a stored tone is read
 * back. parse_tone_answer cuts out the JSON, reads it as a payload and compares its quote with the
 * transcript: Upset needs a quote found there, Calm drops its quote, and the rest becomes Unknown.
 * read_call_tone takes the stored form, with both fields required, and must return what
 * serialize_call_tone wrote.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/tone.h"

namespace qedrin::analysis {
namespace {

// Holds AS in capitals, so the quote with "as" in the table shows that letter case is ignored.
const std::string kTranscript = "[00:01] 화자1: 여보세요\n[00:03] 화자2: 왜 아직도 AS가 안 되는 겁니까!\n";

struct Case {
  const char* name;
  std::string answer;
  std::string tone;  // the stored form, or "error: ..."
};

class ToneAnswer : public ::testing::TestWithParam<Case> {};

TEST_P(ToneAnswer, Judges) {
  auto t = parse_tone_answer(GetParam().answer, kTranscript);
  EXPECT_EQ(t.ok() ? serialize_call_tone(*t) : "error: " + t.error(), GetParam().tone);
}

// Missing or null fields lead to Unknown, but a tone of the wrong type is an error. In {"tone":5}
// the 5 is at column 9 and the message says 10, the brace after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneAnswer,
    ::testing::Values(
        Case{"upset_quote_found", R"({"tone":"화남","quote":"  왜 아직도 as가 안 되는 겁니까! "})",
             R"({"label":"Upset","quote":"왜 아직도 as가 안 되는 겁니까!"})"},
        Case{"upset_quote_missing", R"({"tone":"화남","quote":"환불해 주세요"})", R"({"label":"Unknown","quote":""})"},
        Case{"upset_blank_quote", R"({"tone":"화남","quote":" "})", R"({"label":"Unknown","quote":""})"},
        Case{"upset_no_quote", R"({"tone":"화남"})", R"({"label":"Unknown","quote":""})"},
        Case{"upset_null_quote", R"({"tone":"화남","quote":null})", R"({"label":"Unknown","quote":""})"},
        Case{"calm_drops_quote", R"({"tone":"평온","quote":"여보세요"})", R"({"label":"Calm","quote":""})"},
        Case{"unknown_word", R"({"tone":"모름","quote":"여보세요"})", R"({"label":"Unknown","quote":""})"},
        Case{"tone_untrimmed", R"({"tone":" 화남","quote":"여보세요"})", R"({"label":"Unknown","quote":""})"},
        Case{"empty_object", "```{}```", R"({"label":"Unknown","quote":""})"},
        Case{"tone_number", R"({"tone":5})",
             "error: JSON 파싱 실패: invalid type: integer `5`, expected a string at line 1 column 10"},
        Case{"no_object", "화남", "error: JSON 이 아님"}, Case{"blank", "\n", "error: 빈 응답"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ToneAnswer, SpanOfTwoObjectsIsNoPayload) {
  // The JSON is taken from the first { to the last }, so the words between the objects end up
  // inside it. Columns count bytes: 화남 takes 6, which puts the first stray byte at 19.
  auto t = parse_tone_answer(R"({"tone":"화남"} 그리고 {"x":1})", kTranscript);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().rfind("JSON 파싱 실패: parse error at line 1, column 19", 0), 0u) << t.error();
}

TEST(TonePayload, ArrayFormAndOptionalFields) {
  // One element is enough, as the quote may be left out; an empty array is refused.
  auto p = read_tone_payload(R"([null])");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->tone);
  auto q = read_tone_payload(R"(["화남","여보세요"])");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->quote, "여보세요");
  EXPECT_NE(read_tone_payload("[]").error().find("struct TonePayload with 2 elements"), std::string::npos);
  EXPECT_NE(read_tone_payload("1").error().find("struct TonePayload"), std::string::npos);
  EXPECT_NE(read_tone_payload(R"({"tone":"a","tone":"b"})").error().find("duplicate field `tone`"), std::string::npos);
}

TEST(StoredTone, ReadRules) {
  struct C {
    const char* text;
    bool ok;
    const char* part;
  };
  // Keys may come in any order, unknown ones are ignored, and the label may be an object with a
  // null value. Unlike in the payload, the quote must be present and a string.
  for (const C& c :
       {C{R"({"label":"Upset","quote":"왜"})", true, ""}, C{R"({"quote":"","label":{"Calm":null},"x":[1]})", true, ""},
        C{R"(["Unknown",""])", true, ""},
        C{R"({"label":"upset","quote":""})", false, "expected one of `Upset`, `Calm`, `Unknown`"},
        C{R"({"label":"Upset"})", false, "missing field `quote`"},
        C{R"({"label":"Upset","quote":null})", false, "invalid type: null"},
        C{R"(["Upset"])", false, "struct CallTone with 2 elements"}, C{"true", false, "struct CallTone"}}) {
    auto r = read_call_tone(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok && !r.ok()) {
      EXPECT_NE(r.error().find(c.part), std::string::npos) << r.error();
    }
  }
  // The inner double quotes must be escaped on writing and restored on reading.
  CallTone t{ToneLabel::Upset, "왜 \"아직\""};
  auto back = read_call_tone(serialize_call_tone(t));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->label, ToneLabel::Upset);
  EXPECT_EQ(back->quote, t.quote);
}

}  // namespace
}  // namespace qedrin::analysis
