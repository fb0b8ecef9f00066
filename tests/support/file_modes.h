#pragma once
// Permission bits as a test sees them, and the usual umask for a test's life.
#include <sys/stat.h>

#include <filesystem>

namespace qedrin::testing {

// The permission bits of `p` (links followed); 0xFFFF when it cannot be reached.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// The common desktop umask (022), under which new files are readable by all
// unless the program says otherwise.
class UsualUmask {
 public:
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  ::mode_t old_;
};

}  // namespace qedrin::testing
