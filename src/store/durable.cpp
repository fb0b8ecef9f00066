/*
 * Runs a caller's writes as one transaction, with a variant that raises the connection's sync
 * level around it and a path replacement built on that variant; the caller must have no
 * transaction open, since BEGIN does not nest.
 */
#include "store/durable.h"

#include "store/calls.h"
#include "store/sql.h"

namespace qedrin::store {

Status in_transaction(Database& db, const std::function<Status(Database&)>& write) {
  QEDRIN_TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
  Status s = write(db);
  if (s.ok()) s = db.exec("COMMIT");
  // Also reached when COMMIT itself fails, which can leave the transaction open; the result is
  // dropped so the caller gets the first error.
  if (!s.ok()) (void)db.exec("ROLLBACK");
  return s;
}

// SQLite refuses to change the level inside a transaction, so it brackets it.
Status write_durably(Database& db, const std::function<Status(Database&)>& write) {
  QEDRIN_TRY_STATUS(db.exec("PRAGMA synchronous=FULL"));
  Status s = in_transaction(db, write);
  (void)db.exec("PRAGMA synchronous=NORMAL");  // failing, it only stays slower
  return s;
}

Result<bool> replace_call_file_path_durably(Store& store, std::int64_t id, std::string_view was,
                                            std::string_view path) {
  return store.with([&](Database& db) -> Result<bool> {
    bool replaced = false;
    QEDRIN_TRY_STATUS(write_durably(db, [&](Database& d) -> Status {
      QEDRIN_TRY_STATUS(run_write(d, "UPDATE calls SET file_path=?2 WHERE id=?1 AND file_path=?3", id, path, was));
      // No matching row is still a success: changes() is 0, so the answer is false, not an error.
      replaced = d.changes() == 1;
      return ok_status();
    }));
    return replaced;
  });
}

}  // namespace qedrin::store
