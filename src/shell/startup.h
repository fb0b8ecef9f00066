#pragma once
// Start-up and exit of the program in our layer, in named phases: the
// runtime folder's lock, the application context, the native window, the
// server, the first page and the setup hook, the run, the exit hook.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/command_line.h"
#include "shell/local_files.h"
#include "shell/server.h"
#include "shell/window_manager.h"

namespace qedrin::shell {

inline constexpr int kStartupFailureCode = 101;

struct ShellHooks {
  // Runs once the runtime folder is this program's (not in a second start
  // that hands over), before the window and the server; returns at once.
  std::function<void()> on_start;
  // Runs once the main window exists; starts the scheduler thread and returns.
  std::function<void()> on_setup;
  // Runs when the application exits; stops the resident engine servers.
  std::function<void()> on_exit;
};

struct ShellSetup {
  Dispatcher dispatch;
  FileScope file_scope;
  ShellHooks hooks;
};

// The process entry: returns the exit code (101 for start-up failures), or
// starts the program anew when the page asked for a restart.
int run_shell(int argc, char** argv, ShellSetup setup);

}  // namespace qedrin::shell
