#pragma once
// The program's command line: its options, the environment they may come
// from, and what --help prints.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/server.h"
#include "shell/window_manager.h"

namespace qedrin::shell {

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
// "0" to "65535", else the Korean message naming the text.
Result<std::uint16_t> parse_port(std::string_view text);

}  // namespace qedrin::shell
