#pragma once
// The phone link's small subset of HTTP/1.1: the request head, single query
// parameters, percent-decoding and the form body of POST /missed. Pure text
// functions; the server reads the bytes and hands the text over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::phonelink {

struct HttpRequest {
  std::string method;  // upper-cased
  std::string path;    // the target before its first '?', not decoded
  std::string k;       // decoded query parameter `k` (first occurrence)
  std::string name;    // decoded query parameter `name` (first occurrence)
  std::uint64_t content_length = 0;
};

struct MissedForm {
  std::string caller;
  std::string receiver;
  std::string time;
  std::string msg;
};

// Nothing when the head holds no request line of at least three words.
std::optional<HttpRequest> parse_request_head(std::string_view head);
// The decoded value of the first query piece named exactly `key`; empty when
// there is none.
std::string query_param(std::string_view head, std::string_view key);
// %XX escapes and '+' decoded; the bytes read back as UTF-8 with U+FFFD.
std::string percent_decode(std::string_view piece);
MissedForm parse_missed_form(std::string_view body);

}  // namespace qedrin::phonelink
