/*
 * Walks the inbox on a background thread and passes what it finds to the filing through a bounded
 * queue of lots. The walker fills a lot and queues it with hand_over, which waits while the queue
 * is full; next takes lots off the other end and waits while it is empty. One mutex guards the
 * queue, the flags and the final results, and one condition variable wakes both sides.
 */
#include "intake/inbox_walk.h"

#include <exception>
#include <set>
#include <utility>

#include "intake/archive_names.h"
#include "intake/parser.h"
#include "intake/recording_types.h"

namespace qedrin::intake {
namespace {

namespace fs = std::filesystem;

// Files handed over at a time, and how many such lots may wait: the walk
// stays a few batches ahead and no more, however large the inbox.
constexpr std::size_t kLot = 256;
// 16 lots of 256 files are at most 4096 waiting, two filing batches of 2048, besides the lot being
// filled.
constexpr std::size_t kLotsAhead = 16;

}  // namespace

class InboxWalk::Walker {
 public:
  explicit Walker(InboxWalk& owner) : owner_(owner), places_(owner.places_) { walked_.insert(places_.inbox_canon); }

  // False once the filing asked the walk to stop.
  Result<bool> folder(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return err(ec.message());
    // The folder is listed in full before its entries are handled, because the filing moves files
    // out of the inbox while the walk goes on.
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    for (const fs::directory_entry& entry : entries) {
      std::error_code te;
      if (entry.is_directory(te)) {
        if (!places_.recursive) continue;
        // is_directory follows links, so a linked folder gets here too and is known by its
        // canonical path. If that path cannot be had, the folder is still tried, and a failure to
        // open it ends the walk with an error.
        std::error_code ce;
        fs::path canon = fs::canonical(entry.path(), ce);
        if (!ce) {
          if (canon == places_.archive_canon) continue;
          if (!walked_.insert(canon).second) continue;  // a link loop is walked once
        }
        auto more = folder(entry.path());
        if (!more.ok() || !*more) return more;
        continue;
      }
      const bool link = entry.is_symlink(te);
      if (!link && !entry.is_regular_file(te)) continue;
      const std::string ext = filing::lower_extension(entry.path());
      if (link) {
        if (is_vcard_extension(ext) || is_recording_extension(ext)) skipped_.push_back(entry.path());
        continue;
      }
      if (is_vcard_extension(ext)) {
        lot_.push_back({WalkedFile::Kind::vcard, entry.path(), {}, {}});
      } else if (is_recording_extension(ext)) {
        recording(entry.path());
      } else {
        continue;
      }
      if (lot_.size() >= kLot && !owner_.hand_over(lot_)) return false;
    }
    return true;
  }

  bool finish() { return lot_.empty() || owner_.hand_over(lot_); }
  std::vector<fs::path> take_skipped() { return std::move(skipped_); }

 private:
  void recording(const fs::path& file) {
    std::string name = filing::text_or(file.filename(), "");
    RecordingNameInfo info = parse_recording_name(name);
    std::string dest = filing::archive_destination(places_.archive, file, info);
    std::optional<filing::Fingerprint> content;
    // The first file to want a name goes without a fingerprint; a second one wanting the same
    // name, say from another subfolder, is read here on the walk's thread.
    if (!wanted_.insert(dest).second) content = reader_.read(file.native());
    lot_.push_back({WalkedFile::Kind::recording,
                    file,
                    {std::move(dest), std::move(name), std::move(info.phone), std::move(info.contact_name),
                     std::move(info.contact_type), std::move(info.direction), std::move(info.called_at)},
                    std::move(content)});
  }

  InboxWalk& owner_;
  const WalkPlaces& places_;
  std::set<fs::path> walked_;  // canonical folders
  filing::TextSet wanted_;     // archive names wanted so far
  filing::FingerprintReader reader_;
  std::vector<WalkedFile> lot_;
  std::vector<fs::path> skipped_;
};

InboxWalk::InboxWalk(WalkPlaces places) : places_(std::move(places)) {
  thread_ = std::thread([this] { run(); });
}

InboxWalk::~InboxWalk() {
  {
    // Set under the lock so that hand_over cannot test stop_, miss the wake-up and then sleep for
    // good, which would hang the join.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void InboxWalk::run() {
  Status outcome = ok_status();
  std::vector<fs::path> skipped;
  // An exception leaving a thread's function would end the program, so it becomes the outcome
  // instead.
  try {
    Walker walker(*this);
    auto walked = walker.folder(places_.inbox);
    // What was found before a folder failed is still filed.
    if (!walked.ok() || *walked) walker.finish();
    if (!walked.ok()) outcome = err(walked.error());
    skipped = walker.take_skipped();
  } catch (const std::exception& e) {
    outcome = err(e.what());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    outcome_ = std::move(outcome);
    skipped_links_ = std::move(skipped);
  }
  changed_.notify_all();
}

bool InboxWalk::hand_over(std::vector<WalkedFile>& files) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || ready_.size() < kLotsAhead; });
  if (stop_) return false;
  ready_.push_back(std::move(files));
  files.clear();
  files.reserve(kLot);
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::vector<WalkedFile> InboxWalk::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Lots still queued when the walk ends are given out before the empty answer.
  changed_.wait(lock, [&] { return !ready_.empty() || over_; });
  if (ready_.empty()) return {};
  std::vector<WalkedFile> out = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return out;
}

// Reads as ok while the walk is still running, so it means something only after next has returned
// empty.
Status InboxWalk::outcome() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcome_;
}

std::vector<fs::path> InboxWalk::skipped_links() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return skipped_links_;
}

}  // namespace qedrin::intake
