#include "store/worklists.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/calls.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using testing::StoreTest;

template <typename T>
T value(Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r).value() : T{};
}

TEST_F(StoreTest, EmptyTableGivesEmptyLists) {
  EXPECT_TRUE(value(list_unfinished_call_ids(*store)).empty());
  EXPECT_TRUE(value(list_analysis_backlog(*store, 100)).empty());
  EXPECT_TRUE(value(list_opus_candidates(*store, true)).empty());
  EXPECT_FALSE(value(is_path_used_by_other_call(*store, 1, "/x")));
  EXPECT_TRUE(value(list_call_file_names(*store)).empty());
  EXPECT_TRUE(value(list_calls_with_speakers(*store)).empty());
}

TEST_F(StoreTest, UnfinishedCallsOldestFirstWithNoTimeBeforeAll) {
  sql("INSERT INTO calls(file_path, file_name, called_at, status) VALUES"
      "('/1', '1', '2024-03-02T10:00:00+09:00', 'pending'),"
      "('/2', '2', '2024-03-01T10:00:00+09:00', 'error'),"
      "('/3', '3', NULL, 'pending'),"
      "('/4', '4', '2024-03-01T10:00:00+09:00', 'pending'),"
      "('/5', '5', '2024-01-01T10:00:00+09:00', 'done')");
  EXPECT_EQ(value(list_unfinished_call_ids(*store)), (std::vector<std::int64_t>{3, 2, 4, 1}));
}

TEST_F(StoreTest, BacklogListsCallsWithATranscriptAndAMissingAnalysis) {
  sql("INSERT INTO calls(file_path, file_name, transcript, facts, score, tone) VALUES"
      "('/1', '1', '본문1', '{}', '', '{}'),"    // only the score is missing
      "('/2', '2', '', NULL, NULL, NULL),"       // empty transcript: never listed
      "('/3', '3', '본문3', '{}', '{}', '{}'),"  // complete
      "('/4', '4', '본문4', NULL, NULL, NULL),"
      "('/5', '5', NULL, NULL, NULL, NULL),"
      "('/6', '6', '본문6', '{}', '{}', NULL)");
  const auto all = value(list_analysis_backlog(*store, 10));
  ASSERT_EQ(all.size(), 3u);
  struct Want {
    std::int64_t id;
    bool facts, score, tone;
  };
  const Want want[] = {{6, false, false, true}, {4, true, true, true}, {1, false, true, false}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, want[i].id);
    EXPECT_EQ(all[i].need_facts, want[i].facts) << all[i].id;
    EXPECT_EQ(all[i].need_score, want[i].score) << all[i].id;
    EXPECT_EQ(all[i].need_tone, want[i].tone) << all[i].id;
  }
  EXPECT_EQ(all[1].transcript, "본문4");
  const auto two = value(list_analysis_backlog(*store, 2));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].id, 4);
}

TEST_F(StoreTest, OpusCandidatesFollowTheDeleteOriginalsSetting) {
  sql("INSERT INTO calls(file_path, file_name, status, stream_path) VALUES"
      "('/a.wav', 'a.wav', 'done', NULL),"
      "('/b.wav', 'b.wav', 'done', '/b.opus'),"
      "('/c.OPUS', 'c.OPUS', 'done', '/c.OPUS'),"
      "('/d.m4a', 'd.m4a', 'pending', NULL),"
      "('/e.opus', 'e.opus', 'done', ''),"
      "('/f.opus', 'f.opus', 'done', '/f.opus')");
  auto ids = [&](bool flag) {
    std::vector<std::int64_t> out;
    for (const auto& c : value(list_opus_candidates(*store, flag))) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(false), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(ids(true), (std::vector<std::int64_t>{1, 2, 5}));
  const auto first = value(list_opus_candidates(*store, false)).front();
  EXPECT_EQ(first.file_path, "/a.wav");
  EXPECT_EQ(first.file_name, "a.wav");
}

TEST_F(StoreTest, PathUseByOtherCallsAndSmallLookups) {
  sql("INSERT INTO calls(id, file_path, file_name, stream_path, transcript, speakers) VALUES"
      "(7, '/r/7.m4a', '7.m4a', '/r/7.opus', '본문', '{\"segments\":[]}'),"
      "(8, '/r/8.m4a', '8.m4a', '/r/shared.opus', '', '{\"segments\":[]}'),"
      "(9, '/r/9.m4a', '9.m4a', NULL, '본문9', '')");
  struct Case {
    std::int64_t id;
    const char* path;
    bool used;
  };
  const Case cases[] = {{7, "/r/7.m4a", false},
                        {7, "/r/7.opus", false},
                        {7, "/r/shared.opus", true},
                        {8, "/r/7.m4a", true},
                        {7, "/R/7.M4A", false}};
  for (const Case& c : cases) EXPECT_EQ(value(is_path_used_by_other_call(*store, c.id, c.path)), c.used) << c.path;

  const auto names = value(list_call_file_names(*store));
  ASSERT_EQ(names.size(), 3u);
  const auto speakers = value(list_calls_with_speakers(*store));
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0].id, 7);
  EXPECT_EQ(speakers[0].speakers, "{\"segments\":[]}");
}

// A row that cannot be read fails a work list; it never shortens the list.
// (The missing-file clean-up skips such a row instead: see its own test.)
TEST_F(StoreTest, AnUnreadableRowIsAnErrorNotAShorterList) {
  add_call("/r/1.m4a");
  sql("INSERT INTO calls(file_path, file_name, status, transcript, speakers) "
      "VALUES(X'2F722F32', X'3200', 'done', '본문', '{}')");  // blob path and name
  sql("UPDATE calls SET status='done', speakers='{}', transcript=X'00' WHERE id=1");
  struct Case {
    const char* what;
    std::function<std::string()> run;
  };
  auto fails = [](auto r) { return r.ok() ? std::string() : r.error(); };
  const std::vector<Case> cases = {
      {"opus candidates", [&] { return fails(list_opus_candidates(*store, false)); }},
      {"file names", [&] { return fails(list_call_file_names(*store)); }},
      {"relabel list", [&] { return fails(list_calls_with_speakers(*store)); }},
      {"backlog", [&] { return fails(list_analysis_backlog(*store, 10)); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.run().empty()) << c.what;
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "2") << "nothing was deleted";
}

}  // namespace
}  // namespace qedrin::store
