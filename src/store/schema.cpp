/*
 * Opening goes in a fixed order: the file is made private, the connection gets its lock timeout
 * and journal mode, every part's tables are created, and then each part's later steps run. For the
 * calls, those steps add columns an older file lacks, replace an outdated update trigger and bring
 * the derived data up to date. The schema text and the column steps test for what already exists,
 * so they can run again at each open. The first failing step ends the opening with an error that
 * names it.
 */
#include "store/schema.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "store/derived.h"

namespace qedrin::store {
namespace {

// Shared by the schema and the repair, so a new file and a repaired one get the same trigger. The
// index keeps no copy of the text, so its 'delete' row must carry the old values exactly as they
// were indexed; other values would leave stale entries behind. The old entry goes out before the
// new one comes in, under the same rowid.
#define QEDRIN_CALLS_AU                                                                              \
  "CREATE TRIGGER IF NOT EXISTS calls_au AFTER UPDATE OF transcript, summary, memo ON calls BEGIN\n" \
  "  INSERT INTO calls_fts(calls_fts, rowid, transcript, summary, memo)\n"                           \
  "    VALUES('delete', old.id, old.transcript, old.summary, old.memo);\n"                           \
  "  INSERT INTO calls_fts(rowid, transcript, summary, memo)\n"                                      \
  "    VALUES(new.id, new.transcript, new.summary, new.memo);\n"                                     \
  "END;\n"

// IF NOT EXISTS leaves an existing table or trigger as it is, so an edit here reaches new files
// only: a later column also needs a row in kMigrations, and a changed trigger needs a repair. The
// three calls_* triggers are what keeps calls_fts in step with calls. The trigram tokenizer
// matches substrings, but only of three characters or more.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS calls (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  file_path TEXT NOT NULL UNIQUE,\n"
    "  file_name TEXT NOT NULL,\n"
    "  phone TEXT,\n"
    "  contact_name TEXT,\n"
    "  contact_type TEXT NOT NULL DEFAULT 'private',\n"
    "  direction TEXT,\n"
    "  called_at TEXT,\n"
    "  duration_sec INTEGER NOT NULL DEFAULT 0,\n"
    "  transcript TEXT,\n"
    "  summary TEXT,\n"
    "  memo TEXT,\n"
    "  speakers TEXT,\n"
    "  status TEXT NOT NULL DEFAULT 'pending',\n"
    "  error TEXT,\n"
    "  processed_at TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_phone ON calls(phone);\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_called_at ON calls(called_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_status ON calls(status);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS calls_fts USING fts5(\n"
    "  transcript, summary, memo,\n"
    "  content='calls', content_rowid='id', tokenize='trigram'\n"
    ");\n"
    "CREATE TRIGGER IF NOT EXISTS calls_ai AFTER INSERT ON calls BEGIN\n"
    "  INSERT INTO calls_fts(rowid, transcript, summary, memo)\n"
    "    VALUES(new.id, new.transcript, new.summary, new.memo);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_ad AFTER DELETE ON calls BEGIN\n"
    "  INSERT INTO calls_fts(calls_fts, rowid, transcript, summary, memo)\n"
    "    VALUES('delete', old.id, old.transcript, old.summary, old.memo);\n"
    "END;\n" QEDRIN_CALLS_AU
    "CREATE TABLE IF NOT EXISTS keywords (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  word TEXT NOT NULL UNIQUE,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS app_settings (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS todo_done (\n"
    "  call_id INTEGER NOT NULL,\n"
    "  todo TEXT NOT NULL,\n"
    "  at TEXT NOT NULL DEFAULT (datetime('now','localtime')),\n"
    "  PRIMARY KEY (call_id, todo)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS score_human (\n"
    "  call_id INTEGER NOT NULL,\n"
    "  code TEXT NOT NULL,\n"
    "  verdict TEXT NOT NULL,\n"
    "  at TEXT NOT NULL DEFAULT (datetime('now','localtime')),\n"
    "  PRIMARY KEY (call_id, code)\n"
    ");\n";

// The DROP is needed because CREATE TRIGGER IF NOT EXISTS would keep a trigger of that name,
// whatever its body.
constexpr std::string_view kRepairCallsAu = "DROP TRIGGER IF EXISTS calls_au;\n" QEDRIN_CALLS_AU;

#undef QEDRIN_CALLS_AU

// The column is the name looked for and the declaration is the text after ADD COLUMN, so both must
// start with the same name. If they differed, the column would still seem missing at the next open
// and the ALTER would fail as a duplicate.
struct Migration {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

// None of these has a default or NOT NULL, so rows that were there before the column read as NULL.
constexpr Migration kMigrations[] = {
    {"calls", "handled_by_agent_id", "handled_by_agent_id INTEGER"},
    {"calls", "category", "category TEXT"},
    {"calls", "summary_line", "summary_line TEXT"},
    {"calls", "stream_path", "stream_path TEXT"},
    {"calls", "facts", "facts TEXT"},
    {"calls", "score", "score TEXT"},
    {"calls", "followed_up_at", "followed_up_at TEXT"},
    {"calls", "transcript_edited_at", "transcript_edited_at TEXT"},
    {"calls", "tone", "tone TEXT"},
};

Error step_error(std::string_view step, const std::string& detail) { return err(std::string(step) + ": " + detail); }

// A calls_au of an older form fires on every update; bring back the one that
// fires only when an indexed column changes.
Result<bool> calls_au_is_old(Database& db) {
  // sqlite_master keeps the trigger's body and event clause as they were written, so the form can
  // be told from its text.
  auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name='calls_au'");
  if (!stmt.ok()) return err(stmt.error());
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  // With no such trigger there is nothing old to replace, and the answer is false.
  if (!*row || stmt->is_null(0)) return false;
  auto sql = stmt->column_text(0);
  if (!sql.ok()) return err(sql.error());
  return sql->find("UPDATE OF") == std::string::npos;
}

Status repair_calls_au(Database& db) {
  auto old = calls_au_is_old(db);
  if (!old.ok()) return err(old.error());
  if (!*old) return ok_status();
  return db.exec(kRepairCallsAu);
}

}  // namespace

Status add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                             std::string_view declaration) {
  std::string test = "SELECT 1 FROM pragma_table_info('";
  test.append(table).append("') WHERE name='").append(column).append("'");
  {
    // The block ends the SELECT before the ALTER below runs, so this function holds no open read
    // on the schema while it changes the table.
    auto stmt = db.prepare(test);
    if (!stmt.ok()) return err(stmt.error());
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (*row) return ok_status();
  }
  std::string alter = "ALTER TABLE ";
  alter.append(table).append(" ADD COLUMN ").append(declaration);
  return db.exec(alter);
}

namespace {

// The calls' later columns, the repair of their update trigger, the side
// tables kept beside them and the metrics of the calls changed since.
Status open_calls(Database& db) {
  // Each column is tested on its own: a file that has category but lacks tone gets only tone. The
  // first failure stops the loop, and columns already added are found and skipped at the next
  // open.
  for (const Migration& m : kMigrations) QEDRIN_TRY_STATUS(add_column_if_missing(db, m.table, m.column, m.declaration));
  QEDRIN_TRY_STATUS(repair_calls_au(db));
  QEDRIN_TRY_STATUS(ensure_derived(db));
  // Only a help, as for the readers that bring it up to date again: a file
  // that cannot be written is still opened for reading.
  (void)refresh_call_metrics(db);
  return ok_status();
}

}  // namespace

// Virtual tables are listed with type 'table' as well, so calls_fts counts; views and indexes do
// not. The answer is whether the query gives a row.
Result<bool> table_exists(Database& db, std::string_view name) {
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, name));
  return stmt->step();
}

