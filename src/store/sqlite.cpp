#include "store/sqlite.h"

#include <mutex>
#include <utility>

namespace qedrin::store {

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

namespace {

// A write inside a transaction keeps its undo pages in a statement journal;
// past SQLite's default 64 KiB that journal becomes a temporary file, which
// turned every insert of a large filing batch into a dozen extra writes.
// Such an insert needs under 120 KiB; the journal takes a block of this size
// for each statement that writes, so it is not made larger than needed.
// It must also stay under 128 KiB: on spilling, SQLite writes each block in
// one call, and the Unix file layer writes at most 128 KiB - 1 bytes a call,
// so a larger block failed the statement with "database or disk is full".
constexpr int kStatementJournalInMemory = 120 * 1024;

void configure_sqlite_once() {
  static std::once_flag once;
  // Must come before SQLite's first use; a later call is refused and harmless.
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
    // No bulk block of pages per page cache. Every temporary table (an IN
    // list, a sort) has a cache of its own, and its fresh 80 KiB block, freed
    // again at the statement's end, made the threads' heaps grow and shrink
    // each time: page faults and TLB flushes worth milliseconds per lookup.
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // Memory statistics take one process-wide mutex on every allocation:
    // reads on the read connections queued behind each other there.
    // Nothing here asks SQLite for its memory figures.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

}  // namespace

Result<Database> Database::open(const std::string& path) {
  configure_sqlite_once();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return err(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

void fold_log(Database& db) {
  if (!db.is_open()) return;
  sqlite3_busy_timeout(db.handle(), 0);
  (void)sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
}

Result<Database> Database::open_read_only(const std::string& path) {
  // Opened like the writer, so that the WAL index is shared with it;
  // query_only refuses every change on this connection.
  auto opened = open(path);
  if (!opened.ok()) return err(opened.error());
  Database out = std::move(opened).value();
  sqlite3_busy_timeout(out.handle(), kBusyTimeoutMs);
  if (auto s = out.exec("PRAGMA query_only=1"); !s.ok()) return err(s.error());
  return out;
}

std::string Database::error_text() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "database is not open"; }

Status Database::exec(std::string_view sql) {
  if (db_ == nullptr) return err(error_text());
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string out = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return err(std::move(out));
  }
  return ok_status();
}

Result<Statement> Database::prepare(std::string_view sql) {
  if (db_ == nullptr) return err(error_text());
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(error_text());
  }
  if (stmt == nullptr) return err("empty statement");
  return Statement(stmt, db_);
}

std::int64_t Database::last_insert_rowid() const { return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)); }

std::int64_t Database::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return ok_status();
  return err(sqlite3_errmsg(db_));
}

Status Statement::bind(int index, std::int64_t value) { return check_bind(sqlite3_bind_int64(stmt_, index, value)); }

Status Statement::bind(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::string>& value) {
  if (!value) return bind(index, std::nullopt);
  return bind(index, std::string_view(*value));
}

Status Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (!value) return bind(index, std::nullopt);
  return bind(index, *value);
}

Status Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(sqlite3_errmsg(db_));
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row.ok()) return err(row.error());
    if (!*row) return ok_status();
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_index(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* col = sqlite3_column_name(stmt_, i);
    if (col != nullptr && name == col) return i;
  }
  return -1;
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

Result<std::string> Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) {
    if (sqlite3_errcode(db_) == SQLITE_NOMEM) return err(sqlite3_errmsg(db_));
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

}  // namespace qedrin::store
