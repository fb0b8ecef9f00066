#pragma once
// Reading one text message of the page socket: {id, cmd, args[, bytes][, take]}.
// Depth-limited, so a deeply nested message is an error reply, not a crash.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace qedrin::shell {

// Deeper than any command's arguments need (records and lists of records).
inline constexpr std::size_t kMaxMessageDepth = 64;

struct PageMessage {
  Json id;  // integer or string
  std::string cmd;
  Json args = Json::object();
  bool bytes_follow = false;  // the next binary frame is the raw body
  // The page uses only the first `take` items of an array answer.
  std::optional<std::size_t> take;
};

// `id` is the message's id when it could be read (so the page can match the
// error), else null.
struct PageMessageError {
  Json id;
  std::string text;
};

std::variant<PageMessage, PageMessageError> parse_page_message(std::string_view text);

}  // namespace qedrin::shell
