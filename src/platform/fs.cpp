/*
 * File operations built directly on system calls, with failures reported as error codes or error
 * text. Moves and copies let the kernel decide whether the target name is free, by a no-replace
 * rename, a hard link or an exclusive create, so nothing can slip in between check and act. Reads
 * and writes retry when a signal interrupts them and carry on after short transfers. Whole-file
 * reads also cope with a file that changes size meanwhile.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace qedrin::platform {
namespace {

namespace fs = std::filesystem;

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// Owns one descriptor and closes it at scope end; a negative value means the open failed and
// nothing is closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes early so that the caller sees close()'s result, which can carry a delayed write error.
  // The descriptor is forgotten even on failure, so the destructor does not close a number that
  // may be in use again.
  int release_close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A write of zero bytes sets no errno, yet callers read it to learn the reason.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

std::error_code copy_fd(int in, int out) {
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    if (n == 0) return {};
    if (!write_all(out, std::string_view(buf, static_cast<size_t>(n)))) return errno_code(errno);
  }
}

// Writes `from` into a new file at `to`, created exclusively.
std::error_code copy_into_new(int in, const fs::path& to, mode_t mode) {
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  // Returns without unlinking: a file already at this name is not ours to remove.
  if (out.get() < 0) return errno_code(errno);
  std::error_code ec = copy_fd(in, out.get());
  if (!ec && out.release_close() != 0) ec = errno_code(errno);
  // From here on the file is one this call created, so a partial copy is removed.
  if (ec) ::unlink(to.c_str());
  return ec;
}

// Stays in the target's folder, because a hard link cannot cross file systems. The pid separates
// processes and the counter separates calls within one: "x.wav" in process 71 first gives
// "x.wav.part-71-0".
fs::path temp_beside(const fs::path& to) {
  static std::atomic<unsigned> counter{0};
  fs::path t = to;
  t += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return t;
}

}  // namespace

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  // Just these errors mean the flag or the call is unsupported; others, such as EEXIST, are final
  // answers.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return errno_code(e);
  // The file system does not know the flag: a hard link refuses an existing
  // target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_code(errno);
  // For a moment the file has both names. If the old one cannot be removed, the new one is taken
  // back, so a failed move leaves the file where it was.
  if (::unlink(from.c_str()) != 0) {
    int u = errno;
    ::unlink(to.c_str());
    return errno_code(u);
  }
  return {};
}

std::error_code copy_no_replace(const fs::path& from, const fs::path& to) {
  // A link is never copied as the file it points at.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return errno_code(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno_code(errno);
  // Devices, pipes and sockets get this same error code, not folders alone.
  if (!S_ISREG(st.st_mode)) return errno_code(EISDIR);
  const mode_t mode = 0600;

  // An early exit that spares copying a large file in vain; the link below makes the binding
  // check.
  if (::access(to.c_str(), F_OK) == 0) return errno_code(EEXIST);
  const fs::path temp = temp_beside(to);
  if (std::error_code ec = copy_into_new(in.get(), temp, mode)) return ec;
  if (::link(temp.c_str(), to.c_str()) == 0) {
    ::unlink(temp.c_str());
    return {};
  }
  int e = errno;
  ::unlink(temp.c_str());
  if (e == EEXIST) return errno_code(e);
  // Errors that can mean links are unavailable here lead to the direct copy; a full disk or a
  // missing folder is returned as it is.
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK) return errno_code(e);
  // No links on this file system: create the target exclusively instead.
  if (::lseek(in.get(), 0, SEEK_SET) < 0) return errno_code(errno);
  return copy_into_new(in.get(), to, mode);
}

std::optional<bool> same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return std::nullopt;
  // Inode numbers are unique only within one device, so both must match. Two hard links to one
  // file count as the same.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  // Comparing is not using: leave the access times alone where we may.
  auto open_quietly = [](const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    // Linux refuses O_NOATIME with EPERM on files of another owner, so the open is retried without
    // it.
    if (fd < 0 && errno == EPERM) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    return Fd(fd);
  };
  Fd fa = open_quietly(a);
  if (fa.get() < 0) return false;
  Fd fb = open_quietly(b);
  if (fb.get() < 0) return false;
  // Sizes first: most files that want one name differ in length. A file that
  // changes after this still shows in the reads below.
  struct stat pa {
  }, pb{};
  if (::fstat(fa.get(), &pa) != 0 || ::fstat(fb.get(), &pb) != 0 || pa.st_size != pb.st_size) return false;
  // Reads up to n bytes unless the file ends first; -1 on an error.
  auto fill = [](int fd, char* buf, std::size_t n) -> ssize_t {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, buf + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
  };
  static constexpr std::size_t kChunk = 1 << 15;
  // Not zero-filled: a scan compares thousands of small files.
  std::unique_ptr<char[]> buffers(new char[2 * kChunk]);
  char* const ba = buffers.get();
  char* const bb = ba + kChunk;
  while (true) {
    // Both buffers are filled as far as their files allow, so differing counts mean differing
    // lengths and not merely a short read.
    ssize_t na = fill(fa.get(), ba, kChunk), nb = fill(fb.get(), bb, kChunk);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (std::char_traits<char>::compare(ba, bb, static_cast<std::size_t>(na)) != 0) return false;
    // A partly filled chunk is the end of both files. At an exact multiple of 32768 bytes, one
    // more round reads 0 from each and ends here.
    if (static_cast<std::size_t>(na) < kChunk) return true;
  }
}

namespace {

// Reads straight into the container sized from fstat, so the bytes are held
// once; what a growing file adds past that size is appended in pieces.
template <typename Bytes>
Result<Bytes> read_whole_file(const fs::path& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return err(errno_code(errno).message());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(errno_code(errno).message());
  if (S_ISDIR(st.st_mode)) return err(errno_code(EISDIR).message());
  Bytes out;
  // A reported size of 0, as /proc files have, leaves this empty and the loop further down gathers
  // the content.
  out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t have = 0;
  while (have < out.size()) {
    ssize_t n = ::read(in.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_code(errno).message());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // The file ended before its reported size, so the unread zero-filled tail is cut off.
  if (have < out.size()) {
    out.resize(have);
    return out;
  }
  char buf[1 << 16];
  // Also runs for a file of unchanged size, where the first read returns 0 and confirms the end.
  while (true) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_code(errno).message());
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) { return read_whole_file<std::string>(path); }

Result<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
  return read_whole_file<std::vector<std::uint8_t>>(path);
}

Result<fs::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return err(std::string(kNulInPath));
  return fs::path(std::string(text));
}

std::error_code create_private_folder(const fs::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  // Parents are made first; the second test stops the recursion at the root, which is its own
  // parent.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto pe = create_private_folder(folder.parent_path())) return pe;
  }
  // EEXIST is accepted because another process may create the folder after the check above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_code(errno);
  return {};
}

std::error_code keep_private(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : errno_code(errno);
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  // Keeps the owner's and the special bits and clears the rest: 0644 becomes 0600, 0755 becomes
  // 0700.
  if (::chmod(file.c_str(), st.st_mode & 07700) != 0) return errno_code(errno);
  return {};
}

}  // namespace qedrin::platform
