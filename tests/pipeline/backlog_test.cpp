/*
 * Checks extract_facts_backlog against a real database file, with a stub in place of the analysis.
 * Calls are stored by add(), give_ decides what the stub answers, run() works through the backlog,
 * and the tests then compare the returned counts, the requests logged in asked_ and the columns
 * read back by column(). The order of add() matters: the run goes from the newest id to the
 * oldest, so the call added last is handled first.
 */
#include "pipeline/backlog.h"

#include <gtest/gtest.h>

#include "store/analyses.h"
#include "store/calls.h"
#include "support/all_schema_parts.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::pipeline {
namespace {

namespace fs = std::filesystem;

// One request as the stub received it; a true flag means the run asked for that analysis.
struct Asked {
  std::string transcript;
  bool facts, score, tone;
};

class BacklogTest : public qedrin::testing::RuntimeDirTest {
 protected:
  store::Store db_{(runtime_.path() / "archive.db").string(), qedrin::testing::all_schema_parts()};
  std::vector<Asked> asked_;
  // What the analyses give, by transcript; the same for every call otherwise.
  std::function<Reanalysis(const std::string&)> give_ = [](const std::string&) {
    return Reanalysis{"{\"todos\":[]}", "{\"items\":[]}", "{\"label\":\"Calm\"}"};
  };

  ReanalyzeFn reanalyze() {
    return [this](std::string_view transcript, const fs::path& model, bool f, bool s, bool t) {
      // run() passes the bare name gemma.gguf, so this checks that the code under test turned it
      // into a path under models.
      EXPECT_EQ(model, runtime_.path() / "models" / "gemma.gguf");
      asked_.push_back({std::string(transcript), f, s, t});
      Reanalysis r = give_(std::string(transcript));
      // An analysis that was not asked for is removed from the answer, so give_ can return all
      // three parts whatever the flags are.
      if (!f) {
        r.facts.reset();
      }
      if (!s) {
        r.score.reset();
      }
      if (!t) {
        r.tone.reset();
      }
      return r;
    };
  }
  Result<BacklogResult> run(std::int64_t limit = 50) {
    return extract_facts_backlog(db_, "gemma.gguf", limit, reanalyze());
  }

  // A processed call with the given transcript and stored analyses.
  std::int64_t add(const std::string& transcript, const char* facts = nullptr, const char* score = nullptr,
                   const char* tone = nullptr) {
    static int n = 0;
    const std::string name = "c" + std::to_string(++n) + ".m4a";
    auto id = store::insert_scanned_call(db_, "/rec/" + name, name, std::nullopt, std::nullopt, "private", std::nullopt,
                                         std::nullopt);
    EXPECT_TRUE(id.ok());
    EXPECT_TRUE(
        store::save_call_result(db_, *id, transcript, "요약", std::nullopt, std::nullopt, std::nullopt, 3).ok());
    Status saved = ok_status();
    // A null pointer leaves that column NULL, which is what puts the call in the backlog. After a
    // failed save the later ones are not tried, so the first error is the one reported.
    if (facts) saved = store::save_call_facts(db_, *id, facts);
    if (saved.ok() && score) saved = store::save_call_score(db_, *id, score);
    if (saved.ok() && tone) saved = store::save_tone(db_, *id, tone);
    EXPECT_TRUE(saved.ok()) << saved.error();
    return *id;
  }
  std::string column(std::int64_t id, const char* col) {
    auto v = db_.with([&](store::Database& d) -> Result<std::string> {
      // NULL comes back as '-', which sets it apart from stored JSON. The column name is spliced
      // into the text because SQL parameters can stand for values but not for names.
      auto s = d.prepare(std::string("SELECT IFNULL(") + col + ", '-') FROM calls WHERE id=?1");
      if (!s.ok()) return err(s.error());
      (void)s->bind_all(id);
      (void)s->step();
      return s->column_text(0);
    });
    return v.ok() ? *v : v.error();
  }
  void refuse_write(std::int64_t id, const char* col) {
    // The trigger aborts an UPDATE whose SET list names col, for this one row. Updates of other
    // columns still pass, so a test can let facts through and stop at score.
    ASSERT_TRUE(db_.with([&](store::Database& d) {
                     return d.exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE OF ") + col +
                                   " ON calls WHEN NEW.id=" + std::to_string(id) +
                                   " BEGIN SELECT RAISE(ABORT, 'write refused'); END");
                   })
                    .ok());
  }
};

TEST_F(BacklogTest, LimitIsClampedTo1Through500) {
  // One transaction around the inserts, which would otherwise commit call by call. There are 501
  // calls, one above the upper bound, so the total of 500 for limit 1000 comes from the clamp and
  // not from a lack of calls.
  ASSERT_TRUE(db_.with([](store::Database& d) { return d.exec("BEGIN"); }).ok());
  for (int i = 0; i < 501; ++i) add("통화 " + std::to_string(i));
  ASSERT_TRUE(db_.with([](store::Database& d) { return d.exec("COMMIT"); }).ok());
  struct Case {
    std::int64_t limit;
    std::uint64_t total;
  };
  give_ = [](const std::string&) { return Reanalysis{}; };  // nothing written: the backlog stays the same
  for (auto c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{7, 7}, Case{1000, 500}}) {
    auto r = run(c.limit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total, c.total) << c.limit;
    EXPECT_EQ(r->skipped, c.total);
    EXPECT_EQ(r->filled, 0u);
  }
}

