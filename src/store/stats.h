/*
 * Pairs two plain result structs with functions that take a Store and return them in a Result, so
 * a failure stays distinct from counts that are zero. Each has its own JSON writer.
 */
#pragma once
// Dashboard counts over the whole calls table and the freshness of the archive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "store/row.h"
#include "store/sql.h"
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
  // An empty optional keeps "no value" apart from 0 days.
  std::optional<std::int64_t> days_since;
  bool schedule_on = false;
};
void to_json(Json& j, const IngestState& s);

Result<DataStats> data_stats(Store& store);
Result<IngestState> ingest_state(Store& store);

}  // namespace qedrin::store
