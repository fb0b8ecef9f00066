#pragma once
// Reading a language model's JSON answer: the object is taken from the
// answer's first '{' through its last '}', so a preamble or a code fence
// around it does no harm. The reasons are the texts shown to the user.
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::analysis {

inline constexpr std::string_view kReasonEmpty = "빈 응답";
inline constexpr std::string_view kReasonNotJson = "JSON 이 아님";
inline constexpr std::string_view kReasonParseFailed = "JSON 파싱 실패: {}";

// The braced span of a trimmed answer, or "빈 응답" / "JSON 이 아님".
Result<std::string_view> braced_span(std::string_view answer);

// Reads the braced span with a typed reader; a refusal of the reader
// becomes "JSON 파싱 실패: <its description>".
template <typename T, typename Reader>
Result<T> read_answer_as(std::string_view answer, Reader&& reader);

// A message template with one "{}" filled in, e.g. a progress message.
std::string fill_message(std::string_view pattern, std::string_view value);

template <typename T, typename Reader>
Result<T> read_answer_as(std::string_view answer, Reader&& reader) {
  auto span = braced_span(answer);
  if (!span) return std::move(span).take_error();
  Result<T> value = reader(*span);
  if (!value) return err(fill_message(kReasonParseFailed, value.error()));
  return value;
}

}  // namespace qedrin::analysis
