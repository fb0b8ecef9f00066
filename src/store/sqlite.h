#pragma once
// Thin RAII layer over the SQLite C API. Values reach statements only as bound
// parameters; every failure comes back as the database's own error text.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::store {

class Statement;

// How long a connection waits for another's lock before it answers busy.
inline constexpr int kBusyTimeoutMs = 5000;

class Database {
 public:
  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens (creating when missing) the file read-write; the caller serialises
  // every use, so SQLite's own mutex is off.
  static Result<Database> open(const std::string& path);
  // Opens an existing file for reading only (query_only), with the same busy
  // timeout as the writer; for the store's read connections.
  static Result<Database> open_read_only(const std::string& path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  std::string error_text() const;

  // Runs a batch of statements with no parameters (fixed text only).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t changes() const;
  // The rowid of the last row this connection inserted.
  std::int64_t last_insert_rowid() const;
  void close();

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in the statement text (?1, ?2, …).
  Status bind(int index, std::int64_t value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const std::optional<std::string>& value);
  Status bind(int index, const std::optional<std::int64_t>& value);
  Status bind(int index, std::nullopt_t);
  Status bind(int index, bool value) = delete;
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }

  // Binds the values to ?1, ?2, … in order.
  template <typename... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status result = ok_status();
    ((result = result.ok() ? bind(++index, args) : result), ...);
    (void)index;
    return result;
  }

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();
  // Back before the first step, to be bound and run again.
  void reset();

  int column_count() const;
  // -1 when the result has no column of that name.
  int column_index(std::string_view name) const;
  int column_type(int column) const;
  bool is_null(int column) const;
  std::int64_t column_int64(int column) const;
  // The column's text; an error when SQLite could not produce it.
  Result<std::string> column_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Status check_bind(int rc);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Copies the write-ahead log into the file and empties it, without waiting
// for anyone: with a reader in it the log is left as it is, for the next
// checkpoint. A log left with pages is read through at every start after.
void fold_log(Database& db);

}  // namespace qedrin::store
