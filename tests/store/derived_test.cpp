// The whole-table commands answer from indexes and side tables kept by the
// writes; each must give exactly what its statement over the calls gave. The
// old statements are written out here and run on the same seeded archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.h"
#include "store/cleanup.h"
#include "store/derived.h"
#include "store/metrics_overview.h"
#include "store/scoring.h"
#include "store/search.h"
#include "store/serials.h"
#include "store/stats.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class DerivedTest : public testing::StoreTest {
 protected:
  // Every row of a statement, each value as its type and text.
  Rows rows(const std::string& text) {
    auto out = store->read([&](Database& db) -> Result<Rows> {
      auto stmt = db.prepare(text);
      if (!stmt.ok()) return err(stmt.error());
      Rows all;
      while (true) {
        auto row = stmt->step();
        if (!row.ok()) return err(row.error());
        if (!*row) return all;
        std::vector<std::string> values;
        for (int i = 0; i < stmt->column_count(); ++i) {
          auto v = stmt->column_text(i);
          values.push_back(std::to_string(stmt->column_type(i)) + ":" + (v.ok() ? *v : "?"));
        }
        all.push_back(std::move(values));
      }
    });
    EXPECT_TRUE(out.ok()) << out.error() << "\n" << text;
    return out.ok() ? *out : Rows{};
  }

  static std::string local_at(int days_ago, int hour) {
    const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days_ago);
    return format_tm(local_tm(t), "%Y-%m-%d") + fmt::format("T{:02}:{:02}:00+09:00", hour, (days_ago * 7) % 60);
  }

  // Calls of every kind the statements tell apart: facts valid, broken, not
  // text, with serials in either case and as numbers, promises and to-dos;
  // texts missing, empty or blank; speaker segments readable or not;
  // fillers with ties; stamps missing, short and spread over two years.
  void seed(int n) {
    std::mt19937 rng(7);
    const char* facts[] = {
        R"({"serials":["SN-001","sn-002"],"todos":["견적 발송"]})",
        R"({"serials":["SN-001"],"promised":"내일 연락"})",
        R"({"serials":[12345, null, {"a":1}],"todos":[]})",
        R"({"serials":"SN-002","todos":"not a list"})",
        R"({"todos":[],"promised":null})",
        R"({"serials":["Sn-003"],"todos":["a","b"]})",
        "not json",
        "",
    };
    const char* speakers[] = {
        R"({"segments":[{"start":0,"end":4.5,"speaker":"A"},{"start":4.0,"end":9,"speaker":"B"},{"start":9.5,"end":20,"speaker":"A"}]})",
        R"({"segments":[{"start":0,"end":30,"speaker":"B"}]})",
        "broken",
        "",
    };
    const char* transcripts[] = {
        "음 그 저기 좀 보내 주세요", "어 아 음 음 이제 뭐", "네 알겠습니다", "", " ", "그 그 좀 좀"};
    for (int i = 0; i < n; ++i) {
      const std::int64_t id = add_call(fmt::format("/rec/{}.m4a", i));
      std::vector<std::string> set;
      const unsigned r = rng();
      set.push_back(r % 11 == 0   ? "called_at=NULL"
                    : r % 13 == 0 ? "called_at='2024-01'"
                                  : fmt::format("called_at='{}'", local_at(rng() % 700, rng() % 24)));
      // A call whose length is not known yet has 0; an odd one below 0.
      const unsigned d = rng();
      set.push_back(d % 17 == 0   ? "duration_sec=0"
                    : d % 23 == 0 ? "duration_sec=-5"
                                  : fmt::format("duration_sec={}", rng() % 900));
      set.push_back(fmt::format("created_at=datetime('now','-{} hours')", rng() % 5000));
      if (rng() % 4) set.push_back(fmt::format("phone='010-{:04}'", rng() % 40));
      const unsigned f = rng() % 10;
      if (f < std::size(facts)) set.push_back(fmt::format("facts='{}'", facts[f]));
      if (f == 8) set.push_back("facts=x'7b7d'");  // a blob
      if (f == 9) set.push_back("facts=42");
      const unsigned s = rng() % 5;
      if (s < std::size(speakers)) set.push_back(fmt::format("speakers='{}'", speakers[s]));
      const unsigned t = rng() % 7;
      if (t < std::size(transcripts)) set.push_back(fmt::format("transcript='{}'", transcripts[t]));
      if (rng() % 3 == 0) set.push_back(rng() % 2 ? "summary='요약'" : "summary=''");
      const unsigned st = rng() % 4;
      set.push_back(st == 0   ? "status='done'"
                    : st == 1 ? "status='error'"
                    : st == 2 ? "status='pending'"
                              : "status='Done'");
      if (rng() % 3 == 0) set.push_back(rng() % 2 ? "score='{\"items\":[]}'" : "score=''");
      if (rng() % 6 == 0) set.push_back("followed_up_at=datetime('now','localtime')");
      std::string joined;
      for (const auto& a : set) joined += (joined.empty() ? "" : ", ") + a;
      sql("UPDATE calls SET " + joined + " WHERE id=" + std::to_string(id));
    }
    sql("INSERT INTO score_human(call_id, code, verdict) SELECT id, 'c1', 'pass' FROM calls WHERE id % 5 = 0");
  }

  // Writes after the seed, so the side tables are kept by the triggers too.
  void change_some() {
    sql("UPDATE calls SET facts='{\"serials\":[\"SN-001\"],\"todos\":[\"x\"]}' WHERE id % 17 = 3");
    sql("UPDATE calls SET followed_up_at=datetime('now','localtime') WHERE id % 19 = 4");
    sql("UPDATE calls SET followed_up_at=NULL WHERE id % 23 = 5");
    sql("UPDATE calls SET transcript='음 음 음', speakers=NULL WHERE id % 29 = 6");
    sql("UPDATE calls SET called_at='2020-01-01T10:00:00+09:00' WHERE id % 31 = 7");
    sql("UPDATE calls SET duration_sec=0 WHERE id % 41 = 9");
    sql("UPDATE calls SET duration_sec=75 WHERE duration_sec <= 0 AND id % 2 = 0");
    sql("DELETE FROM calls WHERE id % 37 = 8");
  }

  void expect_same_answers() {
    struct Pair {
      const char* what;
      std::string before, now;
    };
    const std::string serial_before =
        "SELECT c.id, c.called_at, c.phone, c.contact_name, c.summary_line FROM calls c "
        "WHERE c.facts IS NOT NULL AND c.facts <> '' AND c.id <> COALESCE({1}, -1) "
        "AND EXISTS (SELECT 1 FROM json_each(" +
        std::string(kValidFactsSql) +
        ",'$.serials') WHERE lower(value) = lower('{0}')) ORDER BY c.called_at DESC, c.id DESC LIMIT 50";
    const std::string serial_driven =
        "SELECT c.id, c.called_at, c.phone, c.contact_name, c.summary_line FROM (SELECT DISTINCT call_id FROM "
        "call_serials WHERE serial = lower('{0}')) s CROSS JOIN calls c ON c.id = s.call_id "
        "WHERE c.facts IS NOT NULL AND c.facts <> '' AND c.id <> COALESCE({1}, -1) "
        "ORDER BY c.called_at DESC, c.id DESC LIMIT 50";
    const std::string followups_before =
        "SELECT id, called_at, phone, contact_name, facts, summary_line FROM (SELECT *, CASE WHEN typeof(facts) <> "
        "'text' THEN NULL WHEN json_valid(facts) THEN facts ELSE NULL END AS doc FROM calls WHERE followed_up_at IS "
        "NULL AND facts IS NOT NULL AND facts <> '') WHERE doc IS NOT NULL AND (json_extract(doc,'$.promised') IS "
        "NOT NULL OR json_array_length(doc,'$.todos') > 0) ORDER BY called_at ASC, id ASC LIMIT {}";
    const std::string followups_now =
        "SELECT c.id, c.called_at, c.phone, c.contact_name, c.facts, c.summary_line FROM call_followups f CROSS JOIN "
        "calls c "
        "ON c.id = f.call_id ORDER BY f.called_at ASC, f.call_id ASC LIMIT {}";
    const std::string recovery_before =
        "SELECT phone, called_at FROM calls WHERE phone IS NOT NULL AND phone<>'' AND called_at IS NOT NULL "
        "AND substr(called_at,1,10) >= date('now','localtime', '-{0} days')";
    // The statement phone_recovery_stats runs on the calls.
    const std::string recovery_now =
        period_halves("phone, called_at",
                      "phone IS NOT NULL AND phone<>'' AND called_at IS NOT NULL AND substr(called_at,1,10) >= "
                      "date('now','localtime', '-{0} days') AND called_at >= date('now','localtime', '-{0} days')");
    std::vector<Pair> pairs = {
        {"data_stats",
         "SELECT COUNT(*), SUM(CASE WHEN status='done' THEN 1 ELSE 0 END), SUM(CASE WHEN status='error' THEN 1 ELSE 0 "
         "END), SUM(CASE WHEN status='pending' THEN 1 ELSE 0 END), SUM(CASE WHEN (transcript IS NULL OR "
         "transcript='') AND (summary IS NULL OR summary='') THEN 1 ELSE 0 END) FROM calls",
         "SELECT COALESCE(SUM(n), 0), COALESCE(SUM(CASE WHEN status = 'done' THEN n END), 0), COALESCE(SUM(CASE WHEN "
         "status = 'error' THEN n END), 0), COALESCE(SUM(CASE WHEN status = 'pending' THEN n END), 0), "
         "COALESCE(SUM(empty), 0) FROM call_counts"},
        {"ingest_state",
         "SELECT MAX(called_at), MAX(created_at), CAST(julianday('now') - julianday(MAX(created_at)) AS INTEGER) "
         "FROM calls",
         "SELECT (SELECT MAX(called_at) FROM calls), (SELECT MAX(created_at) FROM calls), CAST(julianday('now') - "
         "julianday((SELECT MAX(created_at) FROM calls)) AS INTEGER)"},
    };
    for (const char* serial : {"SN-001", "sn-002", "SN-002", "12345", "sN-003", "{\"a\":1}", "none"}) {
      for (const char* exclude : {"NULL", "1", "5"}) {
        pairs.push_back({"calls_by_serial", fmt::format(fmt::runtime(serial_before), serial, exclude),
                         fmt::format(fmt::runtime(serial_driven), serial, exclude)});
      }
    }
    for (int limit : {1, 7, 500}) {
      pairs.push_back({"pending_followups", fmt::format(fmt::runtime(followups_before), limit),
                       fmt::format(fmt::runtime(followups_now), limit)});
    }
    for (int days : {1, 7, 30, 90}) {
      pairs.push_back({"phone_recovery_stats", fmt::format(fmt::runtime(recovery_before), days),
                       fmt::format(fmt::runtime(recovery_now), days)});
    }
    for (const Pair& p : pairs) {
      Rows before = rows(p.before);
      Rows now = rows(p.now);
      // The recovery figures are made from the rows in any order.
      if (std::string_view(p.what) == "phone_recovery_stats") {
        std::sort(before.begin(), before.end());
        std::sort(now.begin(), now.end());
      }
      EXPECT_EQ(before, now) << p.what << "\n" << p.now;
    }
    // The store's operations on top of the new statements.
    auto stats = data_stats(*store);
    ASSERT_TRUE(stats.ok()) << stats.error();
    const Rows counted = rows(pairs[0].before);
    EXPECT_EQ(counted[0][0], "1:" + std::to_string(stats->total));
    EXPECT_EQ(counted[0][4], "1:" + std::to_string(stats->empty));
    auto empty = count_empty_calls(*store);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, stats->empty);
    auto progress = scoring_progress(*store);
    ASSERT_TRUE(progress.ok());
    EXPECT_EQ("1:" + std::to_string(progress->scorable),
              rows("SELECT COUNT(*) FROM calls WHERE score IS NOT NULL AND score <> ''")[0][0]);
    auto serials = calls_by_serial(*store, "sn-001", std::nullopt);
    ASSERT_TRUE(serials.ok());
    EXPECT_EQ(serials->size(), rows(fmt::format(fmt::runtime(serial_before), "sn-001", "NULL")).size());
    for (std::int64_t days : {0, 1, 7, 30, 365, 5000}) {
      auto scanned = store->read([&](Database& db) { return metrics_overview_scan(db, days); });
      ASSERT_TRUE(scanned.ok()) << scanned.error();
      auto now = metrics_overview(*store, days);
      ASSERT_TRUE(now.ok()) << now.error();
      EXPECT_EQ(Json(*scanned).dump(), Json(*now).dump()) << "days " << days;
      if (days == 0) {
        EXPECT_GT(now->calls_counted, 0);
      }
    }
  }
};

