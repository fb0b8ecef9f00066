/*
 * Drives a store over database files prepared on disk and checks what opening does: it builds or
 * upgrades the schema, narrows file modes and says which step failed. A failed open is reported by
 * the first operation on the store, not by its constructor. Several tests therefore read a
 * throwaway setting just to make the open happen, and only then look at the result.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/schema.h"
#include "store/settings.h"
#include "support/schema_probe.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using testing::columns;
using testing::kBaseCalls;
using testing::scalar_of;
using testing::StoreTest;
using testing::write_fixture;

// The fixture's trigger reindexes on an update of any column. With a column list it fires only
// when an UPDATE sets one of the three indexed ones.
TEST_F(StoreTest, OldUpdateTriggerIsRepairedAndASecondOpenChangesNothing) {
  write_fixture(db_path(), std::string("CREATE TABLE calls (") + kBaseCalls +
                               ");"
                               "CREATE VIRTUAL TABLE calls_fts USING fts5(transcript, summary, memo, "
                               "content='calls', content_rowid='id', tokenize='trigram');"
                               "CREATE TRIGGER calls_au AFTER UPDATE ON calls BEGIN "
                               "INSERT INTO calls_fts(calls_fts, rowid, transcript, summary, memo) "
                               "VALUES('delete', old.id, old.transcript, old.summary, old.memo); "
                               "INSERT INTO calls_fts(rowid, transcript, summary, memo) "
                               "VALUES(new.id, new.transcript, new.summary, new.memo); END;");
  ASSERT_TRUE(get_setting(*store, "x").ok());
  const std::string trigger = scalar("SELECT sql FROM sqlite_master WHERE name='calls_au'");
  EXPECT_NE(trigger.find("AFTER UPDATE OF transcript, summary, memo ON calls"), std::string::npos) << trigger;

  // Rows for automatic indexes have a NULL sql, and NULL joined to text is NULL, which
  // group_concat skips. Without ifnull those rows would drop out of the comparison.
  const std::string schema_before =
      scalar("SELECT group_concat(type || name || ifnull(sql,''), '|') FROM sqlite_master");
  // SQLite raises this number on every schema change, so dropping and recreating the trigger with
  // identical text would show here though the dump above stayed equal.
  const std::string version_before = scalar("PRAGMA schema_version");
  store->close();
  ASSERT_TRUE(get_setting(*store, "x").ok());
  EXPECT_EQ(scalar("PRAGMA schema_version"), version_before);
  EXPECT_EQ(scalar("SELECT group_concat(type || name || ifnull(sql,''), '|') FROM sqlite_master"), schema_before);
}

TEST_F(StoreTest, EachFailingStepNamesItself) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"folder is a file", [](const std::filesystem::path& runtime) { std::ofstream(runtime) << "x"; },
       "아카이브 DB 열기 실패: "},
      {"file is not a database",
       [](const std::filesystem::path& runtime) {
         std::filesystem::create_directories(runtime);
         std::ofstream(runtime / "archive.db") << std::string(4096, 'z');
       },
       "PRAGMA 설정 실패: "},
      {"calls is a view",
       [](const std::filesystem::path& runtime) {
         write_fixture((runtime / "archive.db").string(), "CREATE VIEW calls AS SELECT 1 AS phone;");
       },
       "DB 스키마 생성 실패: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The folder is only named here, not created, because the first case needs a plain file at
    // that very path.
    const auto runtime = runtime_.path() / ("case" + std::to_string(++n));
    c.prepare(runtime);
    Store s((runtime / "archive.db").string());
    auto v = get_setting(s, "k");
    ASSERT_FALSE(v.ok()) << c.what;
    // A search limited to position 0 is a prefix test: the step's name must come first.
    EXPECT_EQ(v.error().rfind(c.message, 0), 0u) << c.what << ": " << v.error();
    EXPECT_GT(v.error().size(), std::string(c.message).size()) << c.what;  // the database's own text follows
  }
}

TEST_F(StoreTest, AFailedOpenIsTriedAgainByTheNextOperation) {
  const auto runtime = runtime_.path() / "runtime";
  std::ofstream(runtime) << "in the way";
  Store later((runtime / "archive.db").string());
  auto first = set_setting(later, "k", "v");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().rfind("아카이브 DB 열기 실패: ", 0), 0u) << first.error();
  EXPECT_FALSE(get_call(later, 1).ok());  // an unusable store is an error, not an empty answer

  // With the obstacle gone, the same store object must recover without being rebuilt.
  std::filesystem::remove(runtime);
  ASSERT_TRUE(set_setting(later, "k", "v").ok());
  auto v = get_setting(later, "k");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, std::optional<std::string>("v"));
}

// Permission bits only. The failure value lies above 0777, so a missing file can never match an
// expected mode.
unsigned mode_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0xFFFF;
}

TEST_F(StoreTest, TheFolderAndTheDatabaseFilesAreTheUsersOnly) {
  // Under 022 new files would normally get at most 0644 and folders 0755, so the stricter modes
  // below must come from the store. A tighter inherited mask such as 077 would hide a store that
  // sets nothing.
  const ::mode_t old = ::umask(022);
  // A folder the store makes itself.
  const std::string fresh = (runtime_.path() / "fresh" / "archive.db").string();
  Store created(fresh);
  auto wrote =
      created.with([](Database& db) { return db.exec("INSERT INTO app_settings(key, value) VALUES('probe', 'x')"); });
  EXPECT_TRUE(wrote.ok()) << wrote.error();
  EXPECT_EQ(mode_of((runtime_.path() / "fresh").string()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(fresh + suffix), 0600u) << suffix;

  // Files an earlier version left readable by all are tightened on open.
  const std::string older = (runtime_.path() / "older" / "archive.db").string();
  std::filesystem::create_directories(runtime_.path() / "older");
  // This connection stays open until the modes are checked: closing the last one would normally
  // remove the -wal and -shm files.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(older.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((older + suffix).c_str(), 0644);
  Store again(older);
  auto opened = again.with([](Database& db) { return db.exec("SELECT 1"); });
  EXPECT_TRUE(opened.ok()) << opened.error();
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(older + suffix), 0600u) << suffix;
  sqlite3_close(raw);
  ::umask(old);
}

// Two parts as two folders would give them: the later steps of the first read
// the second's table, and a failing step stops the open with its step's name.
Status fill_from_b(Database& db) { return db.exec("INSERT INTO part_a SELECT x FROM part_b"); }
Status refuse(Database& db) { return db.exec("INSERT INTO no_such_table VALUES (1)"); }

// Part a comes first in the list, yet its function reads part_b. Running each part to its end in
// turn would fail on a missing table; the 7 arriving in part_a shows that all the SQL texts ran
// before the functions.
TEST_F(StoreTest, EveryPartsTablesComeBeforeAnyPartsLaterSteps) {
  const SchemaPart a{"CREATE TABLE IF NOT EXISTS part_a (x);", fill_from_b};
  const SchemaPart b{"CREATE TABLE IF NOT EXISTS part_b (x); INSERT INTO part_b VALUES (7);"};
  Store both(db_path(), {schema_part(), a, b});
  ASSERT_TRUE(get_setting(both, "x").ok());
  EXPECT_EQ(scalar_of(both, "SELECT group_concat(x) FROM part_a"), "7");

  // The empty SQL text leaves the function as the only thing in that part that can fail.
  Store failing((runtime_.path() / "other" / "archive.db").string(), {schema_part(), {"", refuse}});
  auto v = get_setting(failing, "x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().rfind("DB 마이그레이션 실패: ", 0), 0u) << v.error();
}

// The second call must find the column and succeed, where a bare ALTER TABLE would fail on a
// duplicate name.
TEST_F(StoreTest, MigrationHelperAddsOnlyAMissingColumn) {
  ASSERT_TRUE(get_setting(*store, "x").ok());
  auto added = store->with([](Database& db) -> Status {
    QEDRIN_TRY_STATUS(add_column_if_missing(db, "keywords", "weight", "weight INTEGER"));
    return add_column_if_missing(db, "keywords", "weight", "weight INTEGER");
  });
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(columns(*this, "keywords"), "id,word,created_at,weight");
}

TEST_F(StoreTest, ThreadsShareTheOneConnectionSafely) {
  // Four threads file 50 calls each under distinct paths, such as /rec/3_49.m4a, so any total
  // below 200 means a lost insert.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) add_call("/rec/" + std::to_string(t) + "_" + std::to_string(i) + ".m4a");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "200");
}

}  // namespace
}  // namespace qedrin::store
