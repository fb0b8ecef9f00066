/*
 * Runs run_batch and run_unfinished_batch over a real database with stubs for the heavy steps. For
 * each job the run_job stub logs the path, runs the hook in during_, and then returns either the
 * text from failures_ or result_. Tests compare the reported events, the stored calls and the
 * counts of the other stubs. The running and cancel flags live outside the fixture, so it clears
 * them before and after each test.
 */
#include "pipeline/batch.h"

#include <map>

#include <gtest/gtest.h>

#include "core/run_flags.h"
#include "pipeline_fixture.h"
#include "store/analyses.h"
#include "store/calls.h"
#include "support/all_schema_parts.h"
#include "support/store_runtime.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::pipeline {
namespace {

using testing::EventLog;

class BatchTest : public qedrin::testing::RuntimeDirTest {
 protected:
  store::Store db_{(runtime_.path() / "archive.db").string(), qedrin::testing::all_schema_parts()};
  EventLog events_;
  std::vector<std::string> jobs_;  // audio paths, in run order
  std::vector<std::int64_t> opus_;
  int stops_ = 0;
  int backfills_ = 0;
  // Per recording: an error text for the job, and what happens during it.
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::function<void()>> during_;
  // What a successful job returns. The fields are filled by position: the 12 is the duration in
  // seconds, and the null just before the last value is the score, so the score stays empty unless
  // a test sets it.
  CallProcessResult result_{"[00:00] 화자1: 네",
                            "요약",
                            std::nullopt,
                            12,
                            "as",
                            "한 줄",
                            R"({"todos":[]})",
                            std::nullopt,
                            R"({"label":"Calm","quote":""})"};

  BatchTest() {
    clear_flag(BATCH_RUNNING);
    clear_flag(BATCH_CANCEL);
  }
  // BusyRefusalChangesNothing ends with both flags set; left that way, the next batch in this
  // process would be refused.
  ~BatchTest() override {
    clear_flag(BATCH_RUNNING);
    clear_flag(BATCH_CANCEL);
  }

  // The lambdas hold this, so the returned deps must not outlive the fixture.
  BatchDeps deps() {
    BatchDeps d;
    d.run_job = [this](const PipelineJob& job) -> Result<CallProcessResult> {
      EXPECT_TRUE(flag_set(BATCH_RUNNING));
      EXPECT_EQ(job.asr_engine, "whisper");
      EXPECT_EQ(job.gemma_model, "gemma.gguf");
      jobs_.push_back(job.audio_path);
      // The hook runs before the failure lookup, so one recording can both raise the cancel flag
      // and fail, as a job does when its engine is killed.
      if (auto it = during_.find(job.audio_path); it != during_.end()) it->second();
      if (auto it = failures_.find(job.audio_path); it != failures_.end()) return err(it->second);
      return result_;
    };
    d.auto_convert_opus = [this](std::int64_t id) { opus_.push_back(id); };
    d.backfill_phones = [this] { ++backfills_; };
    d.stop_resident_servers = [this] {
      EXPECT_FALSE(flag_set(BATCH_RUNNING));  // the flag is released first
      ++stops_;
    };
    return d;
  }
  BatchNames names() { return {"whisper", "ggml-small.bin", "", "gemma.gguf"}; }
  Result<std::uint64_t> run(const std::vector<std::int64_t>& ids) { return run_batch(db_, ids, names(), deps()); }

