// archive.db as the program opens it: every folder's tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/archive_schema.h"
#include "customers/customer.h"
#include "store/calls.h"
#include "store/settings.h"
#include "support/schema_probe.h"
#include "support/store_runtime.h"

namespace qedrin::app {
namespace {

using qedrin::testing::columns;
using qedrin::testing::kBaseCalls;
using qedrin::testing::kBaseColumns;
using qedrin::testing::names;
using qedrin::testing::write_fixture;
using store::get_call;
using store::get_setting;

// Hands the base fixture the program's whole schema. The store opens lazily: nothing is on disk
// until a first call needs it, so a test can first put its own file at db_path() and then see what
// opening does to it.
class ArchiveSchemaTest : public qedrin::testing::StoreTest {
 protected:
  ArchiveSchemaTest() : StoreTest(archive_schema()) {}
};

TEST_F(ArchiveSchemaTest, FreshFolderGetsEveryTableIndexAndTrigger) {
  // The file must be absent here and present after the read below; the pair shows that a mere read
  // is enough to create the database, with no write or explicit open before it.
  ASSERT_FALSE(std::filesystem::exists(db_path()));
  // The key does not matter. Only ok() is checked, and the call is there to make the store open
  // and build its file.
  auto v = get_setting(*store, "anything");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE(std::filesystem::exists(db_path()));

  // Beside the schema: our own side tables, their triggers and indexes.
  const std::vector<std::string> tables = {"agents",
                                           "app_settings",
                                           "call_counts",
                                           "call_followups",
                                           "call_metrics",
                                           "call_metrics_stale",
                                           "call_serials",
                                           "callbacks",
                                           "calls",
                                           "calls_fts",
                                           "calls_fts_config",
                                           "calls_fts_data",
                                           "calls_fts_docsize",
                                           "calls_fts_idx",
                                           "customer_phones",
                                           "customer_phones_stale",
                                           "customers",
                                           "keywords",
                                           "missed_calls",
                                           "phone_devices",
                                           "phone_events",
                                           "phonebook",
                                           "score_human",
                                           "sqlite_sequence",
                                           "todo_done"};
  // The whole list is compared in order, so an extra table fails as surely as a missing one. Some
  // names are SQLite's own: sqlite_sequence comes with AUTOINCREMENT, and calls_fts_config, _data,
  // _docsize and _idx are FTS5's shadow tables. No calls_fts_content is among them, which means
  // that the full-text index keeps no copy of the text itself.
  EXPECT_EQ(names(*this, "table"), tables);
  const std::vector<std::string> indexes = {"idx_call_followups_order",
                                            "idx_call_metrics_period",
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
                                            "idx_calls_stream_path",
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
  // A new index has to be added above at its place in byte order. The underscore sorts before
  // lowercase letters, so idx_call_serials_serial stands ahead of idx_callbacks_done.
  EXPECT_EQ(names(*this, "index"), indexes);
  EXPECT_EQ(names(*this, "trigger"),
            (std::vector<std::string>{"call_metrics_dated", "calls_ad", "calls_ai", "calls_au", "calls_counts_ad",
                                      "calls_counts_ai", "calls_counts_au", "calls_derived_ad", "calls_derived_ai",
                                      "calls_derived_called_at", "calls_derived_facts", "calls_derived_metrics",
                                      "customers_phones_ad", "customers_phones_ai", "customers_phones_au"}));

  // On a fresh file tone comes last, behind transcript_edited_at. The older file in the next test
  // ends up with tone ahead of stream_path, so the position of a column differs between archives
  // and SQL has to name its columns.
  EXPECT_EQ(columns(*this, "calls"),
            std::string(kBaseColumns) +
                ",handled_by_agent_id,category,summary_line,stream_path,facts,score,followed_up_at,"
                "transcript_edited_at,tone");
  // Takes the text after the last comma, which is the last column. Were there no comma, rfind
  // would give npos, npos + 1 wraps to 0 and the whole string would be compared.
  EXPECT_EQ(columns(*this, "customers").substr(columns(*this, "customers").rfind(',') + 1), "extra_phones");
  // WAL mode is recorded in the database file, whereas synchronous and foreign_keys below belong
  // to a connection and have to be set again at each open.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA synchronous"), "1");  // NORMAL
  // With enforcement off, SQLite neither rejects a dangling reference nor cascades a delete, so
  // rows that depend on a deleted one need code or triggers of their own.
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "0");
}

// Stands for an archive whose columns did not arrive in the usual order. Opening it must add what
// is absent, leave what is there, and keep the rows.
TEST_F(ArchiveSchemaTest, OlderFileGainsExactlyTheMissingColumnsInMigrationOrder) {
  // An earlier version: migrations 1-3 and 10 done, 4-9 not yet.
  write_fixture(db_path(), std::string("CREATE TABLE calls (") + kBaseCalls +
                               ", handled_by_agent_id INTEGER, category TEXT, summary_line TEXT, tone TEXT);"
                               "CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_no TEXT, "
                               "name TEXT NOT NULL, phone TEXT, mobile TEXT, email TEXT, notes TEXT);"
                               "INSERT INTO calls(file_path, file_name, category, tone) "
                               "VALUES('/r/a.m4a', 'a.m4a', '문의', '{\"label\":\"Calm\"}');"
                               "INSERT INTO customers(name) VALUES('김');");
  // First use of the store, so this is where the fixture file is opened and migrated. It has to
  // come after write_fixture, or the store would build a fresh file instead. Id 1 is the single
  // call inserted above.
  auto call = get_call(*store, 1);
  // ok() is tested before the result is dereferenced, and again in the message, because a
  // successful lookup that found no row has no error text to print.
  ASSERT_TRUE(call.ok() && *call) << (call.ok() ? "no call" : call.error());
  // SQLite appends an added column at the end of the table. The tone column that was already there
  // keeps its place after summary_line, and the five absent ones follow it in migration order.
  EXPECT_EQ(columns(*this, "calls"),
            std::string(kBaseColumns) +
                ",handled_by_agent_id,category,summary_line,tone,stream_path,facts,score,followed_up_at,"
                "transcript_edited_at");
  EXPECT_EQ(columns(*this, "customers"), "id,customer_no,name,phone,mobile,email,notes,extra_phones");
  // Values in columns that existed before the migration must come through unchanged, the Korean
  // text here and the JSON text in tone below.
  EXPECT_EQ((*call)->category, std::optional<std::string>("문의"));
  EXPECT_EQ(scalar("SELECT tone FROM calls WHERE id=1"), "{\"label\":\"Calm\"}");
  // A count of 1 says two things: the old row is still there, and each added column is NULL in it
  // rather than filled with a default.
  EXPECT_EQ(scalar("SELECT count(*) FROM calls WHERE stream_path IS NULL AND facts IS NULL AND score IS NULL "
                   "AND followed_up_at IS NULL AND transcript_edited_at IS NULL"),
            "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM customers WHERE extra_phones IS NULL"), "1");
}

// Another program holding the file (a database browser), a read-only file or
// a full disk refuse writes; the archive must still be read.
TEST_F(ArchiveSchemaTest, AnArchiveThatCannotBeWrittenIsStillRead) {
  // The call and the customer are written while the file still accepts writes; both rounds of
  // reads below look for these same two rows.
  const std::int64_t id = add_call("/r/a.m4a");
  sql("INSERT INTO customers(name, phone) VALUES('김철수', '010-1234-5678')");
  // The number is stored with dashes and asked for without, so the lookup has to go by digits
  // alone.
  ASSERT_TRUE(customers::get_customer_by_phone(*store, "01012345678").ok());  // brings its index up to date
  // Closed so that this connection holds nothing on the file; each round below opens a Store of
  // its own.
  store->close();

  // Opens a new Store in each round, so that opening, with its schema work, happens under the
  // refusal as well as the reads. An ASSERT returns from the lambda and not from the test, so a
  // failure in the first round still lets the second one run. The text in what tells the rounds
  // apart.
  const auto reads_work = [&](const char* what) {
    store::Store again(db_path(), archive_schema());
    auto call = get_call(again, id);
    ASSERT_TRUE(call.ok()) << what << ": " << call.error();
    EXPECT_TRUE(call->has_value()) << what;
    auto who = customers::get_customer_by_phone(again, "010-1234-5678");
    ASSERT_TRUE(who.ok()) << what << ": " << who.error();
    ASSERT_TRUE(who->has_value()) << what;
    EXPECT_EQ((*who)->name, "김철수") << what;
  };

  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody. In WAL mode readers may go on beside the one writer, so the reads can succeed
    // if nothing on their way insists on writing.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    reads_work("another program holds the write lock");
    // The lock has to be given up here, since write_fixture below needs to write to the same file.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }

  // Rows changed since the side tables were last brought up to date, and a
  // file that refuses to take their new rows.
  write_fixture(db_path(),
                "UPDATE calls SET transcript = '[00:00] 화자1: 네' WHERE id = 1;"
                "UPDATE customers SET phone = '010-1234-5678' WHERE id = 1;"
                "CREATE TRIGGER refuse_metrics BEFORE INSERT ON call_metrics BEGIN SELECT RAISE(ABORT, 'disk full'); "
                "END;"
                "CREATE TRIGGER refuse_phones BEFORE INSERT ON customer_phones BEGIN SELECT RAISE(ABORT, 'disk "
                "full'); END;");
  // RAISE(ABORT) makes each insert into call_metrics or customer_phones fail while the other
  // tables still take writes. The lookup must therefore find the customer although customer_phones
  // cannot take his new row. His number was set to the value it already had, so the expected
  // answer is the same as in the first round.
  reads_work("side tables behind and the file refuses writes");
}

}  // namespace
}  // namespace qedrin::app
