#pragma once
// The shape of archive.db: each folder's part of the schema, later columns,
// trigger repair.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

// One folder's tables. The folder that owns a table keeps its statements;
// the program hands the store the list of parts it opens the file with.
struct SchemaPart {
  // CREATE … IF NOT EXISTS of the part's tables, indexes and triggers.
  std::string_view tables;
  // Run after every part's tables exist: later columns, side tables, the
  // first fill on an older file. Answers the database's text on failure.
  Status (*after_open)(Database&) = nullptr;
};
using SchemaParts = std::vector<SchemaPart>;

// The store's own tables: the calls, their search index and side tables,
// settings, watch words, to-do marks and the human score verdicts.
SchemaPart schema_part();

// Opens the file at `path` (its folder is created first) and brings it to the
// schema of `parts`, in their order. Each failing step answers with its own
// message, a colon and the database's text.
Result<Database> open_database(const std::string& path, const SchemaParts& parts);

// Adds `declaration` to `table` unless a column `column` exists. The names are
// fixed names of this program, never outside input.
Status add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                             std::string_view declaration);

// Whether the file has a table of that name.
Result<bool> table_exists(Database& db, std::string_view name);

}  // namespace qedrin::store
