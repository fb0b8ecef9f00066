#include "intake/filing_plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "platform/durable.h"
#include "platform/fs.h"
#include "store/call_features.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/sql.h"

namespace qedrin::intake {

namespace fs = std::filesystem;

namespace filing {
namespace {

// How long a recording on another drive must have been left alone before it
// is copied into the archive.
constexpr std::time_t kSettledSeconds = 3;

enum class Filing { move, in_place, duplicate };

// What a batch does with one recording. Its row names `dest` before the file
// is moved there.
struct Planned {
  fs::path source;
  std::string dest;
  std::string file_name;
  Filing how = Filing::move;
  std::int64_t id = 0;
  bool new_row = false;
  std::size_t slot = 0;
};

void checkpoint(const FilingRun& w, std::size_t moved) {
  if (w.hooks.on_filed) w.hooks.on_filed(moved);
}

// Chooses where each recording of the batch goes and writes its row. `taken`
// holds the destinations of the batch's moves.
class Planner {
 public:
  // `next_suffix`: per wanted name, where the search for a free one goes on.
  Planner(store::CallFiler& filer, ArchiveNames& on_disk, ContentCheck& content, TextMap<std::size_t>& taken,
          std::vector<Planned>& plan, TextMap<std::uint64_t>* next_suffix, const NameClock& now)
      : filer_(filer),
        on_disk_(on_disk),
        content_(content),
        taken_(taken),
        plan_(plan),
        next_suffix_(next_suffix),
        now_(now) {}

  // Free for `name`: nothing on disk, not chosen by this batch, and no call
  // row unless one with the same original name (a filing cut short) or the
  // archive name itself (moved back).
  NameUse use_of(const std::string& p, const std::string& name) {
    if (taken_.count(p) || on_disk_.exists(p)) return NameUse::taken;
    return row_use(p, name);
  }
  // As use_of, for a name neither on disk nor chosen by this batch.
  NameUse row_use(const std::string& p, const std::string& name) {
    auto owner = owner_of(p);
    if (!owner.ok()) {
      if (failure_.ok()) failure_ = err(owner.error());
      return NameUse::taken;
    }
    // Its original name, or the archive's own name: a filed recording the
    // user moved back into the recordings folder.
    const bool same = !owner->has_value() || (*owner)->file_name == name || fs::path(p).filename().string() == name;
    return same ? NameUse::free : NameUse::held_by_another_call;
  }

  std::string free_beside(const std::string& wanted, const std::string& name) {
    std::uint64_t* next_n = next_suffix_ ? &(*next_suffix_)[wanted] : nullptr;
    return free_name_beside(
               fs::path(wanted), [&](const fs::path& c) { return use_of(c.string(), name); }, now_, next_n)
        .string();
  }

  Status plan(Found& f) {
    Planned p{std::move(f.source), f.call.file_path, f.call.file_name, Filing::move, 0, false, f.slot};
    if (auto t = taken_.find(p.dest); t != taken_.end()) {
      const Planned& first = plan_[t->second];
      if (same_bytes_in_batch(p.source, first.source)) {
        // A second copy of a recording this batch files: the same call.
        p.how = Filing::duplicate;
        p.id = first.id;
        plan_.push_back(std::move(p));
        return ok_status();
      }
      p.dest = free_beside(p.dest, p.file_name);
    } else if (on_disk_.exists(p.dest)) {
      switch (compare_with_filed(p.source, p.dest)) {
        case Match::same_file:
          p.how = Filing::in_place;
          break;
        case Match::same_bytes:
          p.how = Filing::duplicate;  // a second copy of a filed recording
          break;
        case Match::different:
          p.dest = free_beside(p.dest, p.file_name);
          break;
      }
    } else if (row_use(p.dest, p.file_name) != NameUse::free) {
      p.dest = free_beside(p.dest, p.file_name);
    }
    QEDRIN_TRY_STATUS(failure_);

    auto owner = owner_of(p.dest);
    if (!owner.ok()) return err(owner.error());
    if (owner->has_value()) {
      p.id = (*owner)->id;
    } else {
      f.call.file_path = p.dest;
      auto id = filer_.insert(f.call);
      if (!id.ok()) return err(id.error());
      p.id = *id;
      p.new_row = true;
      last_owner_.emplace(p.dest, store::PathOwner{p.id, p.file_name});
    }
    if (p.how == Filing::move) taken_[p.dest] = plan_.size();
    plan_.push_back(std::move(p));
    return ok_status();
  }

 private:
  enum class Match { same_file, same_bytes, different };

  bool same_bytes_in_batch(const fs::path& a, const fs::path& b) {
    const std::string& pa = a.native();
    const std::string& pb = b.native();
    auto fa = content_.of(pa);
    if (!fa) return false;
    auto fb = content_.of(pb);
    return fb && ContentCheck::same_bytes(pa, *fa, pb, *fb);
  }

