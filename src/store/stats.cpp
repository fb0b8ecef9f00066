/*
 * Gathers the archive's figures and turns them into JSON. data_stats sums the per-status rows of
 * call_counts, while ingest_state combines the newest call times with the schedule switch from
 * app_settings. Each runs inside one store.read callback, and a failing query or column read fails
 * the whole result.
 */
#include "store/stats.h"

#include "store/sql.h"

namespace qedrin::store {

void to_json(Json& j, const DataStats& s) {
  j = Json::object();
  j["total"] = s.total;
  j["done"] = s.done;
  j["error"] = s.error;
  j["pending"] = s.pending;
  j["empty"] = s.empty;
}

void to_json(Json& j, const IngestState& s) {
  j = Json::object();
  j["last_called_at"] = or_null(s.last_called_at);
  j["last_added_at"] = or_null(s.last_added_at);
  j["days_since"] = or_null(s.days_since);
  j["schedule_on"] = s.schedule_on;
}

Result<DataStats> data_stats(Store& store) {
  return store.read([](Database& db) -> Result<DataStats> {
    // The counts the triggers keep per status: a few rows, however many
    // calls the archive holds.
    auto stmt = one_row(db,
                        "SELECT COALESCE(SUM(n), 0), COALESCE(SUM(CASE WHEN status = 'done' THEN n END), 0),"
                        " COALESCE(SUM(CASE WHEN status = 'error' THEN n END), 0),"
                        " COALESCE(SUM(CASE WHEN status = 'pending' THEN n END), 0), COALESCE(SUM(empty), 0)"
                        " FROM call_counts");
    if (!stmt.ok()) return err(stmt.error());
    DataStats s;
    // The order must match the selected columns. Rows of done (n 5, empty 1) and error (n 2, empty
    // 0) give total 7, done 5, error 2, pending 0, empty 1; empty overlaps the statuses and is not
    // added to total.
    std::int64_t* counts[] = {&s.total, &s.done, &s.error, &s.pending, &s.empty};
    for (int i = 0; i < 5; ++i) {
      auto v = int_at(*stmt, i);
      if (!v.ok()) return err(v.error());
      *counts[i] = *v;
    }
    return s;
  });
}

Result<IngestState> ingest_state(Store& store) {
  return store.read([](Database& db) -> Result<IngestState> {
    IngestState s;
    {
      // With no calls this still yields one row, of NULLs, so one_row succeeds and the optional
      // fields stay empty.
      auto stmt = one_row(db,
                          // One MAX per statement, so each reads one end of its index.
                          "SELECT (SELECT MAX(called_at) FROM calls), (SELECT MAX(created_at) FROM calls),"
                          " CAST(julianday('now') - julianday((SELECT MAX(created_at) FROM calls)) AS INTEGER)");
      if (!stmt.ok()) return err(stmt.error());
      auto called = opt_text_at(*stmt, 0);
      if (!called.ok()) return err(called.error());
      auto added = opt_text_at(*stmt, 1);
      if (!added.ok()) return err(added.error());
      // The cast drops the fraction, so 47 hours count as 1 day: elapsed time, not calendar dates.
      auto days = opt_int_at(*stmt, 2);
      if (!days.ok()) return err(days.error());
      s.last_called_at = std::move(called).value();
      s.last_added_at = std::move(added).value();
      if (s.last_added_at) s.days_since = *days;
    }
    // Read directly, so a failure is an error here, where get_setting would report no value.
    auto stmt = db.prepare("SELECT value FROM app_settings WHERE key='schedule_enabled'");
    if (!stmt.ok()) return err(stmt.error());
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (*row) {
      auto value = text_at(*stmt, 0);
      if (!value.ok()) return err(value.error());
      // The match is exact: "TRUE" or "yes" reads as off.
      s.schedule_on = *value == "1" || *value == "true";
    }
    return s;
  });
}

}  // namespace qedrin::store
