// A writer killed in the middle of its writes loses nothing it had reported
// as done, and leaves a file that opens and passes the integrity check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "store/calls.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

// Child: many writes, each reported on the pipe only after it answered success.
[[noreturn]] void writer(const std::string& path, int out) {
  Store s(path);
  for (std::int64_t i = 0;; ++i) {
    const std::string file = "/rec/" + std::to_string(i) + ".m4a";
    auto id = insert_scanned_call(s, file, std::to_string(i) + ".m4a", std::nullopt, std::nullopt, "private",
                                  std::nullopt, std::nullopt);
    if (!id.ok()) _exit(2);
    if (!save_call_result(s, *id, "본문 " + std::to_string(i), "요약", std::nullopt, std::nullopt, std::nullopt, i)
             .ok()) {
      _exit(3);
    }
    if (!set_setting(s, "last_written", std::to_string(i)).ok()) _exit(4);
    if (::write(out, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(5);
  }
}

TEST(Durability, KilledWriterLosesNoAnsweredWrite) {
  qedrin::testing::TempRuntimeDir dir;
  const std::string path = (dir.path() / "archive.db").string();
  {
    Store s(path);  // create the schema before the race starts
    ASSERT_TRUE(get_setting(s, "x").ok());
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    writer(path, fds[1]);
  }
  ::close(fds[1]);

  std::set<std::int64_t> answered;
  std::int64_t i = 0;
  while (answered.size() < 300 && ::read(fds[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i)) answered.insert(i);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
  while (::read(fds[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i)) answered.insert(i);
  ::close(fds[0]);
  ASSERT_GE(answered.size(), 300u);

  Store reopened(path);
  auto check = reopened.with([](Database& db) -> Result<std::string> {
    auto stmt = db.prepare("PRAGMA integrity_check");
    if (!stmt.ok()) return err(stmt.error());
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    return stmt->column_text(0);
  });
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(*check, "ok");

  auto stored = reopened.with([](Database& db) -> Result<std::set<std::int64_t>> {
    auto stmt = db.prepare("SELECT duration_sec FROM calls WHERE status='done'");
    if (!stmt.ok()) return err(stmt.error());
    std::set<std::int64_t> out;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row) return out;
      out.insert(stmt->column_int64(0));
    }
  });
  ASSERT_TRUE(stored.ok()) << stored.error();
  for (std::int64_t n : answered) ASSERT_TRUE(stored->count(n)) << "answered write " << n << " is lost";
  auto last = get_setting(reopened, "last_written");
  ASSERT_TRUE(last.ok() && *last);
  EXPECT_GE(std::stoll(**last), *answered.rbegin());
}

// A statement that changes megabytes inside a transaction keeps its undo
// pages first in memory and then in a temporary file; the hand-over between
// the two must not fail the statement as if the disk were full.
TEST(Durability, LargeStatementInsideTransactionCommits) {
  struct Case {
    const char* name;
    const char* statement;
    const char* count;  // counts what the statement changed, once committed
    const char* counted;
  };
  const Case cases[] = {
      {"update of every row", "UPDATE t SET body = upper(body)", "SELECT COUNT(*) FROM t WHERE body GLOB 'AAA*'",
       "6000"},
      {"drop of a large index", "DROP INDEX idx_t_body", "SELECT COUNT(*) FROM sqlite_master WHERE type='index'", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qedrin::testing::TempRuntimeDir dir;
    auto opened = Database::open((dir.path() / "big.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    Database db = std::move(opened).value();
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)"
                        " INSERT INTO t(body) SELECT printf('%.*c', 900, 'a') || i FROM n;"
                        "CREATE INDEX idx_t_body ON t(body);")
                    .ok());
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE; UPDATE t SET body = body || '.' WHERE id <= 10").ok());
    if (const Status changed = db.exec(c.statement); !changed.ok()) {
      ADD_FAILURE() << changed.error();
      continue;
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
    for (const auto& [sql, expected] : {std::pair{c.count, c.counted}, std::pair{"PRAGMA integrity_check", "ok"}}) {
      auto stmt = db.prepare(sql);
      ASSERT_TRUE(stmt.ok()) << stmt.error();
      ASSERT_TRUE(stmt->step().ok());
      EXPECT_EQ(*stmt->column_text(0), expected) << sql;
    }
  }
}

// The program ends without closing its connections (threads may still hold
// them). Whatever log it leaves, the next start recovers from it and reads
// through it until a later checkpoint: at 100,000 calls a 200 MB log made
// each of the dashboard's first reads take 130 ms instead of 5.
std::uintmax_t log_bytes(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path + "-wal", ec);
  return ec ? 0 : n;
}

// Child: files calls, then ends at once, folding the log first when told.
[[noreturn]] void file_and_end(const std::string& path, bool fold) {
  Store s(path);
  for (int i = 0; i < 300; ++i) {
    auto id = insert_scanned_call(s, "/rec/" + std::to_string(i) + ".m4a", std::to_string(i) + ".m4a", std::nullopt,
                                  std::nullopt, "private", std::nullopt, std::nullopt);
    if (!id.ok()) _exit(2);
  }
  if (fold) s.fold_log();
  _exit(0);
}

TEST(Durability, AProgramEndedWithoutClosingLeavesTheNextStartNoLog) {
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold ? "folded at the end" : "ended without folding (killed, or an older version)");
    qedrin::testing::TempRuntimeDir dir;
    const std::string path = (dir.path() / "archive.db").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) file_and_end(path, fold);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (fold)
      EXPECT_EQ(log_bytes(path), 0u);
    else
      ASSERT_GT(log_bytes(path), 0u) << "the case shows nothing: the child left no log";

    // The next start takes in what the log held, then empties it.
    Store next(path);
    EXPECT_EQ(qedrin::testing::scalar_of(next, "SELECT COUNT(*) FROM calls"), "300");
    EXPECT_EQ(log_bytes(path), 0u);
    // Its writer still waits its turn behind others' locks.
    EXPECT_EQ(qedrin::testing::scalar_of(next, "PRAGMA busy_timeout"), std::to_string(kBusyTimeoutMs));
  }
}

