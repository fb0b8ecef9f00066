// The prompts and schemas the model gets, compared byte for byte with the
// checked-in texts of tests/analysis/golden, so any change to them is seen.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "analysis/extract.h"
#include "analysis/query.h"
#include "analysis/score.h"
#include "analysis/tone.h"

namespace qedrin::analysis {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(QEDRIN_SOURCE_DIR) + "/tests/analysis/golden/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces each "{}" of the template in turn with the next value.
std::string fill(std::string tpl, std::initializer_list<std::string> values) {
  std::size_t at = 0;
  for (const auto& v : values) {
    at = tpl.find("{}", at);
    EXPECT_NE(at, std::string::npos);
    tpl.replace(at, 2, v);
    at += v.size();
  }
  return tpl;
}

// A transcript with line feeds, braces and blanks at both ends: inserted unchanged.
const std::string kTranscript = "  [00:01] 화자1: 안녕하세요 {}\n[00:05] 화자2: 네\n ";

TEST(Golden, Checklist) {
  std::string rows;
  for (const auto& c : CHECKLIST) rows += std::string(c.code) + "\t" + std::string(c.label) + "\n";
  EXPECT_EQ(rows, golden("checklist.tsv"));
}

TEST(Golden, ScorePrompt) {
  std::string prompt = build_score_prompt(kTranscript);
  std::string expected = fill(golden("score_prompt.txt"),
                              {"6", "첫인사, 누구인지 확인, 값을 분명히 말함, 보증 조건 안내, 다음 할 일 약속, 끝인사",
                               "greeting, identify, price_clear, warranty, next_step, closing", kTranscript});
  EXPECT_EQ(prompt.size(), expected.size());
  EXPECT_EQ(prompt, expected);
}

TEST(Golden, TonePrompt) {
  std::string expected = fill(golden("tone_prompt.txt"), {kTranscript});
  EXPECT_EQ(build_tone_prompt(kTranscript).size(), expected.size());
  EXPECT_EQ(build_tone_prompt(kTranscript), expected);
}

TEST(Golden, FactsPrompt) {
  std::string expected = fill(golden("facts_prompt.txt"), {kTranscript});
  EXPECT_EQ(build_facts_prompt(kTranscript).size(), expected.size());
  EXPECT_EQ(build_facts_prompt(kTranscript), expected);
}

TEST(Golden, SearchPromptTrimsTheQuestion) {
  std::string expected = fill(golden("search_prompt.txt"), {"지난달 불만 통화"});
  EXPECT_EQ(build_search_prompt("\u3000 지난달 불만 통화\n"), expected);
  EXPECT_EQ(build_search_prompt("지난달 불만 통화").size(), expected.size());
}

TEST(Golden, Schemas) {
  EXPECT_EQ(score_schema().dump(), golden("score_schema.json"));
  EXPECT_EQ(tone_schema().dump(), golden("tone_schema.json"));
  EXPECT_EQ(facts_schema().dump(), golden("facts_schema.json"));
  EXPECT_EQ(search_spec_schema().dump(), golden("search_schema.json"));
}

}  // namespace
}  // namespace qedrin::analysis
