/*
 * Forces a file's data onto disk first and then the folder entries that lead to it, innermost
 * folder first, stopping at the first error. One helper opens, syncs and closes each path. A
 * caller about to create folders must ask for the existing ancestor before creating them, since
 * afterwards the search would stop at a new folder.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qedrin::platform {
namespace {

namespace fs = std::filesystem;

std::error_code sync_path(const fs::path& path, int flags, bool data_only) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  int rc;
  do {
    rc = data_only ? ::fdatasync(fd) : ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Taken before close(), which may overwrite errno.
  std::error_code ec = rc == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  ::close(fd);
  return ec;
}

fs::path normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // Without this, "a/b/" would end in an empty element and never equal the folder "a/b" in the
  // climb.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();  // "a/b/" → "a/b"
  return n;
}

// Compares whole elements, so "/a/bc" is not within "/a/b"; a path is within itself.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

}  // namespace

std::error_code make_durable(const fs::path& file, const fs::path& top) {
  if (std::error_code ec = sync_path(file, O_RDONLY, true)) return ec;
  fs::path folder = normal(file).parent_path();
  if (folder.empty()) folder = ".";
  const fs::path limit = normal(top);
  // The test is on text alone: a relative file under an absolute top does not climb.
  const bool climb = !top.empty() && is_within(folder, limit);
  for (;;) {
    if (std::error_code ec = flush_folder(folder)) return ec;
    if (!climb || folder == limit || !folder.has_relative_path()) return {};
    folder = folder.parent_path();
  }
}

std::error_code flush_folder(const fs::path& dir) { return sync_path(dir, O_RDONLY | O_DIRECTORY, false); }

fs::path existing_ancestor(const fs::path& dir) {
  fs::path p = dir;
  std::error_code ec;
  while (!p.empty() && !fs::is_directory(p, ec)) {
    fs::path up = p.parent_path();
    // The root is its own parent, so the walk would otherwise never end there.
    if (up == p) break;
    p = up;
  }
  return p;
}

}  // namespace qedrin::platform
