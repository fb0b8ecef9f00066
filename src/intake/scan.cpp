/*
 * Brings new recordings and contact cards from the inbox folder into the archive, and can re-read
 * the file names of calls already stored. A scan first makes sure that the two folders do not
 * overlap, then walks the inbox and queues recordings, which are written in batches. A contact
 * card forces the queued batch out before it is imported. The list of ids is shared between the
 * scan and the filing run, with one slot per recording in walk order. Calls left unfiled by an
 * error remain for the closing write_batch.
 */
#include "intake/scan.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "core/utf8.h"
#include "customers/phonebook.h"
#include "intake/inbox_walk.h"
#include "intake/parser.h"
#include "intake/vcf_import.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "store/calls.h"
#include "store/filing.h"
#include "store/worklists.h"

namespace qedrin::intake {
namespace {

namespace fs = std::filesystem;

// Two scans at once (page and scheduler) would race for the same files.
std::mutex& scan_lock() {
  static std::mutex m;
  return m;
}

// Compares whole path components, so "/a/b" is a prefix of "/a/b/c" but not of "/a/bc". Equal
// paths count as prefixes of each other.
bool is_prefix_of(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

struct Filer {
  store::Store& db;
  fs::path archive;
  std::vector<std::int64_t>& ids;
  std::map<std::string, std::optional<std::string>> phones;  // phone book answers by name
  filing::FilingRun filing;
};

void file_vcard(Filer& w, const fs::path& file) {
  // The import comes before the move: a card that cannot be read must not disappear into the
  // archive.
  if (!import_vcf(w.db, file.string()).ok()) return;  // stays for the next scan
  w.phones.clear();                                   // the phone book changed
  fs::path dest = w.archive / "contacts" / filing::text_or(file.filename(), "contacts.vcf");
  (void)move_into_archive(file, dest);  // a failed move leaves it for the next scan
}

// Queues one recording and writes the batch once it is full. A call with a name but no number gets
// its number from the phone book where that has one.
Status file_recording(Filer& w, WalkedFile& file) {
  // Must run before the next line, which moves file.path away.
  if (file.content) w.filing.content.keep(file.path.native(), *file.content);
  // ids.size() is the index of the slot that the push_back below creates, so nothing may be added
  // to `ids` in between.
  filing::Found f{std::move(file.path), std::move(file.call), w.ids.size()};
  if (!f.call.phone && f.call.contact_name) {
    auto known = w.phones.find(*f.call.contact_name);
    // "No number" is remembered as well, so a name missing from the phone book is looked up only
    // once until the next card import clears the answers.
    if (known == w.phones.end())
      known = w.phones.emplace(*f.call.contact_name, customers::phonebook_phones_for_name(w.db, *f.call.contact_name))
                  .first;
    f.call.phone = known->second;
  }
  w.ids.push_back(0);
  w.filing.found.push_back(std::move(f));
  if (w.filing.found.size() >= filing::kCallsPerBatch) return filing::write_batch(w.filing);
  return ok_status();
}

void log_scan_line(const ScanHooks& hooks, const std::string& line) {
  if (hooks.log) {
    hooks.log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Files what the walk hands over, in its order.
Status file_walked(Filer& w, InboxWalk& walk) {
  for (;;) {
    std::vector<WalkedFile> files = walk.next();
    // An empty list means the walk has ended, whether it is complete or was stopped by an error;
    // outcome() tells which.
    if (files.empty()) return walk.outcome();
    for (WalkedFile& f : files) {
      if (f.kind == WalkedFile::Kind::vcard) {
        // The recordings met before it get their rows first, so that the
        // import's back-fill gives those known by name their number too.
        QEDRIN_TRY_STATUS(filing::write_batch(w.filing));
        file_vcard(w, f.path);
      } else {
        QEDRIN_TRY_STATUS(file_recording(w, f));
      }
    }
  }
}

}  // namespace

Result<std::vector<std::int64_t>> scan_recordings(store::Store& db, std::string_view folder, bool recursive,
                                                  const ScanHooks& hooks) {
  std::lock_guard<std::mutex> one_scan(scan_lock());
  auto inbox_path = platform::path_from_text(folder);
  if (!inbox_path.ok()) return err(inbox_path.error());
  auto archive_path = resolve_archive_dir(db);
  if (!archive_path.ok()) return err(archive_path.error());
  const fs::path archive = std::move(*archive_path);
  // Asked before the archive folder is created below; afterwards the answer could be the archive
  // itself.
  const fs::path flush_top = platform::existing_ancestor(archive);
  std::error_code ec;
  (void)platform::create_private_folder(archive);  // a failure shows when the first move fails

  const fs::path inbox = std::move(*inbox_path);
  // The overlap checks need canonical paths, since a link or ".." could make the same folder look
  // like two.
  fs::path inbox_canon = fs::canonical(inbox, ec);
  if (ec || folder.empty()) return err(fmt::format("녹음 폴더를 찾을 수 없습니다: {}", folder));
  fs::path archive_canon = fs::canonical(archive, ec);
  if (ec) archive_canon = archive;

  // Tested before the prefix checks, which are also true for equal paths and would give the wrong
  // message.
  if (inbox_canon == archive_canon)
    return err(
        "녹음 폴더와 보관함이 같은 폴더입니다. 보관함은 정리된 결과가 저장되는 곳이라 스캔 대상이 될 수 없습니다 — "
        "녹음 폴더를 다른 곳으로 지정하세요.");
  if (is_prefix_of(archive_canon, inbox_canon))
    return err(
        "녹음 폴더가 보관함 안에 있습니다. 보관된 파일을 다시 스캔하면 기존 통화 기록과의 연결이 끊어지므로 진행할 "
        "수 없습니다 — 폴더를 분리하세요.");
  // An archive inside the inbox is a problem only if subfolders are scanned too, so a flat scan is
  // let through.
  if (recursive && is_prefix_of(inbox_canon, archive_canon))
    return err(
        "녹음 폴더와 보관함이 겹칩니다(보관함이 녹음 폴더 안에 있음). 하위 폴더 포함 스캔 시 보관된 파일이 다시 "
        "스캔되므로 진행할 수 없습니다 — 폴더를 분리하세요.");

  store::FilingSession session(db);
  std::vector<std::int64_t> ids;
  Filer w{db, archive, ids, {}, {db, ids, flush_top, {}, {}, {}, {}, {}, hooks, {}, {}}};
  InboxWalk walk({inbox, inbox_canon, archive, archive_canon, recursive});
  Status walked = file_walked(w, walk);
  // What the walk found before it stopped is still filed.
  Status written = filing::write_batch(w.filing);
  // Links and files still being recorded are logged before the errors are returned, so a scan that
  // fails midway reports them too.
  for (const fs::path& link : walk.skipped_links())
    log_scan_line(hooks, fmt::format("심볼릭 링크는 보관함으로 가져오지 않고 녹음 폴더에 그대로 두었습니다: {}",
                                     filing::text_or(link, "(이름을 글자로 읽을 수 없는 파일)")));
  for (const fs::path& busy : w.filing.still_writing)
    log_scan_line(hooks, fmt::format("아직 녹음 중인 파일은 녹음 폴더에 두었습니다 — 다음 스캔에서 가져옵니다: {}",
                                     filing::text_or(busy, "(이름을 글자로 읽을 수 없는 파일)")));
  // When both the walk and the last write failed, the walk's error is the one returned.
  if (!walked.ok()) return err(walked.error());
  if (!written.ok()) return err(written.error());
  // Slots still holding the 0 from file_recording belong to recordings that got no id.
  std::erase(ids, 0);
  return ids;
}

// Parses each stored file name again and hands the fields to the store. The number comes from the
// name alone, without the phone book lookup of a scan. The first failed update ends the run with
// its error, and the count so far is not reported.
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

}  // namespace qedrin::intake
