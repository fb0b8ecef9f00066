/*
 * Tries the readers of a call's stored analysis columns, and the metrics taken from its speaker
 * segments, on good, broken and absent values. A test files a fresh call, writes raw SQL values
 * into its row and reads them back through the store functions, so the input does not depend on
 * what the writers accept. Three outcomes are kept apart: a failed Result, an ok Result with
 * nothing in it, and a value. Bad stored data belongs to the second.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/analyses.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

class AnalysesTest : public testing::StoreTest {
 protected:
  // The assignments go into the UPDATE as raw SQL, so callers quote their own values; that is what
  // lets a case store NULL, a number or a blob.
  std::int64_t call_with(const std::string& assignments) {
    const std::int64_t id = add_call("/rec/" + std::to_string(++seq_) + ".m4a");
    sql("UPDATE calls SET " + assignments + " WHERE id=" + std::to_string(id));
    return id;
  }
  // Counts up so that paths differ (/rec/1.m4a, /rec/2.m4a): file_path is unique in calls, and a
  // repeated one could not give a second row.
  int seq_ = 0;
};

// Holds no single quote, so it can be set between SQL quotes as it is.
const char* kCard =
    R"({"items":[{"code":"greeting","label":"인사","verdict":"Did","quote":"안녕하세요"}],"did":1,"did_not":0,"unknown":0})";

TEST_F(AnalysesTest, DocumentReadersAnswerNullForWhatDoesNotRead) {
  struct Case {
    const char* column;
    std::string stored;  // SQL value
    bool present;
  };
  // Score and tone take one whole document: blanks around it pass, but a trailing x or a second
  // object does not, nor does a label given twice. Facts are looser: the object is found among
  // surrounding words.
  const Case cases[] = {
      {"score", "NULL", false},
      {"score", "'{}'", false},
      {"score", R"('{"items":[],"did_not":0,"unknown":0}')", false},  // lacks did
      {"score", std::string("'") + kCard + "'", true},
      {"score", std::string("'\n ") + kCard + " \n'", true},
      {"score", std::string("'") + kCard + " x'", false},
      {"score", "x'7b7d'", false},  // a blob is no document
      {"tone", R"('{"label":"Calm","quote":""}')", true},
      {"tone", R"('{"label":"Angry","quote":""}')", false},
      {"tone", R"('{"label":"Calm","quote":""} {"label":"Calm","quote":""}')", false},
      {"tone", R"('{"label":"Upset","quote":"q","label":"Calm"}')", false},
      {"tone", "'   '", false},
      {"facts", R"('답: {"kind":"견적","mood":"좋음"} 끝')", true},
      {"facts", "'  \n '", false},
      {"facts", "'not json'", false},
      {"facts", "7", false},
  };
  for (const Case& c : cases) {
    const std::int64_t id = call_with(std::string(c.column) + "=" + c.stored);
    bool present = false;
    const std::string col = c.column;
    if (col == "score") {
      auto r = call_score(*store, id);
      ASSERT_TRUE(r.ok()) << r.error();
      present = r->has_value();
    } else if (col == "tone") {
      auto r = call_tone(*store, id);
      ASSERT_TRUE(r.ok()) << r.error();
      present = r->has_value();
    } else {
      auto r = call_facts(*store, id);
      ASSERT_TRUE(r.ok()) << r.error();
      present = r->has_value();
    }
    EXPECT_EQ(present, c.present) << c.column << " = " << c.stored;
  }
}

TEST_F(AnalysesTest, FactsComeBackNormalised) {
  const std::int64_t id = call_with(R"(facts='{"kind":"없는종류","mood":"좋음","products":["A"]}')");
  auto r = call_facts(*store, id);
  ASSERT_TRUE(r.ok() && *r);
  EXPECT_EQ((*r)->kind, "기타");
  EXPECT_EQ((*r)->mood, "좋음");
}

TEST_F(AnalysesTest, MissingCallIsNullNotError) {
  EXPECT_FALSE(*call_facts(*store, 999));
  EXPECT_FALSE(*call_score(*store, 999));
  EXPECT_FALSE(*call_tone(*store, 999));
  EXPECT_FALSE(*call_metrics(*store, 999));
}

TEST_F(AnalysesTest, MetricsTotalTakesTheLongerOfDurationAndSpeech) {
  // The segments last 40 and 55.5 seconds and end at 95.5, which beats a duration_sec of 0 and
  // loses to 120.
  const std::string segs = R"({"segments":[{"start":0,"end":40,"speaker":"A"},{"start":40,"end":95.5,"speaker":"B"}]})";
  const std::string backwards =
      R"({"segments":[{"start":0,"end":40,"speaker":"A"},{"start":300,"end":200,"speaker":"B"}]})";
  struct Case {
    std::string assignments;
    std::optional<double> total;
  };
  // An empty segment list still counts as a reading and leaves duration_sec, 33, as the total.
  // Without a segment list there are no metrics, even where a duration of 10 is known.
  const Case cases[] = {
      {"speakers='" + segs + "', duration_sec=0", 95.5},       {"speakers='" + segs + "', duration_sec=120", 120.0},
      {"speakers='" + backwards + "', duration_sec=0", 40.0},  // a backward segment does not count
      {"speakers='{\"segments\":[]}', duration_sec=33", 33.0}, {"speakers='', duration_sec=10", std::nullopt},
      {"speakers='{}', duration_sec=10", std::nullopt},        {"speakers=NULL", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::int64_t id = call_with(c.assignments);
    auto m = call_metrics(*store, id);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->has_value(), c.total.has_value()) << c.assignments;
    if (c.total) {
      EXPECT_DOUBLE_EQ((*m)->total_sec, *c.total) << c.assignments;
    }
  }
}

TEST_F(AnalysesTest, SaveToneStoresTheTextUnchanged) {
  const std::int64_t id = call_with("tone=NULL");
  ASSERT_TRUE(save_tone(*store, id, R"({"label":"Upset","quote":"왜 안 와요"})").ok());
  auto tone = call_tone(*store, id);
  ASSERT_TRUE(tone.ok() && *tone);
  EXPECT_EQ((*tone)->label, analysis::ToneLabel::Upset);
  EXPECT_EQ((*tone)->quote, "왜 안 와요");

  // Nothing is parsed on the way in; it is the reader that answers nothing for such text.
  ASSERT_TRUE(save_tone(*store, id, "not json {").ok());
  EXPECT_EQ(scalar("SELECT tone FROM calls WHERE id=" + std::to_string(id)), "not json {");
  EXPECT_FALSE(*call_tone(*store, id));

  // Saving for an id without a call succeeds and files no row, so ok alone does not tell that
  // anything was stored.
  EXPECT_TRUE(save_tone(*store, 4242, "x").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls WHERE tone='x'"), "0");
}

}  // namespace
}  // namespace qedrin::store