// A write still running at the end: a short one is waited for, a long one
// does not hold the end up and keeps its log.
TEST(Durability, FoldingWaitsForAShortWriteOnly) {
  for (const auto& [held, folded] : {std::pair{30, true}, std::pair{1500, false}}) {
    SCOPED_TRACE(std::to_string(held) + " ms write");
    qedrin::testing::TempRuntimeDir dir;
    const std::string path = (dir.path() / "archive.db").string();
    Store s(path);
    qedrin::testing::run_sql(s, "INSERT INTO app_settings(key, value) VALUES('a', 'b')");
    std::promise<void> holding;
    std::thread writer([&] {
      (void)s.with([&](Database& db) {
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(held));
        return db.exec("INSERT INTO app_settings(key, value) VALUES('k', 'v')");
      });
    });
    holding.get_future().wait();
    s.fold_log();
    const std::uintmax_t left = log_bytes(path);
    writer.join();
    if (folded)
      EXPECT_EQ(left, 0u);
    else
      EXPECT_GT(left, 0u);
  }
}

// A reader inside the log at the end keeps its pages: the log is left as it
// is, and emptied by a later fold once the reader is gone.
TEST(Durability, FoldingLeavesALogAReaderIsIn) {
  qedrin::testing::TempRuntimeDir dir;
  const std::string path = (dir.path() / "archive.db").string();
  Store s(path);
  ASSERT_TRUE(
      insert_scanned_call(s, "/rec/a.m4a", "a.m4a", std::nullopt, std::nullopt, "private", std::nullopt, std::nullopt)
          .ok());
  auto opened = Database::open_read_only(path);
  ASSERT_TRUE(opened.ok()) << opened.error();
  Database reader = std::move(opened).value();
  ASSERT_TRUE(reader.exec("BEGIN; SELECT COUNT(*) FROM calls;").ok());
  ASSERT_TRUE(
      insert_scanned_call(s, "/rec/b.m4a", "b.m4a", std::nullopt, std::nullopt, "private", std::nullopt, std::nullopt)
          .ok());
  s.fold_log();
  EXPECT_GT(log_bytes(path), 0u);
  EXPECT_EQ(qedrin::testing::scalar_of(s, "SELECT COUNT(*) FROM calls"), "2");

  ASSERT_TRUE(reader.exec("COMMIT").ok());
  s.fold_log();
  EXPECT_EQ(log_bytes(path), 0u);
  EXPECT_EQ(qedrin::testing::scalar_of(s, "SELECT COUNT(*) FROM calls"), "2");
}

}  // namespace
}  // namespace qedrin::store
