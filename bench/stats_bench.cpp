// The dashboard reports over a generated archive of 10,000 and 100,000 calls,
// beside the bare SQL they stand on (the same statements, stepped with no
// per-row work), so the cost of reading and combining shows apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "store/metrics_overview.h"
#include "store/stats.h"
#include "store/store.h"

using namespace qedrin::store;

namespace {

struct Archive {
  std::filesystem::path dir;
  std::unique_ptr<Store> store;
};

// Calls over the last 30 days with speaker segments, a short transcript and
// a few repeat numbers; built in one statement so generation stays quick.
Store& archive(std::int64_t calls) {
  static std::map<std::int64_t, Archive> archives;
  auto found = archives.find(calls);
  if (found != archives.end()) return *found->second.store;
  std::string tmpl = (std::filesystem::temp_directory_path() / "qedrin-stats-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  ::setenv("VEY_CC_VAULT_KEY_FILE", (std::filesystem::path(tmpl) / "vault.key").c_str(), 1);
  Archive a{tmpl, std::make_unique<Store>(tmpl + "/archive.db")};
  auto made = a.store->with([&](Database& db) {
    return db.exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(calls) +
        ") INSERT INTO calls(file_path, file_name, phone, called_at, duration_sec, status, transcript, speakers)"
        " SELECT '/rec/' || i || '.m4a', i || '.m4a', '010' || (i % 5000),"
        " strftime('%Y-%m-%dT%H:%M:%S+09:00', 'now', 'localtime', '-' || (i % 43200) || ' minutes'),"
        " i % 900, CASE i % 3 WHEN 0 THEN 'done' WHEN 1 THEN 'pending' ELSE 'error' END,"
        " CASE WHEN i % 3 = 0 THEN '[00:00] 화자1: 음 그러니까 견적 좀 부탁드려요 어 네' END,"
        " CASE WHEN i % 3 = 0 THEN '{\"segments\":[{\"start\":0,\"end\":12.5,\"speaker\":\"A\"},"
        "{\"start\":12,\"end\":30,\"speaker\":\"B\"},{\"start\":31,\"end\":44,\"speaker\":\"A\"}]}' END"
        " FROM n; COMMIT;");
  });
  if (!made.ok()) std::abort();
  return *archives.emplace(calls, std::move(a)).first->second.store;
}

void BM_DataStats(benchmark::State& state) {
  Store& s = archive(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(data_stats(s));
}
BENCHMARK(BM_DataStats)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void step_all(Store& s, const std::string& sql) {
  auto done = s.with([&](Database& db) -> qedrin::Status {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return qedrin::err(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return qedrin::err(row.error());
      if (!*row) return qedrin::ok_status();
    }
  });
  benchmark::DoNotOptimize(done);
}

void BM_DataStatsBareSql(benchmark::State& state) {
  Store& s = archive(state.range(0));
  for (auto _ : state)
    step_all(s,
             "SELECT COUNT(*), SUM(CASE WHEN status='done' THEN 1 ELSE 0 END),"
             " SUM(CASE WHEN status='error' THEN 1 ELSE 0 END), SUM(CASE WHEN status='pending' THEN 1 ELSE 0 END),"
             " SUM(CASE WHEN (transcript IS NULL OR transcript='') AND (summary IS NULL OR summary='')"
             " THEN 1 ELSE 0 END) FROM calls");
}
BENCHMARK(BM_DataStatsBareSql)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MetricsOverview(benchmark::State& state) {
  Store& s = archive(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(metrics_overview(s, 30));
}
BENCHMARK(BM_MetricsOverview)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The seven statements of the overview, stepped without reading documents.
void BM_MetricsOverviewBareSql(benchmark::State& state) {
  Store& s = archive(state.range(0));
  const std::string p = period_where(30, "");
  const std::string ph = period_where(30, "phone IS NOT NULL AND phone <> ''");
  for (auto _ : state) {
    step_all(s, "SELECT COUNT(*) FROM calls" + p);
    step_all(s, "SELECT speakers, duration_sec FROM calls" + period_where(30, "speakers IS NOT NULL AND speakers <> ''"));
    step_all(s, "SELECT CAST(substr(called_at, 12, 2) AS INTEGER) AS h, COUNT(*) FROM calls" +
                    period_where(30, "called_at IS NOT NULL AND length(called_at) >= 13") + " GROUP BY h ORDER BY h");
    step_all(s, "SELECT CASE WHEN duration_sec < 30 THEN 'a' WHEN duration_sec < 60 THEN 'b' WHEN duration_sec < 180"
                " THEN 'c' WHEN duration_sec < 600 THEN 'd' ELSE 'e' END AS b, COUNT(*), MIN(duration_sec) FROM calls" +
                    p + " GROUP BY b ORDER BY MIN(duration_sec)");
    step_all(s, "SELECT COUNT(*) FROM calls" + ph);
    step_all(s, "SELECT COALESCE(SUM(c), 0) FROM (SELECT COUNT(*) AS c FROM calls" + ph +
                    " GROUP BY phone HAVING COUNT(*) > 1)");
    step_all(s, "SELECT transcript FROM calls" + period_where(30, "transcript IS NOT NULL AND transcript <> ''"));
  }
}
BENCHMARK(BM_MetricsOverviewBareSql)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
