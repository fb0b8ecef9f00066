/*
 * Scores a call transcript against CHECKLIST using a language model's answer. The prompt and
 * schema request the answer, parse_score_answer reads it into a RawResponse, and build_score_card
 * lays it over the checklist, so the card's shape never depends on what the model returned. The
 * model answers with Korean verdict words while the stored card uses the enumerator names; the two
 * meet only in build_score_card. Value readers nest inside one another, and the text readers wrap
 * them in read_document.
 */
#include "analysis/score.h"

#include <unordered_map>

#include "analysis/answer.h"
#include "analysis/grounding.h"
#include "core/utf8.h"

namespace qedrin::analysis {

namespace {

// Shared ending of the record readers: a failed status returns its error and discards the partly
// filled value.
template <typename T>
Result<T> finish(Status st, T value) {
  if (!st) return std::move(st).take_error();
  return value;
}

// The member pointer picks the column, so the labels and codes in the prompt share one order. With
// &ChecklistItem::code the result starts "greeting, identify, price_clear".
std::string join_checklist(std::string_view ChecklistItem::*member) {
  std::string out;
  for (const auto& item : CHECKLIST) {
    if (!out.empty()) out += ", ";
    out += item.*member;
  }
  return out;
}

}  // namespace

// These names are written into stored cards and must match the list in read_verdict_value, or
// saved cards could not be read back. The return after the switch covers a value outside the
// enumerators.
std::string_view verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Did:
      return "Did";
    case Verdict::DidNot:
      return "DidNot";
    case Verdict::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

// The item count and both lists are derived from CHECKLIST, so a changed checklist reaches the
// prompt without edits here.
std::string build_score_prompt(std::string_view transcript) {
  std::string p = "<start_of_turn>user\n";
  p += "다음 통화 자막을 검토하여 " + std::to_string(CHECKLIST.size()) + "개 항목(" +
       join_checklist(&ChecklistItem::label) + ")에 대해 채점하십시오.\n";
  // The phrase offered for doubt, "확인 못 함", matches neither verdict word in build_score_card and
  // so ends as Unknown.
  p += "지어내지 마십시오. 근거를 자막에서 그대로 옮기십시오. 모르면 확인 못 함으로 두십시오.\n";
  p += "항목 코드: " + join_checklist(&ChecklistItem::code) + "\n";
  p += "자막:\n";
  p += transcript;
  p += "\n";
  p += "JSON 형식으로 응답하십시오. 형식: "
       "{\"items\":[{\"code\":\"greeting\",\"verdict\":\"했음\",\"quote\":\"...\"}]}\n";
  p += "<end_of_turn>\n";
  p += "<start_of_turn>model\n";
  return p;
}

// The quote is optional because only a Did needs one. The verdict is a plain string here;
// build_score_card decides which words count.
nlohmann::json score_schema() {
  const nlohmann::json string_type = {{"type", "string"}};
  nlohmann::json item = {{"type", "object"},
                         {"properties", {{"code", string_type}, {"verdict", string_type}, {"quote", string_type}}},
                         {"required", nlohmann::json::array({"code", "verdict"})}};
  return {{"type", "object"},
          {"properties", {{"items", {{"type", "array"}, {"items", std::move(item)}}}}},
          {"required", nlohmann::json::array({"items"})}};
}

void to_json(Json& out, const ScoreCard& card) {
  Json items = Json::array();
  for (const auto& it : card.items)
    items.push_back(Json{{"code", it.code},
                         {"label", it.label},
                         {"verdict", std::string(verdict_name(it.verdict))},
                         {"quote", it.quote}});
  out = Json{{"items", std::move(items)}, {"did", card.did}, {"did_not", card.did_not}, {"unknown", card.unknown}};
}

std::string serialize_score_card(const ScoreCard& card) { return to_json_text(Json(card)); }

// The index is cast straight to the enum, so this list must keep the declaration order of Verdict:
// index 1 is DidNot.
Result<Verdict> read_verdict_value(const DocValue& v) {
  auto index = read_unit_variant(v, "Verdict", {"Did", "DidNot", "Unknown"});
  if (!index) return std::move(index).take_error();
  return static_cast<Verdict>(*index);
}

// The label is read back as stored and not looked up in CHECKLIST. The verdict callback writes
// into the local item while read_record runs, so item must outlive that call.
Result<ScoreItem> read_score_item_value(const DocValue& v) {
  ScoreItem item;
  Status st = read_record(v, "struct ScoreItem",
                          {text_field("code", item.code),
                           text_field("label", item.label),
                           {"verdict", false,
                            [&](const DocValue& x) -> Status {
                              auto verdict = read_verdict_value(x);
                              if (!verdict) return std::move(verdict).take_error();
                              item.verdict = *verdict;
                              return ok_status();
                            }},
                           text_field("quote", item.quote)},
                          4);
  return finish(std::move(st), std::move(item));
}

Result<std::vector<ScoreItem>> read_score_item_list(const DocValue& v) {
  return read_record_list<ScoreItem>(v, read_score_item_value);
}

// The three counts are taken from the document as they stand; nothing here recounts them from the
// items.
Result<ScoreCard> read_score_card_value(const DocValue& v) {
  ScoreCard card;
  Status st = read_record(v, "struct ScoreCard",
                          {{"items", false,
                            [&](const DocValue& x) -> Status {
                              auto items = read_score_item_list(x);
                              if (!items) return std::move(items).take_error();
                              card.items = std::move(*items);
                              return ok_status();
                            }},
                           u64_field("did", card.did),
                           u64_field("did_not", card.did_not),
                           u64_field("unknown", card.unknown)},
                          4);
  return finish(std::move(st), std::move(card));
}

// Verdict and quote land in optionals, so build_score_card can tell an absent verdict from a given
// one and treat it as Unknown.
Result<RawItem> read_raw_item_value(const DocValue& v) {
  RawItem item;
  Status st = read_record(v, "struct RawItem",
                          {text_field("code", item.code), optional_text_field("verdict", item.verdict),
                           optional_text_field("quote", item.quote)},
                          2);
  return finish(std::move(st), std::move(item));
}

Result<std::vector<RawItem>> read_raw_item_list(const DocValue& v) {
  return read_record_list<RawItem>(v, read_raw_item_value);
}

Result<RawResponse> read_raw_response_value(const DocValue& v) {
  RawResponse r;
  Status st = read_record(v, "struct RawResponse",
                          {{"items", false,
                            [&](const DocValue& x) -> Status {
                              auto items = read_raw_item_list(x);
                              if (!items) return std::move(items).take_error();
                              r.items = std::move(*items);
                              return ok_status();
                            }}},
                          1);
  return finish(std::move(st), std::move(r));
}

Result<ScoreCard> read_score_card(std::string_view text) { return read_document(text, read_score_card_value); }
Result<ScoreItem> read_score_item(std::string_view text) { return read_document(text, read_score_item_value); }
Result<RawResponse> read_raw_response(std::string_view text) { return read_document(text, read_raw_response_value); }
Result<RawItem> read_raw_item(std::string_view text) { return read_document(text, read_raw_item_value); }
Result<Verdict> read_verdict(std::string_view text) { return read_document(text, read_verdict_value); }

// Works in two passes: index the answer by code, then walk CHECKLIST and fill in what was found.
// The three counts add up to the checklist size. If the model reports a greeting with a quote
// found in the transcript and a closing as "안 했음", the card holds did 1, did_not 1 and unknown 4.
ScoreCard build_score_card(const RawResponse& answer, std::string_view transcript) {
  struct Judged {
    Verdict verdict;
    std::string quote;
  };
  // The keys are views into the code strings of `answer`, which stays alive and unchanged for the
  // whole call.
  std::unordered_map<std::string_view, Judged> by_code;
  for (const auto& raw : answer.items) {
    bool known = false;
    for (const auto& c : CHECKLIST) known = known || c.code == raw.code;
    if (!known || by_code.count(raw.code)) continue;  // the first item of a code wins
    // Only the exact words count. An absent verdict compares unequal to both and stays Unknown, as
    // does a word with stray spaces.
    Verdict v = Verdict::Unknown;
    if (raw.verdict == "했음")
      v = Verdict::Did;
    else if (raw.verdict == "안 했음")
      v = Verdict::DidNot;
    by_code.emplace(raw.code, Judged{v, raw.quote ? std::string(trim(*raw.quote)) : std::string()});
  }

  // Built once ahead of the loop, so the transcript is prepared a single time for all items.
  LoweredTranscript reference(transcript);
  ScoreCard card;
  for (const auto& c : CHECKLIST) {
    ScoreItem item{std::string(c.code), std::string(c.label), Verdict::Unknown, ""};
    if (auto found = by_code.find(c.code); found != by_code.end()) {
      item.verdict = found->second.verdict;
      item.quote = found->second.quote;
    }
    // Only a Did carries a quote. A Did whose quote is empty or not found in the transcript has no
    // evidence and drops to Unknown, not to DidNot.
    if (item.verdict != Verdict::Did) {
      item.quote.clear();
    } else if (item.quote.empty() || !reference.contains(item.quote)) {
      item.verdict = Verdict::Unknown;
      item.quote.clear();
    }
    // Counting must follow the quote check, so that a Did just downgraded is counted as unknown.
    switch (item.verdict) {
      case Verdict::Did:
        ++card.did;
        break;
      case Verdict::DidNot:
        ++card.did_not;
        break;
      case Verdict::Unknown:
        ++card.unknown;
        break;
    }
    card.items.push_back(std::move(item));
  }
  return card;
}

// Fails only when the answer cannot be read. An answer with an empty item list succeeds and gives
// a card of six Unknown items.
Result<ScoreCard> parse_score_answer(std::string_view answer, std::string_view transcript) {
  auto raw = read_answer_as<RawResponse>(answer, read_raw_response);
  if (!raw) return std::move(raw).take_error();
  return build_score_card(*raw, transcript);
}

}  // namespace qedrin::analysis
