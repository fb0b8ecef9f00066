#pragma once
// What a phone link route answers, before it is written to the connection.
#include <cstdint>
#include <string>
#include <string_view>

namespace qedrin::phonelink {

struct RouteReply {
  std::uint16_t status = 200;
  bool json = false;  // application/json (always 200) or text/plain
  std::string body;
};

inline RouteReply json_reply(std::string body) { return RouteReply{200, true, std::move(body)}; }
inline RouteReply text_reply(std::uint16_t status, std::string text) {
  return RouteReply{status, false, std::move(text)};
}

// The JSON string literal of the text: '"', '\\' and control characters
// escaped, everything else raw. Text that is not UTF-8 gives "\"\"".
std::string json_quote(std::string_view text);

// The whole HTTP/1.1 reply: status line, Content-Type, Content-Length,
// Connection: close, an empty line, the body.
std::string format_reply(const RouteReply& reply);

}  // namespace qedrin::phonelink