  // `source` against the file the archive listed at `dest`, which this scan
  // may have read or moved there before. When `dest` is no regular file we
  // can read, or is gone since the listing, the name is still not free.
  Match compare_with_filed(const fs::path& source, const std::string& dest) {
    auto theirs = content_.of(dest);
    if (!theirs && !exists_at(dest)) return Match::different;
    const std::string& src = source.native();
    auto mine = theirs ? content_.of(src) : std::nullopt;
    // Either one unreadable: only the very same file frees the name.
    if (!mine) return platform::same_file(source, dest).value_or(true) ? Match::same_file : Match::different;
    if (mine->dev == theirs->dev && mine->ino == theirs->ino && platform::same_file(source, dest).value_or(false))
      return Match::same_file;
    return ContentCheck::same_bytes(src, *mine, dest, *theirs) ? Match::same_bytes : Match::different;
  }

  // The row holding `path`; the last answer is kept, as choosing a name and
  // filing under it ask about the same path one after the other.
  Result<std::optional<store::PathOwner>> owner_of(const std::string& path) {
    if (last_owner_ && last_owner_->first == path) return last_owner_->second;
    auto owner = filer_.owner_of(path);
    if (!owner.ok()) return owner;
    last_owner_.emplace(path, *owner);
    return owner;
  }

