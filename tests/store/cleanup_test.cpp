/*
 * Checks the bulk removals of calls: those without text, those that failed, all of them, those
 * matching a path pattern and those whose recording is gone. Where a removal has a count beside
 * it, both must pick the same rows, since the count is what gets confirmed before deleting. For
 * recordings, doubt keeps the row: a call goes when its file is surely absent and no copy can take
 * its place. The tests shape rows by SQL and store functions and put real files into the runtime's
 * temporary folder.
 */
#include "store/cleanup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/calls.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using testing::StoreTest;

// Unwraps a Result. A failure gives T{}, which is 0 for the counts, so a comparison with 0 could
// still hold; the expectation here is what fails the test then.
template <typename T>
T value(Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : T{};
}

TEST_F(StoreTest, EmptyErrorAndAllCallsAreRemovedByTheirRules) {
  // An archive without calls is no error: each removal answers 0.
  EXPECT_EQ(value(delete_empty_calls(*store)), 0u);
  EXPECT_EQ(value(delete_error_calls(*store)), 0u);
  EXPECT_EQ(value(delete_all_calls(*store)), 0u);

  // A memo does not count as text, so this call is empty to the cleanup.
  const auto memo_only = add_call("/r/memo.m4a");
  sql("UPDATE calls SET memo='메모만' WHERE id=" + std::to_string(memo_only));
  // An empty transcript counts like a null one, but the summary is enough to keep the call.
  const auto summary_only = add_call("/r/summary.m4a");
  sql("UPDATE calls SET transcript='', summary='요약' WHERE id=" + std::to_string(summary_only));
  const auto failed = add_call("/r/failed.m4a");
  // The transcript keeps this call out of the empty ones, so the error rule has to be what removes
  // it.
  ASSERT_TRUE(save_call_result(*store, failed, "본문", "", std::nullopt, std::nullopt, std::nullopt, 1).ok());
  ASSERT_TRUE(mark_call_error(*store, failed, "x").ok());
  add_call("/r/pending.m4a");

  // The two are the memo-only and the pending call. Of the four rows that leaves one for the error
  // rule and one for the removal of all.
  EXPECT_EQ(value(count_empty_calls(*store)), 2);
  EXPECT_EQ(value(delete_empty_calls(*store)), 2u);
  EXPECT_EQ(scalar("SELECT group_concat(file_name) FROM calls ORDER BY id"), "summary.m4a,failed.m4a");
  EXPECT_EQ(value(delete_error_calls(*store)), 1u);
  EXPECT_EQ(value(delete_all_calls(*store)), 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM calls_fts_docsize"), "0") << "the index holds no call";
  // The table is empty by now, where a plain SQLite rowid would start again at 1.
  EXPECT_GT(add_call("/r/next.m4a"), failed) << "ids are never reused";
}

TEST_F(StoreTest, PathPatternCountAndDeleteAgree) {
  for (const char* p :
       {"/Archive/2024/a.m4a", "/archive/2024/b.m4a", "/other/2024_c.m4a", "/other/2024xc.m4a", "/녹음/통화.m4a"}) {
    add_call(p);
  }
  struct Case {
    const char* pattern;
    std::int64_t count;
  };
  // The pattern may match anywhere in the path and ignores ASCII case. Its _ and % act as
  // wildcards: 2024_c finds 2024xc too, where a literal reading would give 1. The empty pattern
  // matches every call.
  const Case cases[] = {{"ARCHIVE", 2}, {"archive/2024", 2}, {"2024_c", 2}, {"2024%c", 2},
                        {"녹음", 1},    {"없는", 0},         {"", 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(value(count_calls_by_path_pattern(*store, c.pattern)), c.count) << c.pattern;
  }
  // Ordered so that each round has something to delete: the two under /other, the two archive
  // paths, then the one left. The empty pattern must come last because it takes everything.
  for (const Case& c : {cases[2], cases[0], cases[6]}) {
    // Counted afresh because earlier rounds shrink the table: the empty pattern now finds 1, not
    // the 5 listed above.
    const auto counted = value(count_calls_by_path_pattern(*store, c.pattern));
    EXPECT_EQ(value(delete_calls_by_path_pattern(*store, c.pattern)), static_cast<std::uint64_t>(counted)) << c.pattern;
    EXPECT_EQ(value(count_calls_by_path_pattern(*store, c.pattern)), 0) << c.pattern;
  }
}

TEST_F(StoreTest, PathPatternDeletionWithACountDeletesOnlyWhenTheCountStillHolds) {
  for (const char* p : {"/test3060/a.m4a", "/test3060/b.m4a", "/keep/c.m4a"}) add_call(p);
  const auto seen = value(count_calls_by_path_pattern(*store, "test3060"));
  ASSERT_EQ(seen, 2);
  // A scan files one more match while the question is open: nothing goes.
  add_call("/test3060/late.m4a");
  // The call counts again, finds 3 instead of the 2 passed in, and refuses as a whole, so the
  // three matches and the one other call remain.
  auto stale = delete_calls_by_path_pattern(*store, "test3060", seen);
  ASSERT_FALSE(stale.ok());
  EXPECT_NE(stale.error().find("확인 2건, 지금 3건"), std::string::npos) << stale.error();
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "4");

  struct Case {
    const char* pattern;
    std::int64_t expected;
    std::uint64_t deleted;
  };
  // An expected count of 0 that still holds is a success that deletes nothing. With the true count
  // of 3 the same pattern now goes through.
  for (const Case& c : {Case{"없는", 0, 0}, Case{"test3060", 3, 3}}) {
    EXPECT_EQ(value(delete_calls_by_path_pattern(*store, c.pattern, c.expected)), c.deleted) << c.pattern;
  }
  EXPECT_EQ(scalar("SELECT group_concat(file_path) FROM calls"), "/keep/c.m4a");
}

TEST_F(StoreTest, AFailedMissingFileCleanupStopsThereAndKeepsWhatWasDone) {
  const auto rec = runtime_.path() / "rec";
  std::filesystem::create_directories(rec);
  std::ofstream(rec / "copy.opus") << "audio";
  // The order of filing matters: a deletion and a relinking have to be done before the third call
  // fails.
  const auto first = add_call((rec / "gone1.m4a").string());
  const auto moved = add_call((rec / "moved.m4a").string());
  ASSERT_TRUE(set_call_stream_path(*store, moved, (rec / "copy.opus").string()).ok());
  add_call((rec / "boom.m4a").string());
  // Makes the DELETE of the boom row alone fail, so the cleanup breaks off midway without a real
  // disk fault.
  sql("CREATE TRIGGER no_boom BEFORE DELETE ON calls WHEN old.file_path LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

  auto r = delete_missing_file_calls(*store);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("disk I/O error"), std::string::npos) << r.error();
  // The moved and the boom call are left. The cleanup is therefore not one transaction: a failure
  // does not roll back the rows already handled.
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "2") << "the deletion before the failure stays";
  EXPECT_EQ(scalar("SELECT file_path FROM calls WHERE id=" + std::to_string(moved)), (rec / "copy.opus").string())
      << "the relinking before the failure stays";
  EXPECT_EQ(scalar("SELECT count(*) FROM calls WHERE id=" + std::to_string(first)), "0");
}

