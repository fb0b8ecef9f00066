#include "shell/page_message.h"

#include <cstdint>

namespace qedrin::shell {

namespace {

constexpr const char* kRefused = "잘못된 요청입니다: ";

// Finds a top-level "id" of a message that did not read as a whole, without
// building anything (the library's event parser keeps its own stack, not ours).
class IdFinder {
 public:
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) { return scalar(Json(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    at_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json id;

 private:
  bool scalar(Json v) {
    if (at_id_ && (v.is_number_integer() || v.is_string())) id = std::move(v);
    at_id_ = false;
    return true;
  }
  bool open() {
    at_id_ = false;
    // Past the limit the id can no longer follow at the top level of a
    // valid message worth answering; stop reading.
    return ++depth_ <= kMaxMessageDepth + 1;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool at_id_ = false;
};

Json id_of_unreadable(std::string_view text) {
  IdFinder finder;
  try {
    Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
  }
  return finder.id;
}

}  // namespace

std::variant<PageMessage, PageMessageError> parse_page_message(std::string_view text) {
  auto parsed = parse_lenient(text, kMaxMessageDepth);
  if (!parsed)
    return PageMessageError{id_of_unreadable(text),
                            std::string(kRefused) + "JSON을 읽을 수 없습니다 (" + parsed.error() + ")"};
  Json& msg = *parsed;
  if (!msg.is_object()) return PageMessageError{Json(), std::string(kRefused) + "JSON 객체가 아닙니다"};
  Json id = msg.contains("id") ? std::move(msg["id"]) : Json();
  // An id the page could not have sent is not echoed back.
  if (!id.is_number_integer() && !id.is_string())
    return PageMessageError{Json(), std::string(kRefused) + "id가 없습니다"};
  if (!msg.contains("cmd") || !msg["cmd"].is_string())
    return PageMessageError{std::move(id), std::string(kRefused) + "cmd가 없습니다"};
  PageMessage out;
  out.id = std::move(id);
  out.cmd = msg["cmd"].get<std::string>();
  if (msg.contains("args") && !msg["args"].is_null()) out.args = std::move(msg["args"]);
  out.bytes_follow = msg.contains("bytes") && msg["bytes"] == true;
  if (msg.contains("take") && !msg["take"].is_null()) {
    const Json& take = msg["take"];
    if (!take.is_number_unsigned() && !(take.is_number_integer() && take.get<std::int64_t>() >= 0))
      return PageMessageError{std::move(out.id), std::string(kRefused) + "take는 0 이상의 정수여야 합니다"};
    out.take = take.get<std::size_t>();
  }
  return out;
}

}  // namespace qedrin::shell
