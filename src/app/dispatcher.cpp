/*
 * Finds the table row for a page request, runs it in the mode the row names and passes the outcome
 * to the reply function. A synchronous row is answered before dispatch returns, while the other
 * modes move the request and the reply function into a task. Binding comes first in each mode, and
 * its error becomes the reply, so a command body runs only after a successful bind.
 */
#include "app/dispatcher.h"

#include <optional>

#include "app/async_runtime.h"
#include "app/command_groups.h"
#include "app/guarded.h"

namespace qedrin::app {
namespace {

// The one place where the outcome of a row becomes its reply; nothing a body
// throws gets past it. Text that is not UTF-8 is answered as it is: the page
// writer puts U+FFFD in its place.
CommandReply bind_and_run(const CommandRow& row, const CommandRequest& req) {
  return guarded_reply([&]() -> CommandReply {
    auto bound = row.bind(req);
    if (!bound.ok()) return ReplyError{bound.error()};
    return bound.value()();
  });
}

// Binds on the calling task and sends only the bound command to the blocking pool. `command` stays
// empty when binding refuses or throws, which is what decides between answering at once and going
// on; the ReplyOk is a placeholder that is dropped.
void run_async_blocking(const CommandRow& row, const CommandRequest& req, ReplyFn reply) {
  std::optional<BoundCommand> command;
  CommandReply refused = guarded_reply([&]() -> CommandReply {
    auto bound = row.bind(req);
    if (!bound.ok()) return ReplyError{bound.error()};
    command = std::move(bound).value();
    return ReplyOk{};
  });
  if (!command) return reply(std::move(refused));
  async_runtime().spawn_blocking(
      [run = std::move(*command), answer = std::move(reply)] { answer(guarded_reply(run)); });
}

}  // namespace

bool CommandTable::dispatch(CommandRequest req, ReplyFn reply) const {
  auto row = find_shared(req.name);
  if (!row) return false;
  switch (row->mode) {
    case CommandMode::sync:
      reply(bind_and_run(*row, req));
      break;
    case CommandMode::async:
      async_runtime().spawn([row, req = std::move(req), reply = std::move(reply)] { reply(bind_and_run(*row, req)); });
      break;
    case CommandMode::async_blocking:
      async_runtime().spawn([row, req = std::move(req), reply = std::move(reply)]() mutable {
        run_async_blocking(*row, req, std::move(reply));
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
  // A function-local static is initialised once even when several threads make the first call
  // together.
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