TEST_F(StoreTest, MissingRecordingsAreRelinkedToTheirCopyOrDeleted) {
  const auto rec = runtime_.path() / "rec";
  std::filesystem::create_directories(rec);
  std::filesystem::create_directories(rec / "copies");
  // An ofstream creates no folders and reports nothing here, so the folders must exist before a
  // file is touched.
  auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "audio"; };
  touch(rec / "present.m4a");
  touch(rec / "copies" / "moved.opus");
  touch(rec / "copies" / "taken.opus");
  // A plain file where a folder is expected, so that paths below it cannot be looked up.
  touch(rec / "not_a_folder");

  struct Case {
    std::string file;
    std::optional<std::string> copy;
    std::string after;  // "kept", "relinked" or "deleted"
  };
  // The recording is judged first, then the copy. A present recording keeps the row. With the
  // recording missing, a copy that exists relinks it, and a copy that is missing, unset or an
  // empty string lets it be deleted. An unknown state of either keeps the row.
  const std::vector<Case> cases = {
      {(rec / "present.m4a").string(), std::nullopt, "kept"},
      {(rec / "gone.m4a").string(), std::nullopt, "deleted"},
      {(rec / "gone_copy_gone.m4a").string(), (rec / "copies" / "gone.opus").string(), "deleted"},
      {(rec / "gone_empty_copy.m4a").string(), std::string(), "deleted"},
      {(rec / "moved.m4a").string(), (rec / "copies" / "moved.opus").string(), "relinked"},
      {(rec / "lost.m4a").string(), (rec / "copies" / "taken.opus").string(), "kept"},  // copy path held by another
      {(rec / "copies" / "taken.opus").string(), std::nullopt, "kept"},
      // The folder itself is away (an unplugged drive) or unreadable as a folder:
      // nothing says the recording is gone.
      {(runtime_.path() / "unplugged" / "a.m4a").string(), std::nullopt, "kept"},
      {(rec / "not_a_folder" / "b.m4a").string(), std::nullopt, "kept"},
      {(rec / "gone_copy_unplugged.m4a").string(), (runtime_.path() / "unplugged" / "c.opus").string(), "kept"},
  };
  // Runs parallel to cases: ids[i] is the call filed for cases[i].
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(add_call(c.file));
    if (c.copy) {
      ASSERT_TRUE(set_call_stream_path(*store, ids.back(), *c.copy).ok());
    }
  }
  std::int64_t expected_deleted = 0;
  // Comes to 3: gone, gone_copy_gone and gone_empty_copy.
  for (const Case& c : cases) expected_deleted += c.after == "deleted" ? 1 : 0;
  // A row another program wrote, whose path is not text, is left out of
  // both and stops neither.
  sql("INSERT INTO calls(file_path, file_name, status) VALUES (x'2f676f6e652e6d3461', 'blob.m4a', 'pending')");

  EXPECT_EQ(value(count_missing_file_calls(*store)), expected_deleted);
  EXPECT_EQ(value(delete_missing_file_calls(*store)), static_cast<std::uint64_t>(expected_deleted));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto call = get_call(*store, ids[i]);
    ASSERT_TRUE(call.ok());
    const Case& c = cases[i];
    if (c.after == "deleted") {
      EXPECT_FALSE(*call) << c.file;
    } else {
      ASSERT_TRUE(*call) << c.file;
      // Relinking changes file_path to the copy's path and keeps the id, so the call is still
      // found under ids[i].
      EXPECT_EQ((*call)->file_path, c.after == "relinked" ? *c.copy : c.file);
    }
  }
  // Zero although some kept rows still name recordings that cannot be opened, such as lost.m4a and
  // those on the unplugged drive: the count takes in just what a deletion would remove.
  EXPECT_EQ(value(count_missing_file_calls(*store)), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls WHERE file_name='blob.m4a'"), "1");
  EXPECT_TRUE(std::filesystem::exists(rec / "copies" / "moved.opus")) << "no file is ever removed";
  EXPECT_TRUE(std::filesystem::exists(rec / "present.m4a"));
}