  std::int64_t add(const std::string& name, const char* called_at = nullptr) {
    auto id = store::insert_scanned_call(db_, "/rec/" + name, name, std::nullopt, std::nullopt, "private", std::nullopt,
                                         called_at ? store::OptText(called_at) : std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    return *id;
  }
  // For ids known to be stored: the first star opens the Result and the second the optional inside
  // it.
  store::Call call(std::int64_t id) {
    auto c = store::get_call(db_, id);
    EXPECT_TRUE(c.ok() && c->has_value());
    return **c;
  }
};

TEST_F(BatchTest, ProcessesStoresAndReports) {
  auto a = add("a.m4a"), b = add("b.m4a");
  failures_["/rec/b.m4a"] = "오디오 변환 실패: bad";
  auto r = run({a, b});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(events_.batch(),
            (std::vector<std::string>{"1/2 processing a.m4a 처리 중…", "1/2 done a.m4a 완료",
                                      "2/2 processing b.m4a 처리 중…", "2/2 error b.m4a 오디오 변환 실패: bad"}));
  auto done = call(a);
  EXPECT_EQ(done.status, "done");
  EXPECT_EQ(done.transcript, result_.transcript);
  EXPECT_EQ(done.summary_line, result_.summary_line);
  EXPECT_EQ(done.category, result_.category);
  EXPECT_EQ(done.duration_sec, 12);
  auto facts = db_.with([&](store::Database& d) -> Result<std::string> {
    // score goes through IFNULL because this result has none. facts and tone do not, and a NULL in
    // either would turn the whole joined string into NULL.
    auto s = d.prepare("SELECT facts || '|' || IFNULL(score,'-') || '|' || tone FROM calls WHERE id=?1");
    if (!s.ok()) return err(s.error());
    (void)s->bind_all(a);
    (void)s->step();
    return s->column_text(0);
  });
  ASSERT_TRUE(facts.ok()) << facts.error();
  EXPECT_EQ(*facts, R"({"todos":[]}|-|{"label":"Calm","quote":""})");
  auto failed = call(b);
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.error, std::optional<std::string>("오디오 변환 실패: bad"));
  // The failed call gets no Opus copy, while the phone backfill and the server stop run once for
  // the batch, not once per call.
  EXPECT_EQ(opus_, std::vector<std::int64_t>{a});
  EXPECT_EQ(backfills_, 1);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(flag_set(BATCH_RUNNING));
}

TEST_F(BatchTest, MissingAndFinishedCallsAreSkippedSilentlyButCounted) {
  auto a = add("a.m4a"), c = add("c.m4a"), d = add("d.m4a");
  ASSERT_TRUE(run({d}).ok());  // now done
  events_.clear();
  // Positions count the ids given, not the calls processed: 999999 and d use up 2/4 and 3/4
  // without an event, so c is reported as 4/4.
  auto r = run({a, 999999, d, c});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(events_.batch(), (std::vector<std::string>{"1/4 processing a.m4a 처리 중…", "1/4 done a.m4a 완료",
                                                       "4/4 processing c.m4a 처리 중…", "4/4 done c.m4a 완료"}));
}

TEST_F(BatchTest, RepeatedIdSkippedAfterSuccessRetriedAfterFailure) {
  auto ok = add("ok.m4a"), bad = add("bad.m4a");
  failures_["/rec/bad.m4a"] = "실패";
  // The second ok finds its call done and is passed over. A call in error still counts as
  // unfinished, so bad runs twice, which makes three jobs and one success.
  auto r = run({ok, ok, bad, bad});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(jobs_, (std::vector<std::string>{"/rec/ok.m4a", "/rec/bad.m4a", "/rec/bad.m4a"}));
}

TEST_F(BatchTest, CancelDuringACall) {
  struct Case {
    std::size_t cancel_at;  // 0-based position of the call during which cancel comes
    bool fails;             // the killed engine makes the job fail
    std::vector<std::string> tail;
    std::uint64_t done;
  };
  // With cancel at position 2, a and b are done. If c then fails the count is 2; if c still
  // finishes, its result is kept and the count is 3. Cancel during the last call leaves nothing to
  // stop, so there is no cancelled line and all 5 count.
  const std::vector<Case> cases = {
      {2,
       true,
       {"3/5 processing c.m4a 처리 중…", "3/5 error c.m4a 엔진 중단", "3/5 cancelled  사용자가 중단했습니다"},
       2},
      {2, false, {"3/5 processing c.m4a 처리 중…", "3/5 done c.m4a 완료", "3/5 cancelled  사용자가 중단했습니다"}, 3},
      {4, false, {"5/5 processing e.m4a 처리 중…", "5/5 done e.m4a 완료"}, 5},
  };
  for (const auto& c : cases) {
    (void)db_.with([](store::Database& d) { return d.exec("DELETE FROM calls"); });
    // The cases share one fixture, so the table, the logs and the hooks are emptied first. The
    // cancel flag needs no reset here, as a new run clears a left-over one.
    events_.clear();
    opus_.clear();
    jobs_.clear();
    failures_.clear();
    during_.clear();
    stops_ = 0;
    std::vector<std::int64_t> ids;
    for (const char* n : {"a.m4a", "b.m4a", "c.m4a", "d.m4a", "e.m4a"}) ids.push_back(add(n));
    // Position 2 gives 'a' + 2, so /rec/c.m4a.
    const std::string path = "/rec/" + std::string(1, static_cast<char>('a' + c.cancel_at)) + ".m4a";
    during_[path] = [] { set_flag(BATCH_CANCEL); };
    if (c.fails) failures_[path] = "엔진 중단";
    auto r = run(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.done);
    auto lines = events_.batch();
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail);
    EXPECT_EQ(jobs_.size(), c.cancel_at + 1);
    // No Opus copy for the call the cancel came during.
    EXPECT_EQ(opus_, std::vector<std::int64_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(c.cancel_at)));
    EXPECT_EQ(stops_, 1);
    EXPECT_FALSE(flag_set(BATCH_RUNNING));
    EXPECT_EQ(call(ids.back()).status, c.cancel_at == 4 ? "done" : "pending");
  }
}

