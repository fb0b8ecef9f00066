#include "intake/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.h"
#include "customers/phonebook.h"
#include "intake/parser.h"
#include "intake/recording_types.h"
#include "intake/vcf_import.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/filing.h"
#include "store/settings.h"
#include "store/sql.h"
#include "store/worklists.h"

namespace qedrin::intake {
namespace {

namespace fs = std::filesystem;

// Two scans at once (page and scheduler) would race for the same files.
std::mutex& scan_lock() {
  static std::mutex m;
  return m;
}

std::string text_or(const fs::path& p, std::string fallback) {
  std::string s = p.string();
  return is_valid_utf8(s) ? s : fallback;
}

// The lower-cased extension without its dot; empty when there is none or it
// is not valid text.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return {};
  return ascii_lower(ext.substr(1));
}

bool is_prefix_of(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Hash for string keys looked up by string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Folder and name of a path the scan built (always with '/').
std::pair<std::string_view, std::string_view> split_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The 14 digits of a usable called_at (YYYY-MM-DDTHH:MM:SS…), or empty.
std::string stamp_digits(const std::optional<std::string>& called_at) {
  if (!called_at || called_at->size() < 19) return {};
  std::string d;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    char c = (*called_at)[i];
    if (c < '0' || c > '9') return {};
    d += c;
  }
  return d;
}

fs::path archive_destination(const fs::path& archive, const fs::path& source, const RecordingNameInfo& info) {
  const std::string ext = lower_extension(source);
  const std::string d = stamp_digits(info.called_at);
  if (d.empty()) {
    std::string stem = sanitize_file_part(text_or(source.stem(), "rec"));
    return archive / "unknown" / (stem + "." + ext);
  }
  const std::string party = sanitize_file_part(info.phone          ? *info.phone
                                               : info.contact_name ? *info.contact_name
                                                                   : "발신표시제한");
  return archive / d.substr(0, 4) / d.substr(4, 2) / (d.substr(0, 8) + "-" + d.substr(8, 6) + "_" + party + "." + ext);
}

enum class NameUse { free, taken, held_by_another_call };

// The first free name beside `wanted` in unique_archive_name's order:
// stem~N.ext for N = 2..999, then a clock-based N (not checked). `next_n`,
// when given, is where the search starts and is moved past names that are
// taken for good (on disk or chosen by this scan), so many recordings that
// want one name do not test the same names again.
template <typename Use>
fs::path free_name_beside(const fs::path& wanted, Use&& use, std::uint64_t* next_n = nullptr) {
  const std::string stem = text_or(wanted.stem(), "rec");
  std::string ext = wanted.extension().string();
  ext = ext.size() < 2 || !is_valid_utf8(ext) ? "dat" : ext.substr(1);
  const fs::path folder = wanted.parent_path();
  auto candidate = [&](std::uint64_t n) { return folder / fmt::format("{}~{}.{}", stem, n, ext); };
  bool settled = next_n != nullptr;  // every name before n is taken for good
  for (std::uint64_t n = next_n ? std::max<std::uint64_t>(*next_n, 2) : 2; n <= 999; ++n) {
    fs::path c = candidate(n);
    const NameUse u = use(c);
    if (u == NameUse::held_by_another_call) settled = false;
    if (settled) *next_n = n + 1;  // a free name is about to be taken too
    if (u == NameUse::free) return c;
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  return candidate(static_cast<std::uint64_t>(nanos));
}

// A recording found by the walk, waiting for its batch.
struct Found {
  fs::path source;
  store::ScannedCall call;  // file_path: the wanted destination
  std::size_t slot;         // its place in the ids
};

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

// Rows are committed a batch at a time, before that batch's files move: a scan
// that stops between the commit and a move leaves the file in the inbox and a
// row naming its archive path, and the next scan moves the file there under
// that row. A failed move takes its row (and those of the files after it) away.
// Each commit waits for the disk, so the batches are large.
constexpr std::size_t kCallsPerBatch = 2048;

std::function<void(std::size_t)>& filing_hook() {
  static std::function<void(std::size_t)> hook;
  return hook;
}

void checkpoint(std::size_t moved) {
  if (filing_hook()) filing_hook()(moved);
}

// What the archive folders this scan files into hold, each read once; the
// moves still refuse a name taken after that, so this only saves looking.
class ArchiveNames {
 public:
  bool exists(std::string_view path) {
    auto [folder, name] = split_folder(path);
    const TextSet& names = names_in(folder);
    return names.find(name) != names.end();
  }
  void add(std::string_view path) {
    auto [folder, name] = split_folder(path);
    names_in(folder).emplace(name);
  }

 private:
  TextSet& names_in(std::string_view folder) {
    auto known = folders_.find(folder);
    if (known != folders_.end()) return known->second;
    TextSet names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return folders_.emplace(std::string(folder), std::move(names)).first->second;
  }
  TextMap<TextSet> folders_;
};

struct Walk {
  store::Store& db;
  bool recursive;
  fs::path archive;
  fs::path archive_canon;
  std::vector<std::int64_t>& ids;
  std::set<fs::path> walked;  // canonical folders, so a link loop is walked once
  std::vector<Found> found;
  std::map<std::string, std::optional<std::string>> phones;  // phone book answers by name
  TextSet made_dirs;                                         // archive folders known to exist
  TextMap<std::uint64_t> next_suffix;                        // see free_name_beside
  ArchiveNames on_disk;
  fs::path flush_top;    // the folder above the archive that existed before the scan
  TextSet flushed_dirs;  // archive folders whose own names are on disk for good
};

// Chooses where each recording of the batch goes and writes its row. `taken`
// holds the destinations of the batch's moves.
class Planner {
 public:
  // `next_suffix`: per wanted name, where the search for a free one goes on.
  Planner(store::CallFiler& filer, ArchiveNames& on_disk, TextMap<std::size_t>& taken, std::vector<Planned>& plan,
          TextMap<std::uint64_t>* next_suffix)
      : filer_(filer), on_disk_(on_disk), taken_(taken), plan_(plan), next_suffix_(next_suffix) {}

  // Free for `name`: nothing on disk, not chosen by this batch, and no call
  // row unless one with the same original name (a filing cut short).
  NameUse use_of(const std::string& p, const std::string& name) {
    if (taken_.count(p) || on_disk_.exists(p)) return NameUse::taken;
    auto owner = owner_of(p);
    if (!owner.ok()) {
      if (failure_.ok()) failure_ = err(owner.error());
      return NameUse::taken;
    }
    return !owner->has_value() || (*owner)->file_name == name ? NameUse::free : NameUse::held_by_another_call;
  }
  bool free_for(const std::string& p, const std::string& name) { return use_of(p, name) == NameUse::free; }

  std::string free_beside(const std::string& wanted, const std::string& name) {
    std::uint64_t* next_n = next_suffix_ ? &(*next_suffix_)[wanted] : nullptr;
    return free_name_beside(
               fs::path(wanted), [&](const fs::path& c) { return use_of(c.string(), name); }, next_n)
        .string();
  }

  Status plan(const Found& f) {
    Planned p{f.source, f.call.file_path, f.call.file_name, Filing::move, 0, false, f.slot};
    if (auto t = taken_.find(p.dest); t != taken_.end()) {
      const Planned& first = plan_[t->second];
      if (platform::same_bytes(p.source, first.source)) {
        // A second copy of a recording this batch files: the same call.
        p.how = Filing::duplicate;
        p.id = first.id;
        plan_.push_back(std::move(p));
        return ok_status();
      }
      p.dest = free_beside(p.dest, p.file_name);
    } else if (on_disk_.exists(p.dest) && exists_at(p.dest)) {
      if (platform::same_file(p.source, p.dest).value_or(true)) {
        p.how = Filing::in_place;
      } else if (platform::same_bytes(p.source, p.dest)) {
        p.how = Filing::duplicate;  // a second copy of a filed recording
      } else {
        p.dest = free_beside(p.dest, p.file_name);
      }
    } else if (!free_for(p.dest, p.file_name)) {
      p.dest = free_beside(p.dest, p.file_name);
    }
    QEDRIN_TRY_STATUS(failure_);

    auto owner = owner_of(p.dest);
    if (!owner.ok()) return err(owner.error());
    if (owner->has_value()) {
      p.id = (*owner)->id;
    } else {
      store::ScannedCall row = f.call;
      row.file_path = p.dest;
      auto id = filer_.insert(row);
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
  TextMap<std::size_t>& taken_;
  std::vector<Planned>& plan_;
  TextMap<std::uint64_t>* next_suffix_;
  std::optional<std::pair<std::string, std::optional<store::PathOwner>>> last_owner_;
  Status failure_ = ok_status();
};

Status ensure_folder(Walk& w, std::string_view folder) {
  if (w.made_dirs.find(folder) != w.made_dirs.end()) return ok_status();
  std::error_code ec;
  fs::create_directories(fs::path(folder), ec);
  if (ec) return err(ec.message());
  w.made_dirs.emplace(folder);
  return ok_status();
}

// A name taken after the batch chose it (another program): the row moves on to
// a free name first, so it never names someone else's file.
Status rename_row(Walk& w, Planned& p, TextMap<std::size_t>& taken) {
  return w.db.with([&](store::Database& conn) -> Status {
    auto filer = store::CallFiler::prepare(conn);
    if (!filer.ok()) return err(filer.error());
    std::vector<Planned> none;
    Planner planner(*filer, w.on_disk, taken, none, nullptr);
    std::string next = planner.free_beside(p.dest, p.file_name);
    QEDRIN_TRY_STATUS(store::run_write(conn, "UPDATE calls SET file_path=?2 WHERE id=?1", p.id, next));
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
std::error_code move_no_replace(const fs::path& source, const fs::path& dest, fs::path& flush_top) {
  std::error_code rc = platform::rename_no_replace(source, dest);
  if (!rc || rc == std::errc::file_exists) return rc;
  rc = platform::copy_no_replace(source, dest);
  if (rc) return rc;
  if (std::error_code flushed = platform::make_durable(dest, flush_top)) {
    std::error_code ignored;
    fs::remove(dest, ignored);  // the source stays: the next scan tries again
    return flushed;
  }
  flush_top = dest.parent_path();
  std::error_code ignored;
  fs::remove(source, ignored);  // a failed delete leaves the recording twice, never lost
  return rc;
}

// Moves into `folder` flush the folders above it too, up to where the scan
// began, until one copy has done so.
std::error_code move_filed(Walk& w, const fs::path& source, const std::string& dest, std::string_view folder) {
  const bool flushed = w.flushed_dirs.find(folder) != w.flushed_dirs.end();
  fs::path top = flushed ? fs::path(std::string(folder)) : w.flush_top;
  std::error_code rc = move_no_replace(source, dest, top);
  if (!flushed && top != w.flush_top) w.flushed_dirs.emplace(folder);
  return rc;
}

std::string move_failure(std::error_code rc) { return "보관함 이동 실패: " + rc.message(); }

Status move_planned(Walk& w, Planned& p, TextMap<std::size_t>& taken) {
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
    if (rc && rc != std::errc::file_exists) return err(move_failure(rc));
    w.on_disk.add(p.dest);
    if (!rc) return ok_status();
    QEDRIN_TRY_STATUS(rename_row(w, p, taken));
  }
  return err(move_failure(std::make_error_code(std::errc::file_exists)));
}

Status write_batch(Walk& w) {
  if (w.found.empty()) return ok_status();
  std::vector<Found> batch = std::move(w.found);
  w.found.clear();

  std::vector<Planned> plan;
  TextMap<std::size_t> taken;
  // Committed durably: the renames below reach the disk on their own, and a
  // power cut must not leave a filed recording without its row.
  QEDRIN_TRY_STATUS(w.db.with([&](store::Database& conn) -> Status {
    auto filer = store::CallFiler::prepare(conn);
    if (!filer.ok()) return err(filer.error());
    return store::write_durably(conn, [&](store::Database&) -> Status {
      Planner planner(*filer, w.on_disk, taken, plan, &w.next_suffix);
      for (const Found& f : batch) QEDRIN_TRY_STATUS(planner.plan(f));
      return ok_status();
    });
  }));
  checkpoint(0);

  std::size_t moved = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Planned& p = plan[i];
    if (p.how == Filing::move) {
      if (Status s = move_planned(w, p, taken); !s.ok()) {
        // This file and the ones after it stay in the inbox: no row may name
        // where they were going. Should this fail too, the next scan finishes
        // their filing under those rows.
        for (std::size_t j = i; j < plan.size(); ++j)
          if (plan[j].how == Filing::move && plan[j].new_row) (void)store::delete_call(w.db, plan[j].id);
        return s;
      }
      checkpoint(++moved);
    } else if (p.how == Filing::duplicate) {
      std::error_code ignored;
      fs::remove(p.source, ignored);
    }
    w.ids[p.slot] = p.id;
  }
  return ok_status();
}

void file_vcard(Walk& w, const fs::path& file) {
  if (!import_vcf(w.db, file.string()).ok()) return;  // stays for the next scan
  w.phones.clear();                                   // the phone book changed
  fs::path dest = w.archive / "contacts" / text_or(file.filename(), "contacts.vcf");
  (void)move_into_archive(file, dest);  // a failed move leaves it for the next scan
}

Status file_recording(Walk& w, const fs::path& file) {
  const std::string name = text_or(file.filename(), "");
  const RecordingNameInfo info = parse_recording_name(name);
  Found f{file,
          {archive_destination(w.archive, file, info).string(), name, info.phone, info.contact_name, info.contact_type,
           info.direction, info.called_at},
          w.ids.size()};
  if (!f.call.phone && f.call.contact_name) {
    auto known = w.phones.find(*f.call.contact_name);
    if (known == w.phones.end())
      known =
          w.phones.emplace(*f.call.contact_name, store::phonebook_phones_for_name(w.db, *f.call.contact_name)).first;
    f.call.phone = known->second;
  }
  w.ids.push_back(0);
  w.found.push_back(std::move(f));
  if (w.found.size() >= kCallsPerBatch) return write_batch(w);
  return ok_status();
}

Status walk_folder(Walk& w, const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(ec.message());
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  for (const fs::directory_entry& entry : entries) {
    std::error_code te;
    if (entry.is_directory(te)) {
      if (!w.recursive) continue;
      std::error_code ce;
      fs::path canon = fs::canonical(entry.path(), ce);
      if (!ce) {
        if (canon == w.archive_canon) continue;
        if (!w.walked.insert(canon).second) continue;
      }
      QEDRIN_TRY_STATUS(walk_folder(w, entry.path()));
      continue;
    }
    if (!entry.is_regular_file(te)) continue;
    const std::string ext = lower_extension(entry.path());
    if (is_vcard_extension(ext)) {
      file_vcard(w, entry.path());
    } else if (is_recording_extension(ext)) {
      QEDRIN_TRY_STATUS(file_recording(w, entry.path()));
    }
  }
  return ok_status();
}

}  // namespace

Result<fs::path> resolve_archive_dir(store::Store& db) {
  auto value = store::get_setting(db, "archive_folder");
  if (value.ok() && value->has_value() && !trim(**value).empty()) return platform::path_from_text(**value);
  return platform::resolve_runtime_dir() / "archive" / "recordings";
}

Result<std::string> archive_base_dir(store::Store& db) {
  auto dir = resolve_archive_dir(db);
  if (!dir.ok()) return err(dir.error());
  return dir->string();
}

Result<std::vector<std::int64_t>> scan_recordings(store::Store& db, std::string_view folder, bool recursive) {
  std::lock_guard<std::mutex> one_scan(scan_lock());
  auto inbox_path = platform::path_from_text(folder);
  if (!inbox_path.ok()) return err(inbox_path.error());
  auto archive_path = resolve_archive_dir(db);
  if (!archive_path.ok()) return err(archive_path.error());
  const fs::path archive = std::move(*archive_path);
  const fs::path flush_top = platform::existing_ancestor(archive);
  std::error_code ec;
  fs::create_directories(archive, ec);  // a failure shows when the first move fails

  const fs::path inbox = std::move(*inbox_path);
  fs::path inbox_canon = fs::canonical(inbox, ec);
  if (ec || folder.empty()) return err(fmt::format("녹음 폴더를 찾을 수 없습니다: {}", folder));
  fs::path archive_canon = fs::canonical(archive, ec);
  if (ec) archive_canon = archive;

  if (inbox_canon == archive_canon)
    return err(
        "녹음 폴더와 보관함이 같은 폴더입니다. 보관함은 정리된 결과가 저장되는 곳이라 스캔 대상이 될 수 없습니다 — "
        "녹음 폴더를 다른 곳으로 지정하세요.");
  if (is_prefix_of(archive_canon, inbox_canon))
    return err(
        "녹음 폴더가 보관함 안에 있습니다. 보관된 파일을 다시 스캔하면 기존 통화 기록과의 연결이 끊어지므로 진행할 "
        "수 없습니다 — 폴더를 분리하세요.");
  if (recursive && is_prefix_of(inbox_canon, archive_canon))
    return err(
        "녹음 폴더와 보관함이 겹칩니다(보관함이 녹음 폴더 안에 있음). 하위 폴더 포함 스캔 시 보관된 파일이 다시 "
        "스캔되므로 진행할 수 없습니다 — 폴더를 분리하세요.");

  std::vector<std::int64_t> ids;
  Walk w{db, recursive, archive, archive_canon, ids, {inbox_canon}, {}, {}, {}, {}, {}, flush_top, {}};
  Status walked = walk_folder(w, inbox);
  // What the walk found before it stopped is still filed.
  Status written = write_batch(w);
  if (!walked.ok()) return err(walked.error());
  if (!written.ok()) return err(written.error());
  return ids;
}

Result<std::uint64_t> reparse_all(store::Store& db) {
  auto calls = store::list_call_file_names(db);
  if (!calls.ok()) return err(calls.error());
  std::uint64_t rewritten = 0;
  for (const auto& [id, file_name] : *calls) {
    RecordingNameInfo info = parse_recording_name(file_name);
    QEDRIN_TRY_STATUS(store::update_call_parsed_fields(db, id, info.phone, info.contact_name, info.contact_type,
                                                       info.direction, info.called_at));
    ++rewritten;
  }
  return rewritten;
}

fs::path unique_archive_name(const fs::path& wanted) {
  return free_name_beside(wanted, [](const fs::path& c) { return exists_at(c) ? NameUse::taken : NameUse::free; });
}

void set_filing_hook(std::function<void(std::size_t files_moved)> hook) { filing_hook() = std::move(hook); }

Result<fs::path> move_into_archive(const fs::path& source, fs::path destination) {
  fs::path flush_top = platform::existing_ancestor(destination.parent_path());
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return err(ec.message());
  // Bounded: each taken name moves on to the next free one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::error_code rc = move_no_replace(source, destination, flush_top);
    if (!rc) return destination;
    if (rc != std::errc::file_exists) return err(move_failure(rc));
    destination = unique_archive_name(destination);
  }
  return err(move_failure(std::make_error_code(std::errc::file_exists)));
}

std::string sanitize_file_part(std::string_view text) {
  std::u32string cps = to_u32(text);
  for (char32_t& c : cps) {
    bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
               c == '|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (bad) c = '_';
  }
  std::string out(trim(from_u32(cps)));
  return out.empty() ? "rec" : out;
}

}  // namespace qedrin::intake
