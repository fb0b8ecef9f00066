/*
 * Turns a free-form question into search conditions with the help of a language model, and shapes
 * the reply. The prompt and schema offer the model the same fixed words that the reader later
 * checks. parse_search_spec cuts the braced part out of the answer, parses it, and then judges
 * every condition by itself, so a bad value costs that condition and not the whole answer.
 * has_condition then tells whether anything is left to search by, and the two ask_result builders
 * cover both outcomes.
 */
#include "analysis/query.h"

#include <limits>

#include "analysis/answer.h"
#include "analysis/typed_doc.h"
#include "core/phone.h"
#include "core/utf8.h"

namespace qedrin::analysis {

namespace {

// The prompt carries no current date, so the period is asked for as a fixed word and not as dates.
// The number rule matters because parse_search_spec takes min_won only as a JSON integer: a quoted
// amount is ignored.
constexpr std::string_view kSearchInstruction =
    "아래 질문을 통화 찾기 조건으로 바꿔 JSON 으로 답하십시오.\n"
    "- 질문에 없는 조건은 만들지 마십시오. 지어내지 마십시오.\n"
    "- 모르면 비워 두십시오. 빈 배열이나 null 은 잘못이 아닙니다.\n"
    "- keywords 는 자막에서 찾을 낱말입니다. 질문에 나온 말을 그대로 쓰십시오.\n"
    "- products 는 제품 이름만 넣으십시오(예: RTX 5070).\n"
    "- period 는 정해진 낱말 중에서만 고르십시오. 오늘 날짜를 직접 계산하지 마십시오.\n"
    "- min_won 은 숫자만 쓰십시오. \"오십만원\" 은 500000 입니다.\n"
    "- has_todos 는 \"할 일이 남은\"·\"아직 처리 안 한\" 을 물을 때만 true 입니다.";

// Compares exact bytes without trimming, so " 견적" with a leading space finds nothing. The match is
// returned as an owned string.
template <std::size_t N>
std::optional<std::string> in_table(std::string_view text, const std::string_view (&table)[N]) {
  for (auto v : table)
    if (v == text) return std::string(v);
  return std::nullopt;
}

}  // namespace

// The prompt ends with an opened model turn, so the text generated next is the answer itself.
std::string build_search_prompt(std::string_view question) {
  std::string p = "<start_of_turn>user\n";
  p += kSearchInstruction;
  p += "\n\n질문:\n";
  p += trim(question);
  p += "<end_of_turn>\n<start_of_turn>model\n";
  return p;
}

// There is no "required" list: the model may leave out any key, and parse_search_spec then keeps
// that field's default. The enums come from the tables the validators use, but the descriptions of
// kind and mood spell the words out by hand and have to be kept in step.
nlohmann::json search_spec_schema() {
  using nj = nlohmann::json;
  const nj string_type = {{"type", "string"}};
  // JSON Schema applies "enum" and "type" together, so a nullable field needs null in its enum as
  // well as in its type.
  auto with_null = [](auto begin, auto end) {
    nj list = nj::array();
    for (auto it = begin; it != end; ++it) list.push_back(*it);
    list.push_back(nullptr);
    return list;
  };
  // The period gets no null, because "전체" already stands for no limit.
  nj periods = nj::array();
  for (auto p : kSearchPeriods) periods.push_back(p);
  const nj string_or_null = nj::array({"string", "null"});
  return {{"properties",
           {{"has_todos", {{"description", "할 일이 남은 통화만"}, {"type", "boolean"}}},
            {"keywords", {{"description", "자막에서 찾을 낱말"}, {"items", string_type}, {"type", "array"}}},
            {"kind",
             {{"description", "재고문의|견적|AS접수|배송|불만"},
              {"enum", with_null(std::begin(kSearchKinds), std::end(kSearchKinds))},
              {"type", string_or_null}}},
            {"min_won", {{"description", "이 금액 이상이 나온 통화"}, {"type", nj::array({"integer", "null"})}}},
            {"mood",
             {{"description", "좋음|보통|나쁨"},
              {"enum", with_null(std::begin(kSearchMoods), std::end(kSearchMoods))},
              {"type", string_or_null}}},
            {"period", {{"description", "기간"}, {"enum", std::move(periods)}, {"type", "string"}}},
            {"phone", {{"description", "전화번호 일부"}, {"type", string_or_null}}},
            {"products", {{"description", "제품 이름"}, {"items", string_type}, {"type", "array"}}}}},
          {"type", "object"}};
}

// Anything but an array gives an empty list, and unusable elements are skipped without failing.
// For example, [" RTX 5070 ", "RTX 5070", 7, ""] becomes ["RTX 5070"].
std::vector<std::string> clean_word_list(const Json& elements) {
  std::vector<std::string> out;
  if (!elements.is_array()) return out;
  for (const auto& e : elements) {
    // The cap counts kept words, so rejected and repeated elements do not use up a place.
    if (out.size() == kSearchWordCap) break;
    if (!e.is_string()) continue;
    std::string word(trim(e.get_ref<const std::string&>()));
    // A NUL would end the LIKE pattern it goes into, matching every call.
    if (word.empty() || word.find('\0') != std::string::npos) continue;
    bool repeated = false;
    for (const auto& w : out) repeated = repeated || w == word;
    if (!repeated) out.push_back(std::move(word));
  }
  return out;
}

std::optional<std::string> valid_search_kind(std::string_view text) { return in_table(text, kSearchKinds); }
std::optional<std::string> valid_search_mood(std::string_view text) { return in_table(text, kSearchMoods); }

std::string valid_search_period(std::string_view text) {
  return in_table(text, kSearchPeriods).value_or(std::string(kSearchPeriodFallback));
}

// has_condition only asks whether a phone is set, so an empty digit string must become nullopt or
// it would count as a condition.
std::optional<std::string> digits_only_phone(std::string_view text) {
  std::string digits = digits_only(text);
  if (digits.empty()) return std::nullopt;
  return digits;
}

// The only failures come from finding and parsing the braced text. After that, missing keys and
// values of the wrong type leave the defaults in place.
Result<SearchSpec> parse_search_spec(std::string_view answer) {
  auto span = braced_span(answer);
  if (!span) return std::move(span).take_error();
  auto parsed = parse_lenient(*span, kMaxDocumentDepth);
  // The reader's own message is not passed on here.
  if (!parsed) return err(std::string(kReasonNotJson));
  const Json& obj = *parsed;

  SearchSpec spec;
  if (auto it = obj.find("keywords"); it != obj.end()) spec.keywords = clean_word_list(*it);
  if (auto it = obj.find("products"); it != obj.end()) spec.products = clean_word_list(*it);
  if (auto s = get_string(obj, "kind")) spec.kind = valid_search_kind(*s);
  if (auto s = get_string(obj, "mood")) spec.mood = valid_search_mood(*s);
  if (auto s = get_string(obj, "period")) spec.period = valid_search_period(*s);
  spec.has_todos = get_bool(obj, "has_todos").value_or(false);
  // A value such as 500000.0 or "500000" is not an integer and is dropped. So are zero and
  // negative amounts, since any set min_won counts as a condition.
  if (auto it = obj.find("min_won"); it != obj.end() && it->is_number_integer())
    if (auto won = json_as_int64(*it); won && *won >= 1) spec.min_won = *won;
  if (auto s = get_string(obj, "phone")) spec.phone = digits_only_phone(*s);
  return spec;
}

bool has_condition(const SearchSpec& s) {
  return !s.keywords.empty() || !s.products.empty() || s.kind || s.mood || s.min_won || s.phone || s.has_todos;
}

// `empty` stays false here, which keeps this reply distinct from a search that ran and found
// nothing (not_understood false, empty true).
AskResult ask_result_not_understood(SearchSpec spec) {
  AskResult r;
  r.spec = std::move(spec);
  r.not_understood = true;
  return r;
}

AskResult ask_result_found(SearchSpec spec, Json calls) {
  AskResult r;
  r.spec = std::move(spec);
  r.calls = calls.is_array() ? std::move(calls) : Json::array();
  // Taken from r.calls, because `calls` may have been moved from by now.
  r.empty = r.calls.empty();
  return r;
}

Json search_spec_json(const SearchSpec& s) {
  return Json{{"keywords", s.keywords},        {"products", s.products},   {"kind", or_null(s.kind)},
              {"mood", or_null(s.mood)},       {"period", s.period},       {"has_todos", s.has_todos},
              {"min_won", or_null(s.min_won)}, {"phone", or_null(s.phone)}};
}

std::string serialize_search_spec(const SearchSpec& s) { return to_json_text(search_spec_json(s)); }

void to_json(Json& out, const AskResult& r) {
  out = Json{
      {"spec", search_spec_json(r.spec)}, {"calls", r.calls}, {"not_understood", r.not_understood}, {"empty", r.empty}};
}

std::string serialize_ask_result(const AskResult& r) { return to_json_text(Json(r)); }

}  // namespace qedrin::analysis
