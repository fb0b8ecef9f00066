#pragma once
// What the shell hands the dispatcher, and how the dispatcher answers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qedrin::app {

class WindowHost;

// One page request. `args` is the arguments object; `bytes` is set instead when
// the page sent a raw byte body.
struct CommandRequest {
  std::string name;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  std::optional<std::vector<std::uint8_t>> bytes;
  // The page uses only the first `take` items of an array answer; a row that
  // can read less for it says so with arg_take(), the others answer whole.
  std::optional<std::size_t> take;
  std::string window_label;             // origin window: "main" or "consult-…"
  std::shared_ptr<WindowHost> windows;  // the application handle
};

// The one answer of a request: a JSON value (as a document, or already
// written as JSON text), raw bytes, or an error text.
struct ReplyOk {
  nlohmann::ordered_json value;
};
struct ReplyText {
  std::string json;
};
struct ReplyBytes {
  std::vector<std::uint8_t> bytes;
};
struct ReplyError {
  std::string message;
};
using CommandReply = std::variant<ReplyOk, ReplyText, ReplyBytes, ReplyError>;
using ReplyFn = std::function<void(CommandReply)>;

}  // namespace qedrin::app
