/*
 * Prepares a language model's request for the facts of a call and reads the reply.
 * build_facts_prompt and facts_schema make the request; parse_facts_answer reads the reply with
 * parse_facts and then lets ground_facts drop what the transcript does not show. A missing or
 * wrongly typed field becomes an empty list, no value or a fallback, and only an answer without
 * readable JSON fails as a whole. The prompt, the schema, parse_facts and to_json use the same
 * field names, which must change together.
 */
#include "analysis/extract.h"

#include <algorithm>
#include <unordered_set>

#include "analysis/answer.h"
#include "analysis/grounding.h"
#include "analysis/typed_doc.h"
#include "core/utf8.h"

namespace qedrin::analysis {

namespace {

constexpr std::string_view kFactsInstruction =
    "아래 통화 내용에서 사실만 뽑아 JSON 으로 답하십시오.\n"
    "- 통화에 나오지 않은 것은 절대 쓰지 마십시오. 지어내지 마십시오.\n"
    "- 빈 배열이나 null 은 잘못이 아닙니다. 없으면 비워 두는 것이 맞습니다.\n"
    "- products 와 serials 는 통화에 나온 글자를 그대로 옮기십시오. 고쳐 쓰지 마십시오.\n"
    "- amounts 의 won 은 숫자만 쓰십시오(원·콤마 빼고). 값을 짐작하지 마십시오.\n"
    "- todos 는 통화 뒤에 우리가 해야 할 일입니다. 없으면 빈 배열입니다.\n"
    "- promised 는 약속한 때를 통화에 나온 표현 그대로 씁니다(예: \"내일 오후 3시\"). 없으면 null.\n"
    "- kind 와 mood 는 주어진 값 중에서만 고르십시오.";

// Entries that are not strings or are blank are skipped one by one, so a single bad entry does not
// cost the rest of the list.
std::vector<std::string> text_list(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    std::string_view t = trim(e.get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  }
  return dedup_keep_order(std::move(out));
}

// The result is a table entry or the fallback, never the model's own wording; apart from outer
// spaces the match must be exact.
template <std::size_t N>
std::string table_value(const Json& obj, const char* key, const std::string_view (&table)[N],
                        std::string_view fallback) {
  if (auto s = get_string(obj, key)) {
    std::string_view t = trim(*s);
    for (auto v : table)
      if (v == t) return std::string(v);
  }
  return std::string(fallback);
}

// Blank entries need their own test, because an empty string would be found in any transcript.
std::vector<std::string> keep_grounded(std::vector<std::string> list, const LoweredTranscript& ref) {
  std::erase_if(list, [&](const std::string& e) { return trim(e).empty() || !ref.contains(e); });
  return list;
}

}  // namespace

std::string build_facts_prompt(std::string_view transcript) {
  std::string p = "<start_of_turn>user\n";
  p += kFactsInstruction;
  p += "\n\n통화 내용:\n";
  p += transcript;
  // The prompt ends with the model's turn already open, so that the generated text starts with the
  // answer itself.
  p += "<end_of_turn>\n<start_of_turn>model\n";
  return p;
}

nlohmann::json facts_schema() {
  using nj = nlohmann::json;
  const nj string_type = {{"type", "string"}};
  // The model is asked for at most 8 entries, while the reader takes up to kFactsListCap.
  const nj text_list_schema = {{"items", string_type}, {"maxItems", 8}, {"type", "array"}};
  nj kinds = nj::array(), moods = nj::array();
  for (auto k : kFactsKinds) kinds.push_back(k);
  for (auto m : kFactsMoods) moods.push_back(m);
  nj amount = {{"properties", {{"label", string_type}, {"won", {{"type", "integer"}}}}},
               {"required", nj::array({"label", "won"})},
               {"type", "object"}};
  return {{"properties",
           {{"amounts", {{"items", std::move(amount)}, {"maxItems", 8}, {"type", "array"}}},
            {"kind", {{"enum", std::move(kinds)}, {"type", "string"}}},
            {"mood", {{"enum", std::move(moods)}, {"type", "string"}}},
            {"products", text_list_schema},
            {"promised", {{"type", nj::array({"string", "null"})}}},
            {"serials", text_list_schema},
            {"todos", text_list_schema}}},
          {"required", nj::array({"todos", "amounts", "products", "serials", "kind", "mood"})},
          {"type", "object"}};
}

std::vector<std::string> dedup_keep_order(std::vector<std::string> list) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (auto& e : list) {
    if (out.size() == kFactsListCap) break;  // later entries can only be cut
    // The set keeps its own copy, so the entry can be moved to the output afterwards; of equal
    // entries the first one stays.
    if (seen.insert(e).second) out.push_back(std::move(e));
  }
  return out;
}