TEST_F(DerivedTest, NewStatementsAnswerAsTheOldOnesBeforeAndAfterChanges) {
  seed(600);
  expect_same_answers();
  change_some();
  expect_same_answers();
}

// The overview only reads: with the archive unwritable the stored metrics
// cannot be brought up to date, and the calls changed since are read instead.
TEST_F(DerivedTest, TheMetricsOverviewAnswersWhileTheArchiveCannotBeWritten) {
  seed(200);
  change_some();
  ASSERT_NE(rows("SELECT COUNT(*) FROM call_metrics_stale")[0][0], "1:0");
  ASSERT_TRUE(store->with([](Database& db) { return db.exec("PRAGMA query_only=ON"); }).ok());
  for (std::int64_t days : {0, 7, 30}) {
    auto scanned = store->read([&](Database& db) { return metrics_overview_scan(db, days); });
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    auto now = metrics_overview(*store, days);
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_EQ(Json(*scanned).dump(), Json(*now).dump()) << "days " << days;
  }
  ASSERT_TRUE(store->with([](Database& db) { return db.exec("PRAGMA query_only=OFF"); }).ok());
  EXPECT_NE(rows("SELECT COUNT(*) FROM call_metrics_stale")[0][0], "1:0");
}

TEST_F(DerivedTest, AnArchiveWithoutSideTablesGetsThemFilledWhenOpened) {
  seed(300);
  // A file of the previous version: none of our own tables, triggers or indexes.
  sql("DROP TABLE call_serials; DROP TABLE call_followups; DROP TABLE call_metrics; DROP TABLE call_metrics_stale;"
      " DROP INDEX idx_calls_created_at; DROP INDEX idx_calls_empty; DROP INDEX idx_calls_scored;"
      " DROP INDEX idx_calls_period; DROP INDEX idx_calls_unmeasured; DROP TRIGGER calls_derived_ai;"
      " DROP TRIGGER calls_derived_facts; DROP TRIGGER calls_derived_called_at;"
      " DROP TRIGGER calls_derived_metrics; DROP TRIGGER calls_derived_ad;"
      " DROP TABLE call_counts; DROP TRIGGER calls_counts_ai; DROP TRIGGER calls_counts_au;"
      " DROP TRIGGER calls_counts_ad;");
  change_some();  // written while no trigger keeps the side tables
  store->close();
  expect_same_answers();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM call_metrics_stale"), "0");
}

