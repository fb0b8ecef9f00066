// The dashboard reports over the generated archives of the search benchmark
// (10,000 and 100,000 calls), beside the bare SQL they stand on (the same
// statements, stepped with no per-row work), so the cost of reading and
// combining shows apart. The overview runs over the last 30 days and over
// the whole archive.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_archive.h"
#include "store/metrics_overview.h"
#include "store/stats.h"
#include "store/store.h"

using namespace qedrin::store;

namespace {

Store& archive(std::int64_t calls) {
  static std::map<std::int64_t, std::unique_ptr<Store>> stores;
  auto& s = stores[calls];
  if (!s) {
    bench_archive::ensure_archive(static_cast<int>(calls));
    s = std::make_unique<Store>(bench_archive::archive_path(static_cast<int>(calls)), qedrin::app::archive_schema());
  }
  return *s;
}

// A failing call ends its benchmark with the error instead of being timed as
// if it had answered; the loop stops at its next turn.
template <typename R>
void keep_answer(benchmark::State& state, const R& answer) {
  if (answer.ok())
    benchmark::DoNotOptimize(answer);
  else if (!state.error_occurred())
    state.SkipWithError(answer.error().c_str());
}

void BM_DataStats(benchmark::State& state) {
  Store& s = archive(state.range(0));
  for (auto _ : state) keep_answer(state, data_stats(s));
}
BENCHMARK(BM_DataStats)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void step_all(benchmark::State& state, Store& s, const std::string& sql) {
  auto done = s.with([&](Database& db) -> qedrin::Status {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return qedrin::err(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return qedrin::err(row.error());
      if (!*row) return qedrin::ok_status();
    }
  });
  keep_answer(state, done);
}

void BM_DataStatsBareSql(benchmark::State& state) {
  Store& s = archive(state.range(0));
  for (auto _ : state)
    step_all(state, s,
             "SELECT COUNT(*), SUM(CASE WHEN status='done' THEN 1 ELSE 0 END),"
             " SUM(CASE WHEN status='error' THEN 1 ELSE 0 END), SUM(CASE WHEN status='pending' THEN 1 ELSE 0 END),"
             " SUM(CASE WHEN (transcript IS NULL OR transcript='') AND (summary IS NULL OR summary='')"
             " THEN 1 ELSE 0 END) FROM calls");
}
BENCHMARK(BM_DataStatsBareSql)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MetricsOverview(benchmark::State& state) {
  Store& s = archive(state.range(0));
  for (auto _ : state) keep_answer(state, metrics_overview(s, state.range(1)));
}
// calls, days (0: the whole archive)
#define OVERVIEW_ARGS ->ArgsProduct({{10000, 100000}, {30, 0}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MetricsOverview) OVERVIEW_ARGS;

// The seven statements of the overview, stepped without reading documents.
void BM_MetricsOverviewBareSql(benchmark::State& state) {
  Store& s = archive(state.range(0));
  const std::int64_t days = state.range(1);
  const std::string p = period_where(days, "");
  const std::string ph = period_where(days, "phone IS NOT NULL AND phone <> ''");
  for (auto _ : state) {
    step_all(state, s, "SELECT COUNT(*) FROM calls" + p);
    step_all(
        state, s,
        "SELECT speakers, duration_sec FROM calls" + period_where(days, "speakers IS NOT NULL AND speakers <> ''"));
    step_all(state, s,
             "SELECT CAST(substr(called_at, 12, 2) AS INTEGER) AS h, COUNT(*) FROM calls" +
                 period_where(days, "called_at IS NOT NULL AND length(called_at) >= 13") + " GROUP BY h ORDER BY h");
    step_all(state, s,
             "SELECT CASE WHEN duration_sec < 30 THEN 'a' WHEN duration_sec < 60 THEN 'b' WHEN duration_sec < 180"
             " THEN 'c' WHEN duration_sec < 600 THEN 'd' ELSE 'e' END AS b, COUNT(*), MIN(duration_sec) FROM calls" +
                 p + " GROUP BY b ORDER BY MIN(duration_sec)");
    step_all(state, s, "SELECT COUNT(*) FROM calls" + ph);
    step_all(state, s,
             std::string("SELECT COALESCE(SUM(c), 0) FROM (SELECT COUNT(*) AS c FROM ") +
                 (days >= 1 ? "calls INDEXED BY idx_calls_called_at" : "calls") + ph +
                 " GROUP BY phone HAVING COUNT(*) > 1)");
    step_all(state, s,
             "SELECT transcript FROM calls" + period_where(days, "transcript IS NOT NULL AND transcript <> ''"));
  }
}
BENCHMARK(BM_MetricsOverviewBareSql) OVERVIEW_ARGS;

}  // namespace

BENCHMARK_MAIN();