  store::CallFiler& filer_;
  ArchiveNames& on_disk_;
  ContentCheck& content_;
  TextMap<std::size_t>& taken_;
  std::vector<Planned>& plan_;
  TextMap<std::uint64_t>* next_suffix_;
  const NameClock& now_;
  std::optional<std::pair<std::string, std::optional<store::PathOwner>>> last_owner_;
  Status failure_ = ok_status();
};

Status ensure_folder(FilingRun& w, std::string_view folder) {
  if (w.made_dirs.find(folder) != w.made_dirs.end()) return ok_status();
  if (std::error_code ec = platform::create_private_folder(fs::path(folder))) return err(ec.message());
  w.made_dirs.emplace(folder);
  return ok_status();
}

// A name taken after the batch chose it (another program): the row moves on to
// a free name first, so it never names someone else's file.
Status rename_row(FilingRun& w, Planned& p, TextMap<std::size_t>& taken) {
  return w.db.with([&](store::Database& conn) -> Status {
    auto filer = store::CallFiler::prepare(conn);
    if (!filer.ok()) return err(filer.error());
    std::vector<Planned> none;
    Planner planner(*filer, w.on_disk, w.content, taken, none, nullptr, w.hooks.now);
    std::string next = planner.free_beside(p.dest, p.file_name);
    QEDRIN_TRY_STATUS(store::set_call_file_path(conn, p.id, next));
    taken.erase(p.dest);
    p.dest = std::move(next);
    taken[p.dest] = 0;
    return ok_status();
  });
}

// One try at putting `source` at `dest` without replacing anything: renamed,
// else copied and the source removed. file_exists when the name is taken.
// The copy, its folder and the folders up to `flush_top` are on disk before
// the source goes (a rename needs no flush: the bytes never moved); then
// `flush_top` becomes the copy's folder, as the folders above it are kept.
// A source that changed while it was copied (a recorder still writing it)
// stays, and the copy goes: on Linux its removal would not wait for the
// writer, whose later bytes would go into a deleted file.
static std::error_code copy_then_remove(const fs::path& source, const fs::path& dest, fs::path& flush_top) {
  struct ::stat before {};
  if (::stat(source.c_str(), &before) != 0) return {errno, std::generic_category()};
  std::error_code rc = platform::copy_no_replace(source, dest);
  if (rc) return rc;
  struct ::stat after {};
  const bool changed = ::stat(source.c_str(), &after) != 0 || after.st_size != before.st_size ||
                       after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
  std::error_code flushed =
      changed ? std::make_error_code(std::errc::device_or_resource_busy) : platform::make_durable(dest, flush_top);
  if (flushed) {
    std::error_code ignored;
    fs::remove(dest, ignored);  // the source stays: the next scan tries again
    return flushed;
  }
  flush_top = dest.parent_path();
  std::error_code ignored;
  fs::remove(source, ignored);  // a failed delete leaves the recording twice, never lost
  return rc;
}

// A renamed recording keeps the inbox's mode; filed, it is private like the
// database beside it (a copy is made so).
static std::error_code renamed_private(std::error_code renamed, const fs::path& dest) {
  if (!renamed) (void)platform::keep_private(dest);
  return renamed;
}

std::error_code move_no_replace(const fs::path& source, const fs::path& dest, fs::path& flush_top) {
  std::error_code rc = platform::rename_no_replace(source, dest);
  if (!rc || rc == std::errc::file_exists) return renamed_private(rc, dest);
  return copy_then_remove(source, dest, flush_top);
}

// Moves into `folder` flush the folders above it too, up to where the scan
// began, until one copy has done so.
std::error_code move_filed(FilingRun& w, const fs::path& source, const std::string& dest, std::string_view folder) {
  // Nearly every move is a rename on one drive: nothing to flush.
  const fs::path to(dest);
  std::error_code renamed = platform::rename_no_replace(source, to);
  if (!renamed || renamed == std::errc::file_exists) return renamed_private(renamed, to);
  // A recording written in the last seconds may still be recording: copied
  // now, it would be cut short.
  struct ::stat st {};
  if (::stat(source.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtim.tv_sec < kSettledSeconds)
    return std::make_error_code(std::errc::device_or_resource_busy);
  const bool flushed = w.flushed_dirs.find(folder) != w.flushed_dirs.end();
  fs::path top = flushed ? fs::path(std::string(folder)) : w.flush_top;
  std::error_code rc = copy_then_remove(source, to, top);
  if (!flushed && top != w.flush_top) w.flushed_dirs.emplace(folder);
  return rc;
}

std::string move_failure(std::error_code rc) { return "보관함 이동 실패: " + rc.message(); }

// False: the recording was still being written and stays in the inbox.
Result<bool> move_planned(FilingRun& w, Planned& p, TextMap<std::size_t>& taken) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string_view folder = split_folder(p.dest).first;
    QEDRIN_TRY_STATUS(ensure_folder(w, folder));
    std::error_code rc = move_filed(w, p.source, p.dest, folder);
    if (rc == std::errc::no_such_file_or_directory) {
      if (auto known = w.made_dirs.find(folder); known != w.made_dirs.end()) {
        // The folder went away during the scan.
        w.made_dirs.erase(known);
        if (auto f = w.flushed_dirs.find(folder); f != w.flushed_dirs.end()) w.flushed_dirs.erase(f);
        QEDRIN_TRY_STATUS(ensure_folder(w, folder));
        rc = move_filed(w, p.source, p.dest, folder);
      }
    }
    if (rc == std::errc::device_or_resource_busy) return false;
    if (rc && rc != std::errc::file_exists) return err(move_failure(rc));
    w.on_disk.add(p.dest);
    if (!rc) return true;
    QEDRIN_TRY_STATUS(rename_row(w, p, taken));
  }
  return err(move_failure(std::make_error_code(std::errc::file_exists)));
}

}  // namespace

Status write_batch(FilingRun& w) {
  if (w.found.empty()) return ok_status();
  std::vector<Found> batch = std::move(w.found);
  w.found.clear();

  std::vector<Planned> plan;
  TextMap<std::size_t> taken;
  // Until the files reach the rows' paths, a clean-up would take them for gone.
  std::shared_lock filing(w.db.filing());
  // Committed durably: the renames below reach the disk on their own, and a
  // power cut must not leave a filed recording without its row.
  QEDRIN_TRY_STATUS(w.db.with([&](store::Database& conn) -> Status {
    auto filer = store::CallFiler::prepare(conn);
    if (!filer.ok()) return err(filer.error());
    return store::write_durably(conn, [&](store::Database&) -> Status {
      Planner planner(*filer, w.on_disk, w.content, taken, plan, &w.next_suffix, w.hooks.now);
      for (Found& f : batch) QEDRIN_TRY_STATUS(planner.plan(f));
      return ok_status();
    });
  }));
  checkpoint(w, 0);

  std::size_t moved = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Planned& p = plan[i];
    if (p.how == Filing::move) {
      auto moved_now = move_planned(w, p, taken);
      if (!moved_now.ok()) {
        // This file and the ones after it stay in the inbox: no row may name
        // where they were going. Should this fail too, the next scan finishes
        // their filing under those rows.
        for (std::size_t j = i; j < plan.size(); ++j)
          if (plan[j].how == Filing::move && plan[j].new_row) (void)store::delete_call(w.db, plan[j].id);
        return err(moved_now.error());
      }
      if (!*moved_now) {
        if (p.new_row) (void)store::delete_call(w.db, p.id);
        taken.erase(p.dest);
        w.still_writing.push_back(p.source);
        continue;
      }
      w.content.moved(p.source.native(), p.dest);
      checkpoint(w, ++moved);
    } else if (p.how == Filing::duplicate) {
      std::error_code ignored;
      fs::remove(p.source, ignored);
      w.content.forget(p.source.native());
    }
    w.ids[p.slot] = p.id;
  }
  return ok_status();
}

}  // namespace filing

Result<fs::path> move_into_archive(const fs::path& source, fs::path destination) {
  fs::path flush_top = platform::existing_ancestor(destination.parent_path());
  if (std::error_code ec = platform::create_private_folder(destination.parent_path())) return err(ec.message());
  // Bounded: each taken name moves on to the next free one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::error_code rc = filing::move_no_replace(source, destination, flush_top);
    if (!rc) return destination;
    if (rc != std::errc::file_exists) return err(filing::move_failure(rc));
    destination = unique_archive_name(destination);
  }
  return err(filing::move_failure(std::make_error_code(std::errc::file_exists)));
}

}  // namespace qedrin::intake