TEST(FileState, OnlyAnAbsentFileInAPresentFolderIsMissing) {
  qedrin::testing::TempRuntimeDir dir;
  std::ofstream(dir.path() / "file") << "x";
  struct Case {
    std::string path;
    FileState state;
  };
  // Exists holds for a folder as well as a file. Below an absent folder, below a plain file and
  // for an empty path the answer is Unknown, the state for which the cleanup keeps a row.
  const Case cases[] = {
      {(dir.path() / "file").string(), FileState::Exists},
      {dir.path().string(), FileState::Exists},
      {(dir.path() / "nothing").string(), FileState::Missing},
      {(dir.path() / "no_folder" / "x").string(), FileState::Unknown},
      {(dir.path() / "file" / "x").string(), FileState::Unknown},
      {"", FileState::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(file_state(c.path), c.state) << c.path;
}

TEST_F(StoreTest, OptimizingTheIndexKeepsSearchResults) {
  const auto id = add_call("/r/a.m4a");
  ASSERT_TRUE(
      save_call_result(*store, id, "배송 지연 문의", "요약문", std::nullopt, std::nullopt, std::nullopt, 1).ok());
  ASSERT_TRUE(optimize_index(*store).ok());
  // The phrase is the end of the transcript saved above, so the optimized index must still lead to
  // call 1.
  EXPECT_EQ(scalar("SELECT group_concat(rowid) FROM calls_fts WHERE calls_fts MATCH '\"지연 문의\"'"), "1");
}

}  // namespace
}  // namespace qedrin::store
