// Strict typed-document rules, shown on the speaker segment documents.
#include <gtest/gtest.h>

#include <string>

#include "analysis/speakers.h"

namespace qedrin::analysis {
namespace {

// nested_arrays(2) gives "[[]]": the innermost array is empty, so the depth equals levels.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Case {
  const char* name;
  std::string text;
  bool ok;
  std::string error_part;  // a part of the failure description, when refused
  // Has a default so that refused rows can leave it out; it is read only when ok is true.
  std::size_t segments = 0;
};

class SegmentDocument : public ::testing::TestWithParam<Case> {};

TEST_P(SegmentDocument, ReadsOrRefuses) {
  const Case& c = GetParam();
  // Both readers must keep the same rules, so each row runs through both. The braced list compiles
  // only while the two functions have the same signature.
  for (auto reader : {read_diar_out, read_speakers_json}) {
    auto r = reader(c.text);
    // ASSERT, because the branches below read the value or the error and rely on r being of the
    // expected kind. The message asks for error() only on a failure.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "read" : r.error());
    if (c.ok) {
      EXPECT_EQ(r->size(), c.segments);
    } else {
      // An empty error_part is found in any text, so such rows check the refusal but leave its
      // wording open.
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
}

// Known keys may occur once; unknown ones may repeat at any level. In array form the outer array
// stands for the record and its one element is the list, so a single segment reads
// [[[0,1.5,"A"]]]. Only JSON's own blanks may surround the document, which rules out a byte order
// mark or a no-break space. The object itself counts as a level: 1 + 126 arrays makes 127 and
// passes, 1 + 127 makes 128 and is refused. 1e400 does not fit a double.
INSTANTIATE_TEST_SUITE_P(
    Rules, SegmentDocument,
    ::testing::Values(
        Case{"empty_object", "{}", false, "missing field `segments`"},
        Case{"empty_list", R"({"segments":[]})", true, "", 0},
        Case{"null_list", R"({"segments":null})", false, "invalid type: null"},
        Case{"list_twice", R"({"segments":[],"segments":[]})", false, "duplicate field `segments`"},
        Case{"unknown_key_repeated", R"({"x":1,"x":{"y":2,"y":3},"segments":[]})", true, "", 0},
        Case{"extra_keys", R"({"segments":[{"start":0,"end":1,"speaker":"A","conf":0.9}],"model":"x"})", true, "", 1},
        Case{"missing_speaker", R"({"segments":[{"start":0,"end":1}]})", false, "missing field `speaker`"},
        Case{"speaker_number", R"({"segments":[{"start":0,"end":1,"speaker":"A"},{"start":0,"end":1,"speaker":7}]})",
             false, "expected a string"},
        Case{"speaker_null", R"({"segments":[{"start":0,"end":1,"speaker":null}]})", false, "invalid type: null"},
        Case{"time_as_string", R"({"segments":[{"start":"0","end":1,"speaker":"A"}]})", false, "expected f64"},
        Case{"time_huge", R"({"segments":[{"start":1e400,"end":1,"speaker":"A"}]})", false, "overflow"},
        Case{"key_case", R"({"Segments":[]})", false, "missing field `segments`"},
        Case{"array_form", R"([[[0,1.5,"A"]]])", true, "", 1},
        Case{"array_form_two_fields", R"([[[0,1.5]]])", false, "struct DiarSeg with 3 elements"},
        Case{"array_form_four_fields", R"([[[0,1.5,"A",1]]])", false, "struct DiarSeg with 3 elements"},
        Case{"array_form_empty", "[]", false, "with 1 element"},
        Case{"array_form_two_lists", "[[],[]]", false, "with 1 element"},
        Case{"not_a_record", "5", false, "expected struct"}, Case{"nothing", "", false, ""},
        Case{"blank_around", " \r\n\t{\"segments\":[]}\n\t ", true, "", 0},
        Case{"second_value", R"({"segments":[]} {})", false, ""},
        Case{"trailing_text", R"({"segments":[]}x)", false, ""},
        Case{"byte_order_mark", "\xEF\xBB\xBF{\"segments\":[]}", false, ""},
        Case{"no_break_space_after", "{\"segments\":[]}\xC2\xA0", false, ""},
        Case{"depth_127", "{\"x\":" + nested_arrays(126) + ",\"segments\":[]}", true, "", 0},
        Case{"depth_128", "{\"x\":" + nested_arrays(127) + ",\"segments\":[]}", false, "recursion limit"},
        Case{"very_deep", std::string(100000, '['), false, "recursion limit"}),
    [](const auto& p) { return std::string(p.param.name); });

// The shared table can hold only what both readers say alike; the record name differs between them
// and is checked here.
TEST(SegmentDocument, NamesTheExpectedForm) {
  EXPECT_NE(read_diar_out("5").error().find("struct DiarOut"), std::string::npos);
  EXPECT_NE(read_speakers_json("5").error().find("struct SpeakersJson"), std::string::npos);
  EXPECT_NE(read_diar_out("[]").error().find("struct DiarOut with 1 element"), std::string::npos);
  EXPECT_NE(read_speakers_json("[]").error().find("struct SpeakersJson with 1 element"), std::string::npos);
  EXPECT_NE(read_diar_out(R"({"segments":[5]})").error().find("struct DiarSeg"), std::string::npos);
}

TEST(SegmentDocument, FaultsCarryLineAndColumn) {
  auto r = read_diar_out("{\n  \"segments\": [\n    {\"start\": 0, \"end\": 1}\n  ]\n}");
  ASSERT_FALSE(r.ok());
  // Column 26 is the closing brace of the segment, 4 blanks plus 22 characters: only there is it
  // certain that speaker is missing.
  EXPECT_EQ(r.error(), "missing field `speaker` at line 3 column 26");
  auto bad = read_diar_out("{\"segments\": [\n[0, 1, \"A\"], [0, \"1\", \"B\"]]}");
  ASSERT_FALSE(bad.ok());
  // Column 20 is the closing quote of "1", so a wrong type is reported at the end of the value.
  // Lines count from 1 and the column restarts after the line feed.
  EXPECT_EQ(bad.error(), "invalid type: string \"1\", expected f64 at line 2 column 20");
  auto syntax = read_diar_out("{\"segments\": [}");
  ASSERT_FALSE(syntax.ok());
  // Syntax errors write the position with a comma, unlike the type errors above. Column 15 is the
  // brace that stands where a value or ] is due.
  EXPECT_NE(syntax.error().find("line 1, column 15"), std::string::npos) << syntax.error();
}

TEST(SegmentDocument, ValuesPassAsWritten) {
  auto r = read_speakers_json(
      R"({"segments":[{"speaker":"B \"x\"","end":-1e3,"start":0},[5,2,""],{"start":1.25,"end":1e1,"speaker":"\uD55C"}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].start, 0.0);
  // Negative and reversed times are not refused or swapped here; compute_call_metrics is what
  // leaves such segments out.
  EXPECT_EQ((*r)[0].end, -1000.0);
  EXPECT_EQ((*r)[0].speaker, "B \"x\"");
  EXPECT_EQ((*r)[1].start, 5.0);  // end before start stays
  EXPECT_EQ((*r)[1].end, 2.0);
  EXPECT_EQ((*r)[1].speaker, "");
  EXPECT_EQ((*r)[2].start, 1.25);
  EXPECT_EQ((*r)[2].end, 10.0);
  EXPECT_EQ((*r)[2].speaker, "한");
}

}  // namespace
}  // namespace qedrin::analysis
