#pragma once
// The one handler of page commands.
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/command_table.h"

namespace qedrin::app {

// Handles one page request: true when the name is a command (the request is
// then answered, or handed to a task that answers it, exactly once); false,
// touching nothing and running no command code, for any other name. The
// shell then answers command_not_found_text(name).
bool dispatch_command(CommandRequest req, ReplyFn reply);

// "Command NAME not found"
std::string command_not_found_text(std::string_view name);

// The process-wide table, built on first use by register_all_commands.
const CommandTable& command_table();

}  // namespace qedrin::app
