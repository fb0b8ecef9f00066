/*
 * Finds, counts and deletes rows of the calls table in bulk: empty calls, failed ones, those whose
 * path matches a pattern, and those whose recording is gone. The plain cases pass a fixed WHERE
 * clause to count_query or delete_query. The missing-file cases read the paths, ask file_state
 * about the disk, and act only on a definite Missing. They take the filing lock before entering
 * the store, and a new caller of both locks must keep that order.
 */
#include "store/cleanup.h"

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "store/calls.h"
#include "store/durable.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::store {
namespace {

// Goes straight after WHERE in both the count and the deletion, so the two agree on what is empty.
// The text equals the condition of idx_calls_empty in derived.cpp, which lets SQLite use that
// partial index; change both together.
constexpr std::string_view kEmpty = "(transcript IS NULL OR transcript='') AND (summary IS NULL OR summary='')";

Result<std::int64_t> count_query(Database& db, std::string_view sql, const OptText& param) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  if (param) QEDRIN_TRY_STATUS(stmt->bind_all(*param));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  // COUNT(*) gives one row even for an empty table, so no row at all is an error and not a zero.
  if (!*row) return err("조회 결과가 없습니다");
  return int_at(*stmt, 0);
}

Result<std::uint64_t> delete_query(Store& store, std::string_view sql, const OptText& param) {
  return store.with([&](Database& db) -> Result<std::uint64_t> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    if (param) QEDRIN_TRY_STATUS(stmt->bind_all(*param));
    QEDRIN_TRY_STATUS(stmt->run());
    // Read inside the same callback as the deletion, before another statement on this connection
    // can replace the number.
    return static_cast<std::uint64_t>(db.changes());
  });
}

// "2024" becomes "%2024%". An empty pattern becomes "%%", which matches every path that is not
// NULL.
std::string like_contains(std::string_view pattern) { return "%" + std::string(pattern) + "%"; }

// A copy path that is NULL or empty names no copy at all.
FileState copy_state(const OptText& stream_path) {
  // file_state would answer Unknown for an empty path, and delete_missing_file_calls would then
  // keep a call that has neither file.
  if (!stream_path || stream_path->empty()) return FileState::Missing;
  return file_state(*stream_path);
}

struct MissingRow {
  std::int64_t id = 0;
  OptText stream_path;
};

}  // namespace

FileState file_state(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return FileState::Unknown;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // The type is tested before the error code, since an absent file may set the code too. Any other
  // failure, such as a refused permission, ends as Unknown.
  if (st.type() != fs::file_type::not_found) {
    return ec ? FileState::Unknown : FileState::Exists;
  }
  fs::path folder = fs::path(path).parent_path();
  // A bare name such as "a.wav" has no parent path; its folder is the current directory.
  if (folder.empty()) folder = ".";
  std::error_code folder_ec;
  const fs::file_status fst = fs::status(folder, folder_ec);
  // For "D:/rec/a.wav" with the drive away, the folder is absent as well, so the answer is Unknown
  // and the call is kept.
  return !folder_ec && fs::is_directory(fst) ? FileState::Missing : FileState::Unknown;
}

Result<std::int64_t> count_empty_calls(Store& store) {
  return store.read([&](Database& db) {
    return count_query(db, "SELECT COUNT(*) FROM calls WHERE " + std::string(kEmpty), std::nullopt);
  });
}

Result<std::uint64_t> delete_empty_calls(Store& store) {
  return delete_query(store, "DELETE FROM calls WHERE " + std::string(kEmpty), std::nullopt);
}

Result<std::uint64_t> delete_error_calls(Store& store) {
  return delete_query(store, "DELETE FROM calls WHERE status='error'", std::nullopt);
}

Result<std::uint64_t> delete_all_calls(Store& store) { return delete_query(store, "DELETE FROM calls", std::nullopt); }

Result<std::int64_t> count_calls_by_path_pattern(Store& store, std::string_view pattern) {
  return store.with([&](Database& db) {
    return count_query(db, "SELECT COUNT(*) FROM calls WHERE file_path LIKE ?1", like_contains(pattern));
  });
}

