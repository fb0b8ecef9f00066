/*
 * Reads the free space of a volume through statvfs and picks, from the environment, the folder
 * whose volume is measured.
 */
#include "platform/disk.h"

#include <sys/statvfs.h>

#include <cstdlib>

#include "core/utf8.h"

namespace qedrin::platform {

uint64_t free_disk_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

std::filesystem::path user_data_folder() {
  auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    // An empty or non-UTF-8 value counts as unset, so the next variable is tried.
    return v && *v && is_valid_utf8(v) ? v : nullptr;
  };
  if (const char* v = env("LOCALAPPDATA")) return v;
  if (const char* v = env("XDG_DATA_HOME")) return v;
  if (const char* v = env("HOME")) return std::filesystem::path(v) / ".local" / "share";
  return "/";
}

}  // namespace qedrin::platform
