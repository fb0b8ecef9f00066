#include "store/durable.h"

#include "store/calls.h"
#include "store/sql.h"

namespace qedrin::store {

Status in_transaction(Database& db, const std::function<Status(Database&)>& write) {
  QEDRIN_TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
  Status s = write(db);
  if (s.ok()) s = db.exec("COMMIT");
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

Status set_call_file_path_durably(Store& store, std::int64_t id, std::string_view path) {
  return store.with([&](Database& db) {
    return write_durably(
        db, [&](Database& d) { return run_write(d, "UPDATE calls SET file_path=?2 WHERE id=?1", id, path); });
  });
}

}  // namespace qedrin::store