SchemaPart schema_part() { return {kSchema, open_calls}; }

Result<Database> open_database(const std::string& path, const SchemaParts& parts) {
  const std::filesystem::path file(path);
  // Customers, memos and transcripts: for this user's eyes only. SQLite gives
  // the WAL and shared-memory files the mode of the database file.
  if (file.has_parent_path()) (void)platform::create_private_folder(file.parent_path());
  // Creating the empty file here gives it mode 0600 from the start, where SQLite would use its
  // wider default. SQLite takes an empty file as a new database. O_EXCL makes the call fail on an
  // existing file and leave it untouched, so a negative result is no error here; a real problem
  // shows when the database is opened.
  int created = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created >= 0) ::close(created);
  // This runs on existing files too, not just on one created above. The results are dropped
  // because the side files need not exist yet.
  for (const char* suffix : {"", "-wal", "-shm"}) (void)platform::keep_private(path + suffix);

  auto opened = Database::open(path);
  if (!opened.ok()) return step_error("아카이브 DB 열기 실패", opened.error());
  Database db = std::move(opened).value();

  // Set before the first SQL, so that the statements below can wait for another connection's lock
  // instead of failing at once.
  if (sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs) != SQLITE_OK) {
    return step_error("busy_timeout 설정 실패", db.error_text());
  }
  // The WAL mode stays in the file, but synchronous belongs to the connection and must be set at
  // each open. NORMAL under WAL may lose the latest commits on a power cut, but does not corrupt
  // the file.
  if (auto s = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !s.ok()) {
    return step_error("PRAGMA 설정 실패", s.error());
  }
  // Every part's tables first, then each part's later steps: a part's steps
  // may read the tables of the parts before it.
  for (const SchemaPart& part : parts) {
    if (auto s = db.exec(part.tables); !s.ok()) return step_error("DB 스키마 생성 실패", s.error());
  }
  for (const SchemaPart& part : parts) {
    // A part that leaves after_open null has tables only.
    if (!part.after_open) continue;
    if (auto s = part.after_open(db); !s.ok()) return step_error("DB 마이그레이션 실패", s.error());
  }
  return db;
}

}  // namespace qedrin::store
