#pragma once
// Dashboard counts over the whole calls table and the freshness of the archive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "store/row.h"
#include "store/store.h"

namespace qedrin::store {

struct DataStats {
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t error = 0;
  std::int64_t pending = 0;
  std::int64_t empty = 0;
};
void to_json(Json& j, const DataStats& s);

struct IngestState {
  std::optional<std::string> last_called_at;
  std::optional<std::string> last_added_at;
  std::optional<std::int64_t> days_since;
  bool schedule_on = false;
};
void to_json(Json& j, const IngestState& s);

Result<DataStats> data_stats(Store& store);
Result<IngestState> ingest_state(Store& store);

// Prepares `sql`, binds the values and steps once: the statement stands on
// its first row, or an error when there is none. For one-row aggregates.
template <typename... Args>
Result<Statement> one_row(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind_all(args...));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return err("조회 결과가 없습니다");
  return std::move(stmt).value();
}

// The integer of a one-row, one-column count.
template <typename... Args>
Result<std::int64_t> count_of(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = one_row(db, sql, args...);
  if (!stmt.ok()) return err(stmt.error());
  return int_at(*stmt, 0);
}

}  // namespace qedrin::store
