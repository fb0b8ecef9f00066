// A scan stopped part-way (the process killed between committing a batch's
// call rows and moving its files, or a move that fails) must lose no
// recording and, once a later scan has run, leave no row without its file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "intake/intake_fixture.h"
#include "intake/scan.h"
#include "store/calls.h"
#include "store/cleanup.h"
#include "store/row.h"

namespace qedrin::intake {
namespace {

using testing::IntakeTest;
namespace fs = std::filesystem;
using Tree = std::set<std::string>;

struct Row {
  std::string file_path, file_name;
  bool operator==(const Row&) const = default;
};

class ScanCrashTest : public IntakeTest {
 protected:
  // Two recordings that want one name, a second copy of one of them, and
  // plain dated and undated ones.
  void fill_inbox() {
    put(inbox_ / "통화 녹음 가나다_240105_143000.m4a", "first");
    put(inbox_ / "가나다_240105_143000.m4a", "second");
    put(inbox_ / "copy" / "통화 녹음 가나다_240105_143000.m4a", "first");
    put(inbox_ / "수신_01000000000_20240105_143000.mp3", "b");
    put(inbox_ / "01000000000.m4a", "c");
    put(inbox_ / "발신_01011112222.amr", "d");
    put(inbox_ / "Sample_2024-03-07 09-05.ogg", "e");
  }

