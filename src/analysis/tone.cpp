/*
 * Judges the customer's tone from a transcript using a language model's answer. The prompt and
 * schema request a tone and a quote, parse_tone_answer reads them into a TonePayload, and
 * tone_from_payload turns that into the CallTone to store. Upset is the one label that needs
 * evidence, so it stands only with a quote found in the transcript.
 */
#include "analysis/tone.h"

#include "analysis/answer.h"
#include "analysis/grounding.h"
#include "core/utf8.h"

namespace qedrin::analysis {

namespace {

// The position in this list becomes the enum value, so its order must follow ToneLabel, and its
// names must match tone_label_name.
Result<ToneLabel> read_tone_label_value(const DocValue& v) {
  auto index = read_unit_variant(v, "ToneLabel", {"Upset", "Calm", "Unknown"});
  if (!index) return std::move(index).take_error();
  return static_cast<ToneLabel>(*index);
}

Result<CallTone> read_call_tone_value(const DocValue& v) {
  CallTone tone;
  Status st = read_record(v, "struct CallTone",
                          {{"label", false,
                            [&](const DocValue& x) -> Status {
                              auto label = read_tone_label_value(x);
                              if (!label) return std::move(label).take_error();
                              tone.label = *label;
                              return ok_status();
                            }},
                           text_field("quote", tone.quote)},
                          2);
  if (!st) return std::move(st).take_error();
  return tone;
}

Result<TonePayload> read_tone_payload_value(const DocValue& v) {
  TonePayload p;
  Status st = read_record(v, "struct TonePayload",
                          {optional_text_field("tone", p.tone), optional_text_field("quote", p.quote)}, 1);
  if (!st) return std::move(st).take_error();
  return p;
}

}  // namespace

std::string_view tone_label_name(ToneLabel label) {
  switch (label) {
    case ToneLabel::Upset:
      return "Upset";
    case ToneLabel::Calm:
      return "Calm";
    case ToneLabel::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

// A quote is demanded only for "화남", the one tone whose quote is checked later. The word for
// doubt, "모름", matches no label and is read as Unknown.
std::string build_tone_prompt(std::string_view transcript) {
  std::string p = "<start_of_turn>user\n";
  p += "손님의 어조를 판정하십시오. 상담원은 판정하지 마십시오.\n";
  p += "지어내지 마십시오. 「화남」이라고 할 때는 그렇게 들리는 문장을 자막에서 그대로 옮기십시오.\n";
  p += "근거를 못 대겠으면 「모름」으로 두십시오.\n";
  p += "자막:\n";
  p += transcript;
  p += "\n";
  p += "JSON 형식으로 응답하십시오. 형식: {\"tone\":\"화남\",\"quote\":\"...\"}\n";
  p += "<end_of_turn>\n";
  p += "<start_of_turn>model\n";
  return p;
}

// Only the tone is required, since the other tones need no quote.
nlohmann::json tone_schema() {
  const nlohmann::json string_type = {{"type", "string"}};
  return {{"properties", {{"quote", string_type}, {"tone", string_type}}},
          {"required", nlohmann::json::array({"tone"})},
          {"type", "object"}};
}

void to_json(Json& out, const CallTone& tone) {
  out = Json{{"label", std::string(tone_label_name(tone.label))}, {"quote", tone.quote}};
}

std::string serialize_call_tone(const CallTone& tone) { return to_json_text(Json(tone)); }

Result<CallTone> read_call_tone(std::string_view text) { return read_document(text, read_call_tone_value); }
Result<TonePayload> read_tone_payload(std::string_view text) { return read_document(text, read_tone_payload_value); }
Result<ToneLabel> read_tone_label(std::string_view text) { return read_document(text, read_tone_label_value); }

// An unproven Upset becomes Unknown, not Calm: a missing quote says nothing about the real tone.
// For example, "화남" with a quote that is absent from the transcript gives Unknown and an empty
// quote.
CallTone tone_from_payload(const TonePayload& payload, std::string_view transcript) {
  CallTone out;
  if (payload.tone == "화남")
    out.label = ToneLabel::Upset;
  else if (payload.tone == "평온")
    out.label = ToneLabel::Calm;
  // Calm and Unknown leave here with an empty quote, even if the model sent one, and without
  // searching the transcript.
  if (out.label != ToneLabel::Upset) return out;
  // Trimmed before the search, so spaces around the model's quote neither spoil the match nor get
  // stored.
  std::string quote(payload.quote ? trim(*payload.quote) : std::string_view{});
  if (quote.empty() || !LoweredTranscript(transcript).contains(quote)) {
    out.label = ToneLabel::Unknown;
    return out;
  }
  out.quote = std::move(quote);
  return out;
}

// An error means the answer could not be read; an Upset without evidence is still a successful
// result.
Result<CallTone> parse_tone_answer(std::string_view answer, std::string_view transcript) {
  auto payload = read_answer_as<TonePayload>(answer, read_tone_payload);
  if (!payload) return std::move(payload).take_error();
  return tone_from_payload(*payload, transcript);
}

}  // namespace qedrin::analysis