TEST_F(DerivedTest, AnArchiveWithoutCountsIsCountedOnceWhenOpened) {
  seed(300);
  // The version before: every side table but the counts.
  sql("DROP TABLE call_counts; DROP TRIGGER calls_counts_ai; DROP TRIGGER calls_counts_au;"
      " DROP TRIGGER calls_counts_ad;");
  change_some();
  store->close();
  expect_same_answers();
  // Kept from then on: a status, a text and a score changed, calls added and removed.
  sql("UPDATE calls SET status='error' WHERE id % 7 = 1");
  sql("UPDATE calls SET transcript=NULL, summary=NULL WHERE id % 11 = 2");
  sql("UPDATE calls SET score='{\"items\":[]}' WHERE id % 13 = 3");
  add_call("/rec/after-counting.m4a");
  sql("DELETE FROM calls WHERE id % 5 = 4");
  expect_same_answers();
}

TEST_F(DerivedTest, MetricsWithoutTheirCallsDatesGetThemWhenOpened) {
  seed(300);
  // The version before: the metrics knew their calls only by id.
  sql("DROP INDEX idx_call_metrics_period; DROP TRIGGER calls_derived_called_at; DROP TRIGGER call_metrics_dated;"
      " ALTER TABLE call_metrics DROP COLUMN called_at;");
  change_some();  // dates moved while nothing keeps the metrics' copy
  store->close();
  expect_same_answers();
  const std::string moved =
      "SELECT COUNT(*) FROM call_metrics m JOIN calls c ON c.id = m.call_id"
      " WHERE m.called_at IS NOT c.called_at";
  EXPECT_EQ(scalar(moved), "0");
  // Rows such a version writes later, into the file as it is now: its
  // refresh leaves the date out.
  const std::string figures =
      "speaking, top_ratio, silence_ratio, monologue_sec, interruptions, turns, fillers_read, words, fillers, "
      "filler_top";
  sql("INSERT OR REPLACE INTO call_metrics(call_id, " + figures + ") SELECT call_id, " + figures +
      " FROM call_metrics WHERE call_id % 3 = 0");
  store->close();
  expect_same_answers();
  EXPECT_EQ(scalar(moved), "0");
}

