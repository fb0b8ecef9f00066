#pragma once
// Call facts: to-dos, the promised time, sums, products, serial numbers,
// kind of enquiry and mood, as the language model reads them from a
// transcript and as they are stored in the calls table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace qedrin::analysis {

struct Amount {
  std::string label;
  std::int64_t won = 0;
};

struct CallFacts {
  std::vector<std::string> todos;
  std::optional<std::string> promised;
  std::vector<Amount> amounts;
  std::vector<std::string> products;
  std::vector<std::string> serials;
  std::string kind = "기타";
  std::string mood = "모름";
};

inline constexpr std::string_view kFactsKinds[] = {"재고문의", "견적", "AS접수", "배송", "불만", "기타"};
inline constexpr std::string_view kFactsMoods[] = {"좋음", "보통", "나쁨", "모름"};
inline constexpr std::string_view kFactsKindFallback = "기타";
inline constexpr std::string_view kFactsMoodFallback = "모름";
inline constexpr std::string_view kAmountDefaultLabel = "금액";
// The reader keeps at most this many entries per list.
inline constexpr std::size_t kFactsListCap = 20;

// Settings of the facts step's model request.
inline constexpr std::string_view kFactsStage = "extract";
inline constexpr std::uint32_t kFactsNPredict = 512;
inline constexpr std::string_view kFactsReadFailure = "뽑아낸 값을 읽지 못했습니다: {}";
inline constexpr std::string_view kFactsRemoteBlank = "원격 서버가 빈 응답 → 로컬로 전환";

std::string build_facts_prompt(std::string_view transcript);
nlohmann::json facts_schema();

// Reads a model answer or a stored document; fails only with
// "빈 응답", "JSON 이 아님" or "JSON 파싱 실패: ...".
Result<CallFacts> parse_facts(std::string_view text);
// Drops the products, serial numbers and sums that the transcript does not show.
CallFacts ground_facts(CallFacts facts, std::string_view transcript);
// Model answer -> grounded facts; the error is the reason for kFactsReadFailure.
Result<CallFacts> parse_facts_answer(std::string_view answer, std::string_view transcript);

std::vector<std::string> dedup_keep_order(std::vector<std::string> list);
std::string format_thousands(std::int64_t value);

void to_json(Json& out, const CallFacts& facts);
std::string serialize_call_facts(const CallFacts& facts);

}  // namespace qedrin::analysis
