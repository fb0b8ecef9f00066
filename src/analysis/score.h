#pragma once
// The service checklist score: the checklist, the prompt and schema given to
// the language model, the model's answer (`RawResponse`) and the stored card.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/typed_doc.h"
#include "core/json.h"
#include "core/result.h"

namespace qedrin::analysis {

struct ChecklistItem {
  std::string_view code;
  std::string_view label;
};

inline constexpr std::array<ChecklistItem, 6> CHECKLIST = {{
    {"greeting", "첫인사"},
    {"identify", "누구인지 확인"},
    {"price_clear", "값을 분명히 말함"},
    {"warranty", "보증 조건 안내"},
    {"next_step", "다음 할 일 약속"},
    {"closing", "끝인사"},
}};

enum class Verdict { Did, DidNot, Unknown };
std::string_view verdict_name(Verdict v);

struct ScoreItem {
  std::string code;
  std::string label;
  Verdict verdict = Verdict::Unknown;
  std::string quote;
};

struct ScoreCard {
  std::vector<ScoreItem> items;
  std::uint64_t did = 0;
  std::uint64_t did_not = 0;
  std::uint64_t unknown = 0;
};

struct RawItem {
  std::string code;
  std::optional<std::string> verdict;
  std::optional<std::string> quote;
};

struct RawResponse {
  std::vector<RawItem> items;
};

// Settings of the scoring step's model request.
inline constexpr std::string_view kScoreStage = "score";
inline constexpr std::uint32_t kScoreNPredict = 512;
inline constexpr std::string_view kScoreReadFailure = "채점 결과를 읽지 못했습니다: {}";

// The prompt for a transcript (inserted unchanged; the caller skips a blank one).
std::string build_score_prompt(std::string_view transcript);
// The answer schema; nlohmann::json keeps keys in ascending byte order.
nlohmann::json score_schema();

// Writers: compact JSON, fields in declared order.
void to_json(Json& out, const ScoreCard& card);
std::string serialize_score_card(const ScoreCard& card);

// Strict readers of the stored card and of the model's answer.
Result<ScoreCard> read_score_card(std::string_view text);
Result<ScoreItem> read_score_item(std::string_view text);
Result<RawResponse> read_raw_response(std::string_view text);
Result<RawItem> read_raw_item(std::string_view text);
Result<Verdict> read_verdict(std::string_view text);

Result<ScoreCard> read_score_card_value(const DocValue& v);
Result<ScoreItem> read_score_item_value(const DocValue& v);
Result<std::vector<ScoreItem>> read_score_item_list(const DocValue& v);
Result<RawResponse> read_raw_response_value(const DocValue& v);
Result<RawItem> read_raw_item_value(const DocValue& v);
Result<std::vector<RawItem>> read_raw_item_list(const DocValue& v);
Result<Verdict> read_verdict_value(const DocValue& v);

// The six items in checklist order from the model's answer, every `Did`
// quote checked against the transcript, and the counts.
ScoreCard build_score_card(const RawResponse& answer, std::string_view transcript);

// Model answer text -> card; the error is the reason to put into
// kScoreReadFailure ("JSON 이 아님", "JSON 파싱 실패: ...").
Result<ScoreCard> parse_score_answer(std::string_view answer, std::string_view transcript);

}  // namespace qedrin::analysis
