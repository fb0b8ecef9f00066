/*
 * Files scanned recordings as call rows. Two statements, a lookup by path and an insert, are
 * prepared once, then reset and rebound for each recording. A separate session object tunes the
 * store's connection while it lives.
 */
#include "store/filing.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "store/row.h"

namespace qedrin::store {

Result<CallFiler> CallFiler::prepare(Database& db) {
  auto owner = db.prepare("SELECT id, file_name FROM calls WHERE file_path = ?1");
  if (!owner.ok()) return err(owner.error());
  auto insert = db.prepare(
      "INSERT INTO calls(file_path, file_name, phone, contact_name, contact_type, direction, called_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert.ok()) return err(insert.error());
  return CallFiler(db, std::move(owner).value(), std::move(insert).value());
}

Result<std::optional<PathOwner>> CallFiler::owner_of(std::string_view file_path) {
  // SQLite refuses to bind a statement stepped since its last reset, and the early returns below
  // leave it that way.
  sqlite3_reset(owner_.handle());
  QEDRIN_TRY_STATUS(owner_.bind_all(file_path));
  auto row = owner_.step();
  if (!row.ok()) return err(row.error());
  if (!*row) return std::optional<PathOwner>{};
  auto id = int_at(owner_, 0);
  if (!id.ok()) return err(id.error());
  auto name = text_at(owner_, 1);
  if (!name.ok()) return err(name.error());
  PathOwner found{*id, std::move(name).value()};
  // Ends the read that the found row would otherwise hold open until the next lookup.
  sqlite3_reset(owner_.handle());
  return std::optional<PathOwner>(std::move(found));
}

Result<std::int64_t> CallFiler::insert(const ScannedCall& c) {
  sqlite3_reset(insert_.handle());
  QEDRIN_TRY_STATUS(
      insert_.bind_all(c.file_path, c.file_name, c.phone, c.contact_name, c.contact_type, c.direction, c.called_at));
  QEDRIN_TRY_STATUS(insert_.run());
  // Rows added by triggers do not alter this value once they finish, so it is still the new
  // call's.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_->handle()));
}

// Failing, each of these only leaves the scan slower.
FilingSession::FilingSession(Store& store) : store_(store) {
  (void)store_.with([](Database& db) {
    // A negative cache_size counts KiB, so 65536 gives 64 MiB; the checkpoint limit counts pages.
    return db.exec(fmt::format("PRAGMA cache_size=-{}; PRAGMA wal_autocheckpoint={}", kCacheKiB, kCheckpointPages));
  });
}

// The passive checkpoint does not wait for readers, so part of the log may stay uncopied.
FilingSession::~FilingSession() {
  (void)store_.with([](Database& db) {
    (void)db.exec("PRAGMA wal_autocheckpoint=1000; PRAGMA wal_checkpoint(PASSIVE); PRAGMA cache_size=-2000");
    sqlite3_db_release_memory(db.handle());  // the scan's pages handed back
    return ok_status();
  });
}

}  // namespace qedrin::store
