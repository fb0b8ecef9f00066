/*
 * Turns a route's answer into the bytes of an HTTP reply, and quotes single strings for JSON
 * written by hand.
 */
#include "phonelink/reply.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/utf8.h"

namespace qedrin::phonelink {

std::string json_quote(std::string_view text) {
  if (!is_valid_utf8(text)) return "\"\"";
  return to_json_text(Json(std::string(text)));
}

namespace {
std::string_view reason_of(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    default:
      // Codes without a case, such as 500, still get a valid status line with this generic phrase.
      return "Error";
  }
}
}  // namespace

std::string format_reply(const RouteReply& reply) {
  // The json flag overrides whatever status the reply carries, so an error has to be sent as plain
  // text.
  std::uint16_t status = reply.json ? 200 : reply.status;
  std::string_view type = reply.json ? "application/json; charset=utf-8" : "text/plain; charset=utf-8";
  // Content-Length needs bytes, not characters; size() gives bytes.
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                                status, reason_of(status), type, reply.body.size());
  out += reply.body;
  return out;
}

}  // namespace qedrin::phonelink
