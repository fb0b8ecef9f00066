#pragma once
// Small pieces shared by the customer-record tables.
#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::customers {

using qedrin::or_null;

inline std::int64_t last_insert_id(store::Database& conn) { return conn.last_insert_rowid(); }

}  // namespace qedrin::customers