TEST_F(DerivedTest, APeriodIndexOverEveryCallIsReplacedWhenOpened) {
  seed(300);
  // The previous version's index, over every call whatever its length.
  sql("DROP INDEX idx_calls_period; DROP INDEX idx_calls_unmeasured;"
      " CREATE INDEX idx_calls_period ON calls(called_at, duration_sec, phone);");
  store->close();
  expect_same_answers();
  EXPECT_NE(scalar("SELECT sql FROM sqlite_schema WHERE name='idx_calls_period'").find("WHERE duration_sec > 0"),
            std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_schema WHERE name='idx_calls_unmeasured'"), "1");
  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
}

TEST_F(DerivedTest, StatementsReadTheirIndexes) {
  seed(50);
  sql("ANALYZE");
  const auto plan = [&](const std::string& q) {
    std::string out;
    for (const auto& r : rows("EXPLAIN QUERY PLAN " + q)) out += r.back() + "\n";
    return out;
  };
  EXPECT_NE(plan("SELECT COUNT(*) FROM calls WHERE (transcript IS NULL OR transcript='') AND (summary IS NULL OR "
                 "summary='')")
                .find("idx_calls_empty"),
            std::string::npos);
  EXPECT_NE(plan("SELECT COUNT(*) FROM calls WHERE score IS NOT NULL AND score <> ''").find("idx_calls_scored"),
            std::string::npos);
  EXPECT_NE(plan("SELECT (SELECT MAX(created_at) FROM calls)").find("idx_calls_created_at"), std::string::npos);
  // The side tables drive the lists; the calls are looked up by id.
  const std::string serials = plan(
      "SELECT c.id FROM (SELECT DISTINCT call_id FROM call_serials WHERE serial = lower('sn-001')) s CROSS JOIN "
      "calls c ON c.id = s.call_id WHERE c.facts IS NOT NULL AND c.facts <> '' AND c.id <> -1 "
      "ORDER BY c.called_at DESC, c.id DESC LIMIT 50");
  EXPECT_NE(serials.find("idx_call_serials_serial"), std::string::npos) << serials;
  EXPECT_EQ(serials.find("SCAN c"), std::string::npos) << serials;
  const std::string followups = plan(
      "SELECT c.id FROM call_followups f CROSS JOIN calls c ON c.id = f.call_id ORDER BY f.called_at ASC, f.call_id "
      "ASC "
      "LIMIT 10");
  EXPECT_EQ(followups.find("SCAN c"), std::string::npos) << followups;
  // Whether a file is a call's recording or its Opus copy: playback asks on
  // every chunk, so neither half may read the whole table.
  const std::string owner = plan("SELECT EXISTS(SELECT 1 FROM calls WHERE file_path=?1 OR stream_path=?1)");
  EXPECT_NE(owner.find("idx_calls_stream_path"), std::string::npos) << owner;
  EXPECT_EQ(owner.find("SCAN calls"), std::string::npos) << owner;
  // The dashboard's repeat callers over a period: the numbers come from the
  // period index, no call's row is read.
  for (std::int64_t days : {1, 30, 365}) {
    const std::string repeat = plan(repeat_callers_statement(days, false));
    std::istringstream lines(repeat);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" calls ") != std::string::npos) {
        EXPECT_NE(line.find("COVERING INDEX"), std::string::npos) << days << "\n" << repeat;
      }
    }
  }
}

}  // namespace
}  // namespace qedrin::store