std::string format_thousands(std::int64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 gets one before the 2 and
    // one before the 5, giving 1,234,567. The digit test keeps -123 from becoming -,123.
    if (i > 0 && (digits.size() - i) % 3 == 0 && std::isdigit(static_cast<unsigned char>(digits[i - 1]))) out += ',';
    out += digits[i];
  }
  return out;
}

Result<CallFacts> parse_facts(std::string_view text) {
  auto span = braced_span(text);
  if (!span) return std::move(span).take_error();
  auto parsed = parse_lenient(*span, kMaxDocumentDepth);
  if (!parsed) return err(fill_message(kReasonParseFailed, parsed.error()));
  const Json& obj = *parsed;

  CallFacts f;
  f.todos = text_list(obj, "todos");
  if (auto p = get_string(obj, "promised"); p && !trim(*p).empty()) f.promised = std::string(trim(*p));
  if (auto it = obj.find("amounts"); it != obj.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto w = e.find("won");
      // Only JSON integers count: 1500 is read, but "1500" and 1500.0 are skipped.
      if (w == e.end() || !w->is_number_integer()) continue;
      auto won = json_as_int64(*w);
      // Zero and negative sums are dropped, so a stored amount is at least 1.
      if (!won || *won < 1) continue;
      std::string label;
      if (auto l = get_string(e, "label")) label = std::string(trim(*l));
      if (label.empty()) label = std::string(kAmountDefaultLabel);
      f.amounts.push_back({std::move(label), *won});
      // The cap counts accepted sums, not skipped ones. Unlike the text lists, equal sums are not
      // merged.
      if (f.amounts.size() == kFactsListCap) break;
    }
  }
  f.products = text_list(obj, "products");
  f.serials = text_list(obj, "serials");
  f.kind = table_value(obj, "kind", kFactsKinds, kFactsKindFallback);
  f.mood = table_value(obj, "mood", kFactsMoods, kFactsMoodFallback);
  return f;
}

CallFacts ground_facts(CallFacts facts, std::string_view transcript) {
  LoweredTranscript ref(transcript);
  facts.products = keep_grounded(std::move(facts.products), ref);
  facts.serials = keep_grounded(std::move(facts.serials), ref);
  // The sum must appear in digits, plain or grouped: 15000 stays if the transcript has 15000 or
  // 15,000, and goes if it is only written in words.
  std::erase_if(facts.amounts, [&](const Amount& a) {
    return transcript.find(std::to_string(a.won)) == std::string_view::npos &&
           transcript.find(format_thousands(a.won)) == std::string_view::npos;
  });
  return facts;
}

Result<CallFacts> parse_facts_answer(std::string_view answer, std::string_view transcript) {
  auto facts = parse_facts(answer);
  if (!facts) return facts;
  return ground_facts(std::move(*facts), transcript);
}

void to_json(Json& out, const CallFacts& f) {
  Json amounts = Json::array();
  for (const auto& a : f.amounts) amounts.push_back(Json{{"label", a.label}, {"won", a.won}});
  // Stored documents are read back by parse_facts, so these keys must stay the ones it looks up.
  out = Json{{"todos", f.todos},
             {"promised", or_null(f.promised)},
             {"amounts", std::move(amounts)},
             {"products", f.products},
             {"serials", f.serials},
             {"kind", f.kind},
             {"mood", f.mood}};
}

std::string serialize_call_facts(const CallFacts& f) { return to_json_text(Json(f)); }

}  // namespace qedrin::analysis
