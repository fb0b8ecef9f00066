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
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using testing::StoreTest;

std::vector<std::string> names(StoreTest& t, const std::string& type) {
  const std::string joined =
      t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='" + type +
               "' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name)");
  std::vector<std::string> out;
  std::string cur;
  for (char c : joined + ",") {
    if (c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

std::string columns(StoreTest& t, const std::string& table) {
  return t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('" + table +
                  "') ORDER BY cid)");
}

// Writes a database file directly, without the store, as an earlier version left it.
void write_fixture(const std::string& path, const std::string& sql) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  const std::string text = msg != nullptr ? msg : "";
  sqlite3_free(msg);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

constexpr const char* kBaseCalls =
    "id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL UNIQUE, file_name TEXT NOT NULL, "
    "phone TEXT, contact_name TEXT, contact_type TEXT NOT NULL DEFAULT 'private', direction TEXT, "
    "called_at TEXT, duration_sec INTEGER NOT NULL DEFAULT 0, transcript TEXT, summary TEXT, memo TEXT, "
    "speakers TEXT, status TEXT NOT NULL DEFAULT 'pending', error TEXT, processed_at TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now'))";

constexpr const char* kBaseColumns =
    "id,file_path,file_name,phone,contact_name,contact_type,direction,called_at,duration_sec,transcript,"
    "summary,memo,speakers,status,error,processed_at,created_at";

TEST_F(StoreTest, FreshFolderGetsEveryTableIndexAndTrigger) {
  ASSERT_FALSE(std::filesystem::exists(db_path()));
  auto v = get_setting(*store, "anything");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE(std::filesystem::exists(db_path()));

  // Beside the schema: our own side tables, their triggers and indexes.
  const std::vector<std::string> tables = {
      "agents",         "app_settings",      "call_followups",  "call_metrics",    "call_metrics_stale",
      "call_serials",   "callbacks",         "calls",           "calls_fts",       "calls_fts_config",
      "calls_fts_data", "calls_fts_docsize", "calls_fts_idx",   "customer_phones", "customer_phones_stale",
      "customers",      "keywords",          "missed_calls",    "phone_devices",   "phone_events",
      "phonebook",      "score_human",       "sqlite_sequence", "todo_done"};
  EXPECT_EQ(names(*this, "table"), tables);
  const std::vector<std::string> indexes = {"idx_call_followups_order",
                                            "idx_call_serials_call",
                                            "idx_call_serials_serial",
                                            "idx_callbacks_done",
                                            "idx_callbacks_remind_at",
                                            "idx_calls_called_at",
                                            "idx_calls_created_at",
                                            "idx_calls_empty",
                                            "idx_calls_period",
                                            "idx_calls_phone",
                                            "idx_calls_scored",
                                            "idx_calls_status",
                                            "idx_calls_unmeasured",
                                            "idx_customer_phones_customer",
                                            "idx_customer_phones_digits",
                                            "idx_customers_mobile",
                                            "idx_customers_name",
                                            "idx_customers_phone",
                                            "idx_missed_at",
                                            "idx_phone_events_at",
                                            "idx_phone_events_phone",
                                            "idx_phonebook_name"};
  EXPECT_EQ(names(*this, "index"), indexes);
  EXPECT_EQ(names(*this, "trigger"),
            (std::vector<std::string>{"calls_ad", "calls_ai", "calls_au", "calls_derived_ad", "calls_derived_ai",
                                      "calls_derived_facts", "calls_derived_metrics", "customers_phones_ad",
                                      "customers_phones_ai", "customers_phones_au"}));

  EXPECT_EQ(columns(*this, "calls"),
            std::string(kBaseColumns) +
                ",handled_by_agent_id,category,summary_line,stream_path,facts,score,followed_up_at,"
                "transcript_edited_at,tone");
  EXPECT_EQ(columns(*this, "customers").substr(columns(*this, "customers").rfind(',') + 1), "extra_phones");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "0");
}

TEST_F(StoreTest, OlderFileGainsExactlyTheMissingColumnsInMigrationOrder) {
  // An earlier version: migrations 1-3 and 10 done, 4-9 not yet.
  write_fixture(db_path(), std::string("CREATE TABLE calls (") + kBaseCalls +
                               ", handled_by_agent_id INTEGER, category TEXT, summary_line TEXT, tone TEXT);"
                               "CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_no TEXT, "
                               "name TEXT NOT NULL, phone TEXT, mobile TEXT, email TEXT, notes TEXT);"
                               "INSERT INTO calls(file_path, file_name, category, tone) "
                               "VALUES('/r/a.m4a', 'a.m4a', '문의', '{\"label\":\"Calm\"}');"
                               "INSERT INTO customers(name) VALUES('김');");
  auto call = get_call(*store, 1);
  ASSERT_TRUE(call.ok() && *call) << (call.ok() ? "no call" : call.error());
  EXPECT_EQ(columns(*this, "calls"),
            std::string(kBaseColumns) +
                ",handled_by_agent_id,category,summary_line,tone,stream_path,facts,score,followed_up_at,"
                "transcript_edited_at");
  EXPECT_EQ(columns(*this, "customers"), "id,customer_no,name,phone,mobile,email,notes,extra_phones");
  EXPECT_EQ((*call)->category, std::optional<std::string>("문의"));
  EXPECT_EQ(scalar("SELECT tone FROM calls WHERE id=1"), "{\"label\":\"Calm\"}");
  EXPECT_EQ(scalar("SELECT count(*) FROM calls WHERE stream_path IS NULL AND facts IS NULL AND score IS NULL "
                   "AND followed_up_at IS NULL AND transcript_edited_at IS NULL"),
            "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM customers WHERE extra_phones IS NULL"), "1");
}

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

  const std::string schema_before =
      scalar("SELECT group_concat(type || name || ifnull(sql,''), '|') FROM sqlite_master");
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
    const auto runtime = runtime_.path() / ("case" + std::to_string(++n));
    c.prepare(runtime);
    Store s((runtime / "archive.db").string());
    auto v = get_setting(s, "k");
    ASSERT_FALSE(v.ok()) << c.what;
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

  std::filesystem::remove(runtime);
  ASSERT_TRUE(set_setting(later, "k", "v").ok());
  auto v = get_setting(later, "k");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, std::optional<std::string>("v"));
}

unsigned mode_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0xFFFF;
}

TEST_F(StoreTest, TheFolderAndTheDatabaseFilesAreTheUsersOnly) {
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
