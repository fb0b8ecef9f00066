#include "intake/scan.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>

#include "core/utf8.h"
#include "customers/phonebook.h"
#include "intake/parser.h"
#include "intake/recording_types.h"
#include "intake/text.h"
#include "intake/vcf_import.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "store/calls.h"
#include "store/worklists.h"
#include "store/settings.h"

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

bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  auto sa = fs::file_size(a, ec1), sb = fs::file_size(b, ec2);
  if (ec1 || ec2 || sa != sb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  char ba[1 << 15], bb[1 << 15];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || std::char_traits<char>::compare(ba, bb, static_cast<std::size_t>(fa.gcount())) != 0)
      return false;
  }
  return fa.eof() && fb.eof();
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
  const std::string party =
      sanitize_file_part(info.phone ? *info.phone : info.contact_name ? *info.contact_name : "발신표시제한");
  return archive / d.substr(0, 4) / d.substr(4, 2) / (d.substr(0, 8) + "-" + d.substr(8, 6) + "_" + party + "." + ext);
}

// A filed recording whose call is still to be written.
struct PendingCall {
  std::string file_path;
  std::string file_name;
  RecordingNameInfo info;
  std::size_t slot;  // its place in the ids
};

// Each recording's call row is committed right after its move: a crash or a
// failed commit after a larger batch of moves would leave filed recordings
// without a row, unseen by every later scan. Batching was faster; it is not
// worth losing calls for.
constexpr std::size_t kCallsPerCommit = 1;

struct Walk {
  store::Store& db;
  bool recursive;
  fs::path archive;
  fs::path archive_canon;
  std::vector<std::int64_t>& ids;
  std::set<fs::path> walked;  // canonical folders, so a link loop is walked once
  std::vector<PendingCall> pending;
};

Status write_pending(Walk& w) {
  if (w.pending.empty()) return ok_status();
  Status written = w.db.with([&](store::Database& conn) -> Status {
    QEDRIN_TRY_STATUS(conn.exec("BEGIN IMMEDIATE"));
    Status result = ok_status();
    for (const PendingCall& p : w.pending) {
      auto id = store::insert_scanned_call_in(conn, p.file_path, p.file_name, p.info.phone, p.info.contact_name,
                                              p.info.contact_type, p.info.direction, p.info.called_at);
      if (!id.ok()) {
        result = err(id.error());
        break;
      }
      w.ids[p.slot] = *id;
    }
    // What was inserted before a failure stays, as with one commit per call.
    if (Status c = conn.exec("COMMIT"); !c.ok()) {
      (void)conn.exec("ROLLBACK");
      return c;
    }
    return result;
  });
  w.pending.clear();
  return written;
}

void file_vcard(Walk& w, const fs::path& file) {
  if (!import_vcf(w.db, file.string()).ok()) return;  // stays for the next scan
  fs::path dest = w.archive / "contacts" / text_or(file.filename(), "contacts.vcf");
  (void)move_into_archive(file, dest);  // a failed move leaves it for the next scan
}

Status file_recording(Walk& w, const fs::path& file) {
  const std::string name = text_or(file.filename(), "");
  const RecordingNameInfo info = parse_recording_name(name);
  fs::path dest = archive_destination(w.archive, file, info);

  bool filed = false;
  if (exists_at(dest)) {
    std::error_code e1, e2;
    fs::path src_canon = fs::canonical(file, e1), dest_canon = fs::canonical(dest, e2);
    if (e1 || e2 || src_canon == dest_canon) {
      filed = true;
    } else if (same_content(file, dest)) {
      std::error_code ignored;
      fs::remove(file, ignored);  // a second copy of a filed recording
      filed = true;
    } else {
      dest = unique_archive_name(dest);
    }
  }
  if (!filed) {
    auto moved = move_into_archive(file, dest);
    if (!moved.ok()) return err(moved.error());
    dest = *moved;
  }

  PendingCall call{dest.string(), name, info, w.ids.size()};
  if (!call.info.phone && call.info.contact_name)
    call.info.phone = store::phonebook_phones_for_name(w.db, *call.info.contact_name);
  w.ids.push_back(0);
  w.pending.push_back(std::move(call));
  if (w.pending.size() >= kCallsPerCommit) return write_pending(w);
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

fs::path resolve_archive_dir(store::Store& db) {
  auto value = store::get_setting(db, "archive_folder");
  if (value.ok() && value->has_value() && !trim(**value).empty()) return fs::path(**value);
  return platform::resolve_runtime_dir() / "archive" / "recordings";
}

std::string archive_base_dir(store::Store& db) { return resolve_archive_dir(db).string(); }

Result<std::vector<std::int64_t>> scan_recordings(store::Store& db, std::string_view folder, bool recursive) {
  std::lock_guard<std::mutex> one_scan(scan_lock());
  const fs::path archive = resolve_archive_dir(db);
  std::error_code ec;
  fs::create_directories(archive, ec);  // a failure shows when the first move fails

  const fs::path inbox{std::string(folder)};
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
  Walk w{db, recursive, archive, archive_canon, ids, {inbox_canon}, {}};
  Status walked = walk_folder(w, inbox);
  Status written = write_pending(w);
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
  const std::string stem = text_or(wanted.stem(), "rec");
  std::string ext = wanted.extension().string();
  ext = ext.size() < 2 || !is_valid_utf8(ext) ? "dat" : ext.substr(1);
  const fs::path folder = wanted.parent_path();
  auto candidate = [&](std::uint64_t n) { return folder / fmt::format("{}~{}.{}", stem, n, ext); };
  for (std::uint64_t n = 2; n <= 999; ++n) {
    fs::path c = candidate(n);
    if (!exists_at(c)) return c;
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  return candidate(static_cast<std::uint64_t>(nanos));
}

Result<fs::path> move_into_archive(const fs::path& source, fs::path destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return err(ec.message());
  // Bounded: each taken name moves on to the next free one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::error_code rc = platform::rename_no_replace(source, destination);
    if (!rc) return destination;
    if (rc != std::errc::file_exists) {
      rc = platform::copy_no_replace(source, destination);
      if (!rc) {
        fs::remove(source, ec);  // a failed delete leaves the recording twice, never lost
        return destination;
      }
      if (rc != std::errc::file_exists) return err("보관함 이동 실패: " + rc.message());
    }
    destination = unique_archive_name(destination);
  }
  return err("보관함 이동 실패: " + std::make_error_code(std::errc::file_exists).message());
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
