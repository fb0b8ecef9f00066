#pragma once
// The shape of archive.db: the schema script, later columns, trigger repair.
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

// Opens the file at `path` (its folder is created first) and brings it to the
// current schema. Each failing step answers with its own message, a colon and
// the database's text.
Result<Database> open_database(const std::string& path);

// Adds `declaration` to `table` unless a column `column` exists. The names are
// fixed names of this program, never outside input.
Status add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                             std::string_view declaration);

}  // namespace qedrin::store
