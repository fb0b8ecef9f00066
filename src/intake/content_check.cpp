#include "intake/content_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace qedrin::intake::filing {
namespace {

// Recordings that differ almost always differ here; large enough that a
// whole small recording is one read.
constexpr std::size_t kHeadBytes = 64 * 1024;

}  // namespace

FingerprintReader::FingerprintReader() : buffer_(new char[kHeadBytes]) {}

std::optional<Fingerprint> ContentCheck::of(const std::string& path) {
  if (auto k = known_.find(path); k != known_.end()) return k->second;
  auto read = reader_.read(path);
  if (read) known_.insert_or_assign(path, *read);
  return read;
}

std::optional<Fingerprint> FingerprintReader::read(const std::string& path) {
  // Comparing is not using: leave the access time alone where we may. Never
  // wait on a pipe or device that holds a wanted name.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Fingerprint> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::size_t want =
        st.st_size < static_cast<off_t>(kHeadBytes) ? static_cast<std::size_t>(st.st_size) : kHeadBytes;
    std::size_t got = 0;
    bool failed = false;
    while (got < want) {
      ssize_t r = ::read(fd, buffer_.get() + got, want - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed = true;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (!failed)
      out = Fingerprint{st.st_dev, st.st_ino, st.st_size,
                        std::hash<std::string_view>{}(std::string_view(buffer_.get(), got))};
  }
  ::close(fd);
  return out;
}

bool ContentCheck::same_bytes(const std::string& a, const Fingerprint& fa, const std::string& b,
                              const Fingerprint& fb) {
  if (fa.size != fb.size || fa.head != fb.head) return false;
  return platform::same_bytes(a, b);
}

void ContentCheck::moved(std::string_view from, const std::string& to) {
  auto k = known_.find(from);
  if (k == known_.end()) return;
  Fingerprint f = k->second;
  known_.erase(k);
  known_.insert_or_assign(to, f);
}

void ContentCheck::forget(std::string_view path) {
  if (auto k = known_.find(path); k != known_.end()) known_.erase(k);
}

}  // namespace qedrin::intake::filing
