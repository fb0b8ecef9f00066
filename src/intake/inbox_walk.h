#pragma once
// The inbox as a scan files it: each recording and vCard the folder walk
// finds, its name parsed and its archive name chosen, in walk order. The walk
// runs on a thread of its own, ahead of the filing, so listing folders and
// parsing names overlap the filing's rows and moves.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "intake/content_check.h"
#include "store/filing.h"

namespace qedrin::intake {

struct WalkedFile {
  enum class Kind { recording, vcard };
  Kind kind = Kind::recording;
  std::filesystem::path path;
  // Recordings only: the call row as parsed from the name, its file_path the
  // archive name it wants.
  store::ScannedCall call;
  // Read ahead when an earlier file of this walk wants the same name, as the
  // filing will compare the two.
  std::optional<filing::Fingerprint> content;
};

struct WalkPlaces {
  std::filesystem::path inbox;
  std::filesystem::path inbox_canon;
  std::filesystem::path archive;
  std::filesystem::path archive_canon;  // never walked into
  bool recursive = false;
};

class InboxWalk {
 public:
  explicit InboxWalk(WalkPlaces places);
  // Stops a walk that is not over and waits for its thread.
  ~InboxWalk();
  InboxWalk(const InboxWalk&) = delete;
  InboxWalk& operator=(const InboxWalk&) = delete;

  // The next files in walk order; empty once the walk is over, and then
  // `outcome` says whether it read every folder.
  std::vector<WalkedFile> next();
  Status outcome() const;
  // Symbolic links named like a recording or a vCard, left where they are:
  // filing one would bring whatever it points at into the archive.
  std::vector<std::filesystem::path> skipped_links() const;

 private:
  class Walker;
  bool hand_over(std::vector<WalkedFile>& files);  // false: the walk is to stop
  void run();

  WalkPlaces places_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<WalkedFile>> ready_;
  bool over_ = false;
  bool stop_ = false;
  Status outcome_ = ok_status();
  std::vector<std::filesystem::path> skipped_links_;
  std::thread thread_;
};

}  // namespace qedrin::intake