  std::map<std::int64_t, Row> rows() {
    auto r = db_.with([](store::Database& conn) -> Result<std::map<std::int64_t, Row>> {
      auto stmt = conn.prepare("SELECT id, file_path, file_name FROM calls");
      if (!stmt.ok()) return err(stmt.error());
      std::map<std::int64_t, Row> out;
      while (true) {
        auto more = stmt->step();
        if (!more.ok()) return err(more.error());
        if (!*more) return out;
        out[*store::int_at(*stmt, 0)] = Row{*store::text_at(*stmt, 1), *store::text_at(*stmt, 2)};
      }
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::map<std::int64_t, Row>{};
  }

  // Runs a scan in a child process that dies at the hook's checkpoint
  // `die_after` (files moved so far in the batch); answers its exit status.
  int scan_in_child_dying_after(std::size_t die_after) {
    db_.close();
    pid_t pid = ::fork();
    if (pid == 0) {
      ScanHooks hooks;
      hooks.on_filed = [die_after](std::size_t moved) {
        if (moved == die_after) ::_exit(42);
      };
      store::Store own((runtime_.path() / "archive.db").string(), qedrin::testing::customer_schema_parts());
      auto ids = scan_recordings(own, inbox_.string(), true, hooks);
      ::_exit(ids.ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // No recording lost, every archived recording has its row and every row
  // its file.
  void expect_consistent(std::size_t recordings) {
    const auto all = rows();
    std::set<std::string> row_paths;
    for (const auto& [id, row] : all) {
      EXPECT_TRUE(fs::exists(row.file_path)) << id << ": " << row.file_path;
      row_paths.insert(row.file_path);
    }
    std::size_t archived = 0;
    for (const std::string& rel : tree(archive_)) {
      ++archived;
      EXPECT_TRUE(row_paths.count((archive_ / rel).string())) << rel << " has no call";
    }
    EXPECT_EQ(archived + tree(inbox_).size() + duplicates_removed_, recordings);
  }

  std::size_t duplicates_removed_ = 0;
};

TEST_F(ScanCrashTest, KilledBetweenCommitAndMovesTheNextScanFinishes) {
  // The reference: the same inbox scanned without a stop.
  fill_inbox();
  auto clean = scan_recordings(db_, inbox_.string(), true);
  ASSERT_TRUE(clean.ok()) << clean.error();
  const Tree want_tree = tree(archive_);
  std::multiset<std::string> want_rows;
  for (const auto& [id, row] : rows())
    want_rows.insert(row.file_path.substr(archive_.string().size()) + "|" + row.file_name);
  ASSERT_EQ(want_tree.size(), 6u);

  for (std::size_t die_after : {0u, 1u, 4u}) {
    SCOPED_TRACE(die_after);
    db_.close();
    fs::remove_all(archive_);
    fs::remove_all(inbox_);
    fs::remove(runtime_.path() / "archive.db");
    fs::remove(runtime_.path() / "archive.db-wal");
    fs::remove(runtime_.path() / "archive.db-shm");
    fill_inbox();

    ASSERT_EQ(scan_in_child_dying_after(die_after), 42);
    // Stopped: the rows are there, only `die_after` files have moved.
    const auto stopped = rows();
    EXPECT_EQ(stopped.size(), 6u);
    EXPECT_EQ(tree(archive_).size(), die_after);
    EXPECT_GE(tree(inbox_).size(), 6u - die_after);  // the second copy may be gone too

    auto again = scan_recordings(db_, inbox_.string(), true);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(tree(archive_), want_tree);
    EXPECT_TRUE(tree(inbox_).empty());
    const auto finished = rows();
    EXPECT_EQ(finished.size(), 6u);  // nothing filed twice
    std::multiset<std::string> got_rows;
    for (const auto& [id, row] : finished) {
      got_rows.insert(row.file_path.substr(archive_.string().size()) + "|" + row.file_name);
      // The rows committed before the stop are the ones that got the files.
      ASSERT_TRUE(stopped.count(id)) << id;
      EXPECT_EQ(stopped.at(id), row);
    }
    EXPECT_EQ(got_rows, want_rows);
    duplicates_removed_ = 1;
    expect_consistent(7);
  }
}

TEST_F(ScanCrashTest, AFailedMoveTakesItsRowAway) {
  fill_inbox();
  put(archive_ / "2024", "a file where the year folder should be");
  auto r = scan_recordings(db_, inbox_.string(), true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(fs::exists(inbox_ / "수신_01000000000_20240105_143000.mp3"));  // dated: could not move
  fs::remove(archive_ / "2024");
  expect_consistent(7);

  // With the way cleared the next scan files the rest, each once.
  auto again = scan_recordings(db_, inbox_.string(), true);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(tree(inbox_).empty());
  EXPECT_EQ(rows().size(), 6u);
  duplicates_removed_ = 1;
  expect_consistent(7);
}

TEST_F(ScanCrashTest, ARowOfAnotherRecordingKeepsItsName) {
  // A call names the wanted archive path but its file is gone and it came
  // from another recording: the new recording is not attached to that call.
  const fs::path wanted = archive_ / "2024/01/20240105-143000_가나다.m4a";
  auto stale = store::insert_scanned_call(db_, wanted.string(), "other.m4a", std::nullopt, std::nullopt, "private",
                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(stale.ok());
  put(inbox_ / "통화 녹음 가나다_240105_143000.m4a", "new");
  auto ids = scan_recordings(db_, inbox_.string(), false);
  ASSERT_TRUE(ids.ok()) << ids.error();
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_NE(ids->front(), *stale);
  auto filed = store::get_call(db_, ids->front());
  ASSERT_TRUE(filed.ok() && filed->has_value());
  EXPECT_EQ((*filed)->file_path, (archive_ / "2024/01/20240105-143000_가나다~2.m4a").string());
}

TEST_F(ScanCrashTest, FiledRecordingsMovedBackAreTheirOwnCallsAgain) {
  // The user moves archived recordings back into the recordings folder with a
  // file manager, under the names the archive gave them.
  fill_inbox();
  auto first = scan_recordings(db_, inbox_.string(), true);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto before = rows();
  for (const auto& [id, row] : before) fs::rename(row.file_path, inbox_ / fs::path(row.file_path).filename());
  auto again = scan_recordings(db_, inbox_.string(), true);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(std::set<std::int64_t>(again->begin(), again->end()), std::set<std::int64_t>(first->begin(), first->end()));
  const auto after = rows();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, row] : before) {
    ASSERT_TRUE(after.count(id)) << row.file_path;
    EXPECT_EQ(after.at(id).file_path, row.file_path);
    EXPECT_EQ(after.at(id).file_name, row.file_name);
    EXPECT_TRUE(fs::exists(row.file_path)) << row.file_path;
  }
}

TEST_F(ScanCrashTest, AMissingFileCleanUpDuringAScanKeepsTheRowsOnTheirWay) {
  // The clean-up of calls whose file is gone, asked from the data screen
  // while a scan has written its rows and not yet moved their files.
  fill_inbox();
  std::thread cleanup;
  Result<std::uint64_t> deleted = err("not run");
  ScanHooks hooks;
  hooks.on_filed = [&](std::size_t moved) {
    if (moved != 0 || cleanup.joinable()) return;
    // The months' folders are there from earlier scans: a row's file is
    // then missing, not on a drive that is away.
    for (const auto& [id, row] : rows()) fs::create_directories(fs::path(row.file_path).parent_path());
    cleanup = std::thread([&] { deleted = store::delete_missing_file_calls(db_); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  auto ids = scan_recordings(db_, inbox_.string(), true, hooks);
  ASSERT_TRUE(cleanup.joinable());
  cleanup.join();
  ASSERT_TRUE(ids.ok()) << ids.error();
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 0u);
  EXPECT_EQ(rows().size(), 6u);
  duplicates_removed_ = 1;
  expect_consistent(7);
}

}  // namespace
}  // namespace qedrin::intake
