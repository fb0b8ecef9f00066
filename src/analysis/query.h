#pragma once
// Natural-language search: the prompt and schema that turn a question into
// a search specification, the reader of the model's answer, and the reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace qedrin::analysis {

struct SearchSpec {
  std::vector<std::string> keywords;
  std::vector<std::string> products;
  std::optional<std::string> kind;
  std::optional<std::string> mood;
  std::string period = "전체";
  bool has_todos = false;
  std::optional<std::int64_t> min_won;
  std::optional<std::string> phone;
};

// `calls` holds the found calls as the call store writes them.
struct AskResult {
  SearchSpec spec;
  Json calls = Json::array();
  bool not_understood = false;
  bool empty = false;
};

inline constexpr std::string_view kSearchKinds[] = {"재고문의", "견적", "AS접수", "배송", "불만"};
inline constexpr std::string_view kSearchMoods[] = {"좋음", "보통", "나쁨"};
inline constexpr std::string_view kSearchPeriods[] = {"오늘",   "어제",   "이번주",    "지난주",
                                                      "이번달", "지난달", "최근3개월", "전체"};
inline constexpr std::string_view kSearchPeriodFallback = "전체";
inline constexpr std::size_t kSearchWordCap = 8;

// Settings and texts of the search step and the `ask_calls` command.
inline constexpr std::string_view kSearchStage = "ask";
inline constexpr std::uint32_t kSearchNPredict = 256;
inline constexpr std::uint32_t kAskDefaultLimit = 50;
inline constexpr std::string_view kAskBlankQuestion = "무엇을 찾을지 적어 주세요.";
inline constexpr std::string_view kAskRemoteFallback = "원격 서버가 답하지 않아 로컬로 전환합니다";
inline constexpr std::string_view kAskNoServer = "요약 서버가 켜져 있지 않아 말로 찾기를 쓸 수 없습니다.";
inline constexpr std::string_view kAskServerFailed = "요약 서버가 답하지 않습니다: {}";

// The prompt for a question (trimmed here).
std::string build_search_prompt(std::string_view question);
nlohmann::json search_spec_schema();

// Fails only with "빈 응답" or "JSON 이 아님".
Result<SearchSpec> parse_search_spec(std::string_view answer);
std::vector<std::string> clean_word_list(const Json& elements);
std::optional<std::string> valid_search_kind(std::string_view text);
std::optional<std::string> valid_search_mood(std::string_view text);
std::string valid_search_period(std::string_view text);
std::optional<std::string> digits_only_phone(std::string_view text);

// Whether the search filter narrows the search at all (the period alone does not).
bool has_condition(const SearchSpec& spec);
// The reply when no search ran, and the reply from the calls a search found.
AskResult ask_result_not_understood(SearchSpec spec);
AskResult ask_result_found(SearchSpec spec, Json calls);

Json search_spec_json(const SearchSpec& spec);
std::string serialize_search_spec(const SearchSpec& spec);
void to_json(Json& out, const AskResult& result);
std::string serialize_ask_result(const AskResult& result);

}  // namespace qedrin::analysis
