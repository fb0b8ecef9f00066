#include "runtime/diarize_script.h"
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/durable.h"

namespace qedrin::runtime {

namespace fs = std::filesystem;

fs::path python_env_dir(const fs::path& runtime) { return runtime / "bin" / "python"; }

fs::path python_executable(const fs::path& runtime) { return python_env_dir(runtime) / "python"; }

fs::path diarize_script_path(const fs::path& runtime) { return runtime / "scripts" / "diarize.py"; }

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

}  // namespace

Status replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  // Written beside the target and renamed over it, so a reader (or a second
  // writer) never sees half a file, and a link at `path` is replaced rather
  // than written through.
  fs::path temp = path;
  static std::atomic<unsigned> counter{0};
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return err(os_error(errno));
  // On disk before the rename: the script and the ready marker count as
  // installed once they carry their name.
  bool written = platform::write_all(fd, bytes) && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fdatasync(fd) == 0;
  int write_errno = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    return err(os_error(write_errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int rename_errno = errno;
    ::unlink(temp.c_str());
    return err(os_error(rename_errno));
  }
  fs::path folder = path.parent_path();
  if (std::error_code ec = platform::flush_folder(folder.empty() ? fs::path(".") : folder)) return err(ec.message());
  return ok_status();
}

Status write_diarize_script(const fs::path& runtime) {
  const fs::path target = diarize_script_path(runtime);
  std::error_code ec = platform::create_private_folder(target.parent_path());
  if (ec && !fs::is_directory(target.parent_path())) return err(ec.message());
  return replace_file(target, diarize_script_text());
}

}  // namespace qedrin::runtime
