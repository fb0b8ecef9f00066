/*
 * Exercises human scoring of calls against a store: saving verdicts, listing calls that still need
 * them, and measuring how far people and the machine agree. Tests plant call rows with raw SQL, so
 * that damaged or odd score columns can be set up, and then go through the store functions under
 * test. Results are checked both through those functions and by reading score_human directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/scoring.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

// Supplies the helpers that create, rate and list calls for the tests below.
class ScoringTest : public testing::StoreTest {
 protected:
  // The assignments are pasted into the UPDATE unescaped, so text values must bring their own SQL
  // quotes. Column values take effect after the insert, which lets a test store content that
  // add_call has no argument for.
  std::int64_t call_with(const std::string& assignments) {
    const std::int64_t id = add_call("/rec/" + std::to_string(++seq_) + ".m4a");
    sql("UPDATE calls SET " + assignments + " WHERE id=" + std::to_string(id));
    return id;
  }
  // A failed ASSERT leaves only this helper, not the calling test, and the remaining codes are
  // then skipped.
  void rate(std::int64_t id, std::initializer_list<const char*> codes, const char* verdict = "Did") {
    for (const char* code : codes) ASSERT_TRUE(set_human_verdict(*store, id, code, verdict).ok()) << code;
  }
  // A failed query records a test failure and returns an empty list, so the error is never
  // dereferenced.
  std::vector<std::int64_t> offered(std::int64_t limit, bool include_done) {
    auto list = calls_for_scoring(*store, limit, include_done);
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::int64_t> ids;
    if (list.ok())
      for (const auto& item : *list) ids.push_back(item.id);
    return ids;
  }
  int seq_ = 0;
};

// A complete SQL literal, outer single quotes included, ready to follow "score=". The card covers
// two codes only: greeting is Did and closing is Unknown.
const std::string kCard =
    R"('{"items":[{"code":"greeting","label":"인사","verdict":"Did","quote":"q"},)"
    R"({"code":"closing","label":"마무리","verdict":"Unknown","quote":""}],"did":1,"did_not":0,"unknown":1}')";
// A call with a verdict on all six of these codes counts as fully scored.
const char* kAll[] = {"greeting", "identify", "price_clear", "warranty", "next_step", "closing"};

TEST_F(ScoringTest, SetHumanVerdictChecksCodeThenVerdict) {
  struct Case {
    const char* code;
    const char* verdict;
    const char* message;
  };
  // The pair Greeting and Maybe is wrong on both sides and must report the code, which fixes the
  // order of the checks. Both comparisons are case-sensitive.
  const Case cases[] = {
      {"Greeting", "Did", "모르는 항목입니다: Greeting"},
      {"Greeting", "Maybe", "모르는 항목입니다: Greeting"},
      {"", "Did", "모르는 항목입니다: "},
      {"greeting", "did", "모르는 판정입니다: did"},
      {"greeting", "", "모르는 판정입니다: "},
  };
  for (const Case& c : cases) {
    auto r = set_human_verdict(*store, 1, c.code, c.verdict);
    ASSERT_FALSE(r.ok()) << c.code << "/" << c.verdict;
    EXPECT_EQ(r.error(), c.message);
  }
  // A rejected verdict must leave no row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM score_human"), "0");
}

TEST_F(ScoringTest, VerdictReplacedThenRemoved) {
  rate(7, {"warranty"}, "Did");
  // Backdating the row lets the next check see a refreshed timestamp without waiting for the clock
  // to move.
  sql("UPDATE score_human SET at='2000-01-01 00:00:00'");
  rate(7, {"warranty"}, "DidNot");
  // Joins three facts in one string: 1 row, verdict DidNot, and 1 for a timestamp later than the
  // backdated one.
  EXPECT_EQ(scalar("SELECT COUNT(*) || verdict || (at > '2000-01-01 00:00:00') FROM score_human"), "1DidNot1");
  auto pairs = call_human_score(*store, 7);
  ASSERT_TRUE(pairs.ok());
  EXPECT_EQ(*pairs, (std::vector<VerdictRow>{{"warranty", "DidNot"}}));
  // Unknown is not stored as a verdict; it deletes the existing row.
  rate(7, {"warranty"}, "Unknown");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM score_human"), "0");
  rate(7, {"warranty"}, "Unknown");  // clearing again is fine
  EXPECT_TRUE(call_human_score(*store, 7)->empty());
}

TEST_F(ScoringTest, ScoringListOrderAndClamps) {
  const std::int64_t older = call_with("score=" + kCard + ", called_at='2024-01-01T10:00:00+09:00'");
  const std::int64_t newer = call_with("score=" + kCard + ", called_at='2024-02-01T10:00:00+09:00'");
  const std::int64_t same_a = call_with("score=" + kCard + ", called_at='2024-01-15T10:00:00+09:00'");
  const std::int64_t same_b = call_with("score=" + kCard + ", called_at='2024-01-15T10:00:00+09:00'");
  const std::int64_t undated = call_with("score=" + kCard + ", called_at=NULL");
  // Has the latest date of the unfinished calls yet must come after even the undated one, because
  // unrated calls go first.
  const std::int64_t rated = call_with("score=" + kCard + ", called_at='2025-01-01T10:00:00+09:00'");
  const std::int64_t full = call_with("score=" + kCard + ", called_at='2025-01-01T10:00:00+09:00'");
  // Neither this text nor the empty one below is a readable card, so both calls must be missing
  // from the lists.
  call_with("score='not a card'");
  call_with("score=''");
  rate(rated, {"greeting"});
  for (const char* code : kAll) rate(full, {code});

  // Unrated calls come newest first, with the larger id first on equal dates and NULL dates last,
  // then partly rated ones. Fully rated calls appear only on request, at the end.
  EXPECT_EQ(offered(20, false), (std::vector<std::int64_t>{newer, same_b, same_a, older, undated, rated}));
  EXPECT_EQ(offered(20, true), (std::vector<std::int64_t>{newer, same_b, same_a, older, undated, rated, full}));
  // Zero and negative limits are raised to 1 rather than giving an empty or unlimited list.
  EXPECT_EQ(offered(0, false).size(), 1u);
  EXPECT_EQ(offered(-5, false).size(), 1u);

  auto list = calls_for_scoring(*store, 20, false);
  ASSERT_TRUE(list.ok());
  // The last entry is the partly rated call, since the finished one is left out. The exact dump
  // fixes key order, nulls for absent columns and the human verdicts as pairs.
  EXPECT_EQ(Json(list->back()).dump(),
            R"({"id":)" + std::to_string(rated) +
                R"(,"called_at":"2025-01-01T10:00:00+09:00","contact_name":null,"phone":null,"transcript":null,)"
                R"("machine":{"items":[{"code":"greeting","label":"인사","verdict":"Did","quote":"q"},)"
                R"({"code":"closing","label":"마무리","verdict":"Unknown","quote":""}],"did":1,"did_not":0,)"
                R"("unknown":1},"human":[["greeting","Did"]]})");
}

TEST_F(ScoringTest, ScoringListCappedAt200) {
  // Inserts 210 calls with cards, so a limit of 1000 has more than 200 to cut.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 210)"
      " INSERT INTO calls(file_path, file_name, score) SELECT '/r/' || i, 'f', " +
      kCard + " FROM n");
  EXPECT_EQ(offered(1000, false).size(), 200u);
}

TEST_F(ScoringTest, ProgressAndAgreementOnEmptyArchive) {
  auto p = scoring_progress(*store);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(Json(*p).dump(), R"({"scored_calls":0,"fully_scored":0,"scorable":0})");
  auto r = score_agreement(*store);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->calls, 0u);
  EXPECT_EQ(r->counted, 0u);
}

TEST_F(ScoringTest, AgreementOverReadableCardsOnly) {
  const std::int64_t good = call_with("score=" + kCard);
  const std::int64_t bad = call_with("score='{\"items\":[]}'");
  const std::int64_t blob = call_with("score=x'7b7d'");
  rate(good, {"greeting"}, "Did");     // same
  rate(good, {"closing"}, "DidNot");   // machine Unknown: abstained
  rate(good, {"warranty"}, "DidNot");  // not on the card: abstained
  rate(bad, {"greeting"}, "Did");
  rate(blob, {"greeting"}, "Did");
  rate(9999, {"greeting"}, "Did");  // no such call
  // Replaces the earlier Did on greeting and fills in the other codes, making this the one fully
  // scored call.
  for (const char* code : kAll) rate(bad, {code}, "DidNot");

  auto p = scoring_progress(*store);
  ASSERT_TRUE(p.ok());
  // The 4 scored calls are good, bad, blob and the id 9999, which has no call row; scorable counts
  // only the 3 real calls.
  EXPECT_EQ(Json(*p).dump(), R"({"scored_calls":4,"fully_scored":1,"scorable":3})");

  auto r = score_agreement(*store);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->calls, 3u);  // unreadable cards still count as calls
  // Only the three verdicts on the good card are compared: 1 same plus 2 abstained plus 0
  // conflicts.
  EXPECT_EQ(r->counted, 3u);
  EXPECT_EQ(r->same, 1u);
  EXPECT_EQ(r->abstained, 2u);
  EXPECT_EQ(r->conflict, 0u);
}

}  // namespace
}  // namespace qedrin::store
