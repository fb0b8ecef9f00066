#pragma once
// Start-up and exit of the program in our layer: options, the application
// context, the server, the main window, the setup and exit hooks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/local_files.h"
#include "shell/server.h"
#include "shell/window_manager.h"

namespace qedrin::shell {

inline constexpr int kStartupFailureCode = 101;

struct ShellHooks {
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

enum class ShellAction { run, help, version };

struct ShellOptions {
  ShellAction action = ShellAction::run;
  WindowMode mode = WindowMode::headless;
  bool mode_given = false;  // chosen on the command line, so no fallback
  std::uint16_t port = kDefaultPort;
};

// Flags `--window`, `--browser`, `--headless`, `--port N` (also env
// QEDRIN_PORT), `--help`, `--version`. Without a mode flag: native windows
// when a desktop session exists and `native_built`, else the browser when a
// desktop session exists, else headless.
Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const char* env_port,
                                         bool desktop_session, bool native_built);
bool has_desktop_session();
// What `--help` prints.
std::string help_text();

// The process entry: returns the exit code (101 for start-up failures), or
// starts the program anew when the page asked for a restart.
int run_shell(int argc, char** argv, ShellSetup setup);

}  // namespace qedrin::shell