TEST_F(BacklogTest, OnlyMissingAnalysesAreAskedAndStored) {
  auto only_tone = add("톤만 없음", "{\"todos\":[\"x\"]}", "{\"items\":[1]}");
  auto all = add("전부 없음");
  auto complete = add("다 있음", "{}", "{}", "{}");
  add("");  // no transcript: never listed
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(j.dump(), R"({"total":2,"filled":2,"skipped":0})");
  ASSERT_EQ(asked_.size(), 2u);
  // Newest id first.
  EXPECT_EQ(asked_[0].transcript, "전부 없음");
  EXPECT_TRUE(asked_[0].facts && asked_[0].score && asked_[0].tone);
  EXPECT_EQ(asked_[1].transcript, "톤만 없음");
  EXPECT_FALSE(asked_[1].facts || asked_[1].score);
  EXPECT_TRUE(asked_[1].tone);
  EXPECT_EQ(column(only_tone, "facts"), "{\"todos\":[\"x\"]}");
  EXPECT_EQ(column(only_tone, "tone"), "{\"label\":\"Calm\"}");
  EXPECT_EQ(column(all, "score"), "{\"items\":[]}");
  EXPECT_EQ(column(complete, "tone"), "{}");
}

TEST_F(BacklogTest, NothingBackIsSkippedAndListedAgain) {
  auto id = add("아무것도 안 나옴");
  give_ = [](const std::string&) { return Reanalysis{}; };
  for (int pass = 0; pass < 2; ++pass) {
    auto r = run();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->total, 1u);
    EXPECT_EQ(r->skipped, 1u);
  }
  EXPECT_EQ(column(id, "facts"), "-");
}

TEST_F(BacklogTest, ATranscriptCorrectedDuringTheRunGetsItsAnalysesFromTheCorrection) {
  // later has the lower id, so the run reaches it second, after give_ has already changed its
  // text.
  auto later = add("나중 통화 옛 글");
  auto first = add("먼저 통화 옛 글");
  // While the first call is analysed the user corrects it and the call the
  // run comes to next.
  give_ = [&](const std::string& text) {
    if (text == "먼저 통화 옛 글") {
      EXPECT_TRUE(store::save_transcript(db_, first, "먼저 통화 새 글").ok());
      EXPECT_TRUE(store::save_transcript(db_, later, "나중 통화 새 글").ok());
    }
    // The facts quote the text they were made from, so the last check can tell the old transcript
    // from the corrected one.
    return Reanalysis{"{\"todos\":[\"" + text + "\"]}", "{\"items\":[]}", "{\"label\":\"Calm\"}"};
  };
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->filled, 0u);
  EXPECT_EQ(r->skipped, 2u);
  for (auto id : {first, later}) {
    EXPECT_EQ(column(id, "facts"), "-");
    EXPECT_EQ(column(id, "tone"), "-");
  }

  asked_.clear();
  r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->filled, 2u);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[0].transcript, "먼저 통화 새 글");
  EXPECT_EQ(asked_[1].transcript, "나중 통화 새 글");
  EXPECT_EQ(column(later, "facts"), "{\"todos\":[\"나중 통화 새 글\"]}");
}

TEST_F(BacklogTest, EmptyBacklogAsksNothing) {
  auto r = run();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total + r->filled + r->skipped, 0u);
  EXPECT_TRUE(asked_.empty());
}

TEST_F(BacklogTest, FailingWriteEndsTheCommandKeepingEarlierWrites) {
  auto third = add("셋째");  // oldest: handled last
  auto second = add("둘째");
  auto first = add("첫째");
  // Facts, score and tone are written in that order as separate updates. For second the facts are
  // kept, the score write fails and the tone is not tried; third is not even asked about, which
  // leaves two requests.
  refuse_write(second, "score");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("write refused"), std::string::npos);
  EXPECT_EQ(column(first, "tone"), "{\"label\":\"Calm\"}");
  EXPECT_EQ(column(second, "facts"), "{\"todos\":[]}");
  EXPECT_EQ(column(second, "tone"), "-");
  EXPECT_EQ(column(third, "facts"), "-");
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(BacklogTest, AFaultingAnalysisEndsTheCommandWithItsText) {
  add("하나");
  // The return type is spelled out because a lambda that just throws would be deduced as returning
  // void. The exception must come back from run() as an error result.
  give_ = [](const std::string&) -> Reanalysis { throw std::runtime_error("analysis crashed"); };
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("analysis crashed"), std::string::npos);
}

}  // namespace
}  // namespace qedrin::pipeline