Result<std::uint64_t> delete_calls_by_path_pattern(Store& store, std::string_view pattern,
                                                   std::optional<std::int64_t> expected) {
  if (!expected) return delete_query(store, "DELETE FROM calls WHERE file_path LIKE ?1", like_contains(pattern));
  // The count and the deletion share one transaction under the writer's lock,
  // so nothing that arrived after the user saw the count is deleted with it.
  return store.with([&](Database& db) -> Result<std::uint64_t> {
    // Lives outside the transaction because its callback can answer only a Status.
    std::uint64_t deleted = 0;
    Status done = in_transaction(db, [&](Database& d) -> Status {
      auto now = count_query(d, "SELECT COUNT(*) FROM calls WHERE file_path LIKE ?1", like_contains(pattern));
      if (!now.ok()) return err(now.error());
      // With 12 confirmed and 13 found now, the function returns before the DELETE. Fewer matches
      // than confirmed refuse it just the same.
      if (*now != *expected) {
        return err(fmt::format("확인한 뒤 목록이 바뀌어 지우지 않았습니다 (확인 {}건, 지금 {}건). 다시 시도해 주세요.",
                               *expected, *now));
      }
      QEDRIN_TRY_STATUS(run_write(d, "DELETE FROM calls WHERE file_path LIKE ?1", like_contains(pattern)));
      deleted = static_cast<std::uint64_t>(d.changes());
      return ok_status();
    });
    if (!done.ok()) return err(done.error());
    return deleted;
  });
}

Result<std::int64_t> count_missing_file_calls(Store& store) {
  // Not while a scan's files are on their way to rows already written.
  std::unique_lock filing(store.filing());
  return store.with([&](Database& db) -> Result<std::int64_t> {
    auto stmt = db.prepare("SELECT file_path, stream_path FROM calls");
    if (!stmt.ok()) return err(stmt.error());
    // A row that cannot be read is not counted, and does not stop the count.
    auto gone = collect_rows_lenient<bool>(*stmt, [](const Statement& s) -> Result<bool> {
      auto path = text_at(s, 0);
      if (!path.ok()) return err(path.error());
      auto copy = opt_text_at(s, 1);
      if (!copy.ok()) return err(copy.error());
      // The copy is looked up only when the recording is Missing. An Unknown on either side leaves
      // the call out of the count.
      return file_state(*path) == FileState::Missing && copy_state(*copy) == FileState::Missing;
    });
    std::int64_t n = 0;
    for (bool g : gone) n += g ? 1 : 0;
    return n;
  });
}

Result<std::uint64_t> delete_missing_file_calls(Store& store) {
  std::unique_lock filing(store.filing());
  return store.with([&](Database& db) -> Result<std::uint64_t> {
    // The rows are gathered first and the SELECT closed at the end of the block, so calls is not
    // changed while a statement is still reading it.
    std::vector<MissingRow> missing;
    {
      auto stmt = db.prepare("SELECT id, file_path, stream_path FROM calls");
      if (!stmt.ok()) return err(stmt.error());
      // Skipped as in the count.
      auto rows = collect_rows_lenient<std::optional<MissingRow>>(
          *stmt, [](const Statement& s) -> Result<std::optional<MissingRow>> {
            auto id = int_at(s, 0);
            if (!id.ok()) return err(id.error());
            auto path = text_at(s, 1);
            if (!path.ok()) return err(path.error());
            auto copy = opt_text_at(s, 2);
            if (!copy.ok()) return err(copy.error());
            // An empty optional marks a row that was read and needs no change; the loop below
            // drops it.
            if (file_state(*path) != FileState::Missing) return std::optional<MissingRow>{};
            return std::optional<MissingRow>{MissingRow{*id, std::move(copy).value()}};
          });
      for (auto& r : rows) {
        if (r) missing.push_back(std::move(*r));
      }
    }
    // Each change stands on its own: a failure part-way ends the run and
    // keeps what was done before it.
    std::uint64_t deleted = 0;
    for (const MissingRow& row : missing) {
      switch (copy_state(row.stream_path)) {
        case FileState::Exists:
          // The path is set here, since copy_state answers Missing for a NULL one. If another call
          // already has the copy as its file_path, the update changes nothing and this call stays
          // as it was.
          QEDRIN_TRY_STATUS(run_write(db,
                                      "UPDATE calls SET file_path=?2 WHERE id=?1 AND NOT EXISTS(SELECT 1 "
                                      "FROM calls c2 WHERE c2.id<>?1 AND c2.file_path=?2)",
                                      row.id, *row.stream_path));
          break;
        case FileState::Missing: {
          QEDRIN_TRY_STATUS(run_write(db, "DELETE FROM calls WHERE id=?1", row.id));
          // Only deletions are added up; a call pointed at its copy is not part of the answer.
          deleted += static_cast<std::uint64_t>(db.changes());
          break;
        }
        case FileState::Unknown:
          break;  // the copy may be on a drive that is away: keep the call
      }
    }
    return deleted;
  });
}

Status optimize_index(Store& store) {
  // Inserting 'optimize' into the column named after the table is a full-text command: it merges
  // the index's segments and adds no row.
  return store.with([&](Database& db) { return run_write(db, "INSERT INTO calls_fts(calls_fts) VALUES('optimize')"); });
}

}  // namespace qedrin::store
