#pragma once
// Telling a second copy of a recording from another recording that wants the
// same archive name, reading each file as few times as a scan can.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "intake/archive_names.h"

namespace qedrin::intake::filing {

// A file as it was read: which file, its size and a hash of its first bytes.
struct Fingerprint {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::uint64_t head = 0;
};

// Reads fingerprints into a buffer of its own: one reader per thread.
class FingerprintReader {
 public:
  FingerprintReader();
  // Nothing when `path` is no regular file that can be read.
  std::optional<Fingerprint> read(const std::string& path);

 private:
  std::unique_ptr<char[]> buffer_;
};

// Fingerprints kept per path for one scan. Many recordings that want one name
// are each compared with the file holding it, which is then read once, not
// once per recording. A fingerprint gone stale can only make two files look
// different (the second copy is then filed under a name of its own): equal
// fingerprints are confirmed by reading both files through.
class ContentCheck {
 public:
  // The regular file at `path` as kept, else as read now; nothing when it
  // cannot be read.
  std::optional<Fingerprint> of(const std::string& path);

  // Whether the files at `a` and `b`, fingerprinted as `fa` and `fb`, hold
  // the same bytes.
  static bool same_bytes(const std::string& a, const Fingerprint& fa, const std::string& b, const Fingerprint& fb);

  // A fingerprint read elsewhere (the walk, ahead of the filing); one this
  // check has already stays.
  void keep(const std::string& path, const Fingerprint& f) { known_.try_emplace(path, f); }

  // The file at `from` was renamed to `to`; the one at `path` is gone.
  void moved(std::string_view from, const std::string& to);
  void forget(std::string_view path);

 private:
  TextMap<Fingerprint> known_;
  FingerprintReader reader_;
};

}  // namespace qedrin::intake::filing
