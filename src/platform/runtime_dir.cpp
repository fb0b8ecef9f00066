/*
 * Works out where the runtime folder lies from the environment, and checks relative paths meant
 * for use inside it. The folder lookup falls through from the override to the user's data folder
 * to the temporary folder, and a value that is not valid UTF-8 counts as unset. Path checking
 * works on the text alone and does not touch the disk.
 */
#include "platform/runtime_dir.h"

#include <cstdlib>
#include <system_error>

#include "core/utf8.h"

namespace qedrin::platform {
namespace {

namespace fs = std::filesystem;

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The per-user data folder that stands where Windows has LOCALAPPDATA. As the
// XDG rules say, an empty or relative XDG_DATA_HOME is ignored.
std::optional<fs::path> user_data_dir() {
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = env_text("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

fs::path resolve_runtime_dir() {
  if (auto over = env_text("VEY_CC_RUNTIME_DIR"); over && !trim(*over).empty()) return fs::path(*over);
  // value_or evaluates its argument even when a data folder was found, so temp_dir runs here too
  // and reports failure by a fallback.
  const fs::path base = user_data_dir().value_or(temp_dir());
  return base / "Vey" / "callcenter" / "runtime";
}

std::string runtime_dir_text() { return decode_utf8_lossy(resolve_runtime_dir().string()); }

std::optional<std::string> runtime_relative_path(std::string_view rel) {
  std::string path(rel);
  // Done before the checks, so that "..\x" meets the same test as "../x".
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() == '/' || path.find(':') != std::string::npos ||
      path.find('\0') != std::string::npos)
    return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    // Whole parts are compared: "a/../b" is refused, "a/..b" passes.
    if (rest.substr(0, slash) == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

}  // namespace qedrin::platform
