#pragma once
// Small pieces shared by the customer-record tables.
#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::customers {

using qedrin::or_null;

inline Status bind_opt_int(store::Statement& stmt, int index, std::optional<std::int64_t> v) {
  return v ? stmt.bind(index, *v) : stmt.bind(index, std::nullopt);
}

inline std::int64_t last_insert_id(store::Database& conn) {
  return conn.last_insert_rowid();
}

}  // namespace qedrin::customers
