#pragma once
// The customer's tone: the prompt and schema, the model's answer
// (`TonePayload`) and the stored judgement (`CallTone`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/typed_doc.h"
#include "core/json.h"
#include "core/result.h"

namespace qedrin::analysis {

enum class ToneLabel { Upset, Calm, Unknown };
std::string_view tone_label_name(ToneLabel label);

struct CallTone {
  ToneLabel label = ToneLabel::Unknown;
  std::string quote;
};

struct TonePayload {
  std::optional<std::string> tone;
  std::optional<std::string> quote;
};

// Settings of the tone step's model request.
inline constexpr std::string_view kToneStage = "tone";
inline constexpr std::uint32_t kToneNPredict = 256;
inline constexpr std::string_view kToneReadFailure = "어조 판정을 읽지 못했습니다: {}";

std::string build_tone_prompt(std::string_view transcript);
nlohmann::json tone_schema();

void to_json(Json& out, const CallTone& tone);
std::string serialize_call_tone(const CallTone& tone);
Result<CallTone> read_call_tone(std::string_view text);
Result<TonePayload> read_tone_payload(std::string_view text);
Result<ToneLabel> read_tone_label(std::string_view text);

// The judgement from the model's answer; an `Upset` keeps its quote only
// when the transcript contains it.
CallTone tone_from_payload(const TonePayload& payload, std::string_view transcript);
// Model answer text -> judgement; the error is the reason for kToneReadFailure.
Result<CallTone> parse_tone_answer(std::string_view answer, std::string_view transcript);

}  // namespace qedrin::analysis