TEST_F(BatchTest, BusyRefusalChangesNothing) {
  auto a = add("a.m4a");
  // The flags stand for a batch that is already under way. The refused run must leave them as they
  // are: clearing running would let a second batch in, and clearing cancel would lose the user's
  // request.
  set_flag(BATCH_RUNNING);
  set_flag(BATCH_CANCEL);
  auto r = run({a});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kBatchAlreadyRunning);
  EXPECT_TRUE(flag_set(BATCH_RUNNING));
  EXPECT_TRUE(flag_set(BATCH_CANCEL));
  EXPECT_TRUE(events_.batch().empty());
  EXPECT_EQ(stops_, 0);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(BatchTest, LeftOverCancelIsClearedAndAnEmptyRunStillStopsTheServers) {
  set_flag(BATCH_CANCEL);
  auto r = run({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(flag_set(BATCH_CANCEL));
  EXPECT_TRUE(events_.batch().empty());

  auto a = add("a.m4a");
  set_flag(BATCH_CANCEL);
  r = run({a});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1u);
}

TEST_F(BatchTest, AResultThatCannotBeStoredIsAnError) {
  auto a = add("a.m4a"), b = add("b.m4a");
  // The trigger stops the update that stores the transcript of a. Writing the error status
  // afterwards still works, because it does not set that column.
  ASSERT_TRUE(db_.with([&](store::Database& d) {
                   return d.exec("CREATE TRIGGER refuse_save BEFORE UPDATE OF transcript ON calls WHEN NEW.id=" +
                                 std::to_string(a) + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
                 })
                  .ok());
  auto r = run({a, b});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1u);
  auto failed = call(a);
  EXPECT_EQ(failed.status, "error");
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_NE(failed.error->find("disk is full"), std::string::npos);
  auto lines = events_.batch();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "1/2 error a.m4a " + *failed.error);
  EXPECT_EQ(opus_, std::vector<std::int64_t>{b});
  EXPECT_EQ(call(b).status, "done");
}

// The call is stored; of its analyses, the one the file refuses is left out
// and the others are kept.
TEST_F(BatchTest, AnAnalysisThatCannotBeStoredLeavesTheOthersStored) {
  // result_ has no score by default; with one, all three analyses are there to be stored.
  result_.score = R"({"total":3})";
  for (const char* refused : {"facts", "score", "tone"}) {
    SCOPED_TRACE(refused);
    const auto a = add(std::string(refused) + ".m4a");
    ASSERT_TRUE(db_.with([&](store::Database& d) {
                     // The trigger has the same name in each round, so the old one is dropped
                     // before it is created for the next column.
                     return d.exec(
                         std::string("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE UPDATE OF ") +
                         refused + " ON calls BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
                   })
                    .ok());
    auto r = run({a});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 1u);
    const auto c = call(a);
    EXPECT_EQ(c.status, "done");
    const auto stored = [&](const char* part) {
      return qedrin::testing::scalar_of(
          db_, "SELECT " + std::string(part) + " IS NOT NULL FROM calls WHERE id=" + std::to_string(a));
    };
    for (const char* part : {"facts", "score", "tone"})
      EXPECT_EQ(stored(part), std::string(part) == refused ? "0" : "1") << part;
  }
}

TEST_F(BatchTest, UnfinishedRunTakesOldestFirstAndPassesStoreErrors) {
  // late is added first and so has the lower id; early running first shows that the order follows
  // called_at.
  auto late = add("late.m4a", "2024-05-02T10:00:00+09:00");
  auto early = add("early.m4a", "2024-05-01T10:00:00+09:00");
  auto r = run_unfinished_batch(db_, names(), deps());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(jobs_, (std::vector<std::string>{"/rec/early.m4a", "/rec/late.m4a"}));
  (void)late;
  (void)early;

  stops_ = 0;
  ASSERT_TRUE(db_.with([](store::Database& d) { return d.exec("ALTER TABLE calls RENAME TO calls_gone"); }).ok());
  r = run_unfinished_batch(db_, names(), deps());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(stops_, 0);  // nothing was claimed
  EXPECT_FALSE(flag_set(BATCH_RUNNING));
}

}  // namespace
}  // namespace qedrin::pipeline
