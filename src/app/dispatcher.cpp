#include "app/dispatcher.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "app/async_runtime.h"
#include "app/command_groups.h"
#include "core/utf8.h"

namespace qedrin::app {
namespace {

bool writable(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return is_valid_utf8(v.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const auto& e : v)
        if (!writable(e)) return false;
      return true;
    case Json::value_t::object:
      for (const auto& [k, e] : v.items())
        if (!is_valid_utf8(k) || !writable(e)) return false;
      return true;
    default:
      return true;
  }
}

// A value the JSON writer refuses (text that is not UTF-8, as file names and
// old rows can hold) is answered with the writer's own error text.
std::optional<std::string> json_write_error(const Json& v) {
  if (writable(v)) return std::nullopt;
  try {
    (void)v.dump();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void answer(const ReplyFn& reply, CommandReply r) {
  if (auto* ok = std::get_if<ReplyOk>(&r)) {
    if (auto e = json_write_error(ok->value)) r = ReplyError{std::move(*e)};
  }
  reply(std::move(r));
}

std::string thrown_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("내부 오류: ") + ex.what();
  } catch (...) {
  }
  return "내부 오류";
}

// The one place where the outcome of a row becomes its reply; nothing a body
// throws gets past it.
CommandReply bind_and_run(const CommandRow& row, const CommandRequest& req) {
  try {
    auto bound = row.bind(req);
    if (!bound.ok()) return ReplyError{bound.error()};
    return bound.value()();
  } catch (...) {
    return ReplyError{thrown_text(std::current_exception())};
  }
}

CommandReply run_bound(const BoundCommand& command) {
  try {
    return command();
  } catch (...) {
    return ReplyError{thrown_text(std::current_exception())};
  }
}

void run_async_blocking(const CommandRow& row, CommandRequest req, ReplyFn reply) {
  Result<BoundCommand> bound = err("");
  try {
    bound = row.bind(req);
  } catch (...) {
    answer(reply, ReplyError{thrown_text(std::current_exception())});
    return;
  }
  if (!bound.ok()) {
    answer(reply, ReplyError{bound.error()});
    return;
  }
  async_runtime().spawn_blocking(
      [command = std::move(bound).value(), reply = std::move(reply)] { answer(reply, run_bound(command)); });
}

}  // namespace

bool CommandTable::dispatch(CommandRequest req, ReplyFn reply) const {
  auto row = find_shared(req.name);
  if (!row) return false;
  switch (row->mode) {
    case CommandMode::sync:
      answer(reply, bind_and_run(*row, req));
      break;
    case CommandMode::async:
      async_runtime().spawn(
          [row, req = std::move(req), reply = std::move(reply)] { answer(reply, bind_and_run(*row, req)); });
      break;
    case CommandMode::async_blocking:
      async_runtime().spawn([row, req = std::move(req), reply = std::move(reply)]() mutable {
        run_async_blocking(*row, std::move(req), std::move(reply));
      });
      break;
  }
  return true;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name);
  text.append(" not found");
  return text;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  return table;
}

bool dispatch_command(CommandRequest req, ReplyFn reply) {
  return command_table().dispatch(std::move(req), std::move(reply));
}

}  // namespace qedrin::app
