// Call search on generated archives of 10,000 and 100,000 calls with Korean
// transcripts of 2-5 KB. Each search runs through the store operation and,
// beside it, as the bare statement on a raw connection (rows stepped, columns
// touched, nothing mapped). The archives are kept under QEDRIN_SEARCH_BENCH_DIR
// (default /tmp/qedrin-search-bench) and reused, and so are the statements
// each search ran (<name>-<calls>.sql), which bench/search_reference.sh runs
// through the sqlite3 shell.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_archive.h"
#include "store/search.h"
#include "store/store.h"
#include "store/watch_words.h"

namespace {

using namespace qedrin;

using namespace bench_archive;

store::Store& store_for(int calls) {
  static std::map<int, std::unique_ptr<store::Store>> stores;
  auto& s = stores[calls];
  if (!s) {
    ensure_archive(calls);
    s = std::make_unique<store::Store>(archive_path(calls), app::archive_schema());
  }
  return *s;
}

sqlite3* raw_for(int calls) {
  static std::map<int, sqlite3*> raws;
  sqlite3*& db = raws[calls];
  if (!db) {
    ensure_archive(calls);
    check(sqlite3_open_v2(archive_path(calls).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  }
  return db;
}

// Runs f on every connection of the store: the writer and each reader, the
// readers held at once so that each is a different one.
void on_every_connection(store::Store& s, const std::function<void(sqlite3*)>& f, std::size_t held = 0) {
  if (held == store::Store::kReaders) {
    (void)s.with([&](store::Database& db) -> Status {
      f(db.handle());
      return ok_status();
    });
    return;
  }
  (void)s.read([&](store::Database& db) -> Status {
    f(db.handle());
    on_every_connection(s, f, held + 1);
    return ok_status();
  });
}

// The statements (with their values written in) that `run` makes SQLite
// execute on the store's connections, in order. Searches run on the read-only
// connections, so all of them are traced.
std::vector<std::string> capture(store::Store& s, const std::function<void()>& run) {
  static std::vector<std::string>* sink = nullptr;
  std::vector<std::string> out;
  auto trace = [](unsigned, void*, void* p, void*) -> int {
    if (!sink) return 0;
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
    // "--" marks the statements that SQLite itself runs inside them (full-text
    // lookups); a read's own transaction is no part of the search.
    const std::string_view t = text ? text : "";
    if (!t.empty() && t.substr(0, 2) != "--" && t != "BEGIN" && t != "ROLLBACK") sink->push_back(text);
    sqlite3_free(text);
    return 0;
  };
  on_every_connection(s, [&](sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace, nullptr); });
  sink = &out;
  run();
  sink = nullptr;
  on_every_connection(s, [](sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); });
  return out;
}

// Leaves the statements for bench/search_reference.sh.
void write_sql(const std::string& name, int calls, const std::vector<std::string>& statements) {
  const std::string path = fmt::format("{}/{}-{}.sql", bench_dir(), name, calls);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  for (const auto& st : statements) std::fprintf(f, "%s;\n", st.c_str());
  std::fclose(f);
}

// Steps every row of each statement, touching each column.
std::size_t bare(sqlite3* db, const std::vector<std::string>& statements) {
  std::size_t rows = 0, bytes = 0;
  for (const auto& sql : statements) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
    }
    sqlite3_finalize(st);
  }
  benchmark::DoNotOptimize(bytes);
  return rows;  // of the last statement, the answer
}

void report(benchmark::State& state, std::size_t rows) { state.counters["rows"] = static_cast<double>(rows); }

// A period of four months, a year ago.
std::string day_before_today(int days) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}
std::string period_from() { return day_before_today(480); }
std::string period_to() { return day_before_today(360); }

struct Search {
  const char* name;
  std::function<std::size_t(store::Store&)> ours;
  // The one statement of the search as first written, for comparison; its
  // values written in.
  std::function<std::string()> single;
};

const Search kSearches[] = {
    {"quick_rare_word", [](store::Store& s) { return store::search_calls(s, "냉각팬소음")->size(); },
     [] {
       return std::string(
           "SELECT c.* FROM calls c JOIN calls_fts f ON c.id=f.rowid WHERE calls_fts MATCH '\"냉각팬소음\"' "
           "ORDER BY c.called_at DESC LIMIT 300");
     }},
    {"quick_common_word", [](store::Store& s) { return store::search_calls(s, "견적서를")->size(); },
     [] {
       return std::string(
           "SELECT c.* FROM calls c JOIN calls_fts f ON c.id=f.rowid WHERE calls_fts MATCH '\"견적서를\"' "
           "ORDER BY c.called_at DESC LIMIT 300");
     }},
    {"quick_two_chars", [](store::Store& s) { return store::search_calls(s, "누수")->size(); },
     [] {
       return std::string(
           "SELECT * FROM calls c WHERE (c.transcript LIKE '%누수%' OR c.summary LIKE '%누수%' OR c.memo LIKE "
           "'%누수%') "
           "ORDER BY c.called_at DESC LIMIT 300");
     }},
    {"quick_phone", [](store::Store& s) { return store::search_calls(s, "1234")->size(); },
     [] { return std::string("SELECT * FROM calls WHERE phone LIKE '%1234%' ORDER BY called_at DESC LIMIT 300"); }},
    {"advanced_period_category",
     [](store::Store& s) {
       return store::search_calls_advanced(s, {{}, {}, {}, period_from(), period_to(), "견적"})->size();
     },
     [] {
       return fmt::format(
           "SELECT c.* FROM calls c WHERE substr(c.called_at, 1, 10) >= '{}' AND substr(c.called_at, 1, 10) <= '{}' "
           "AND c.category = '견적' ORDER BY c.called_at DESC, c.id DESC LIMIT 500",
           period_from(), period_to());
     }},
    {"keyword_alerts_50", [](store::Store& s) { return store::keyword_alerts(s, 0, 200)->size(); }, nullptr},
};

void BM_Ours(benchmark::State& state, const Search& search) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = search.ours(s);
  report(state, n);
}

bool measured_nothing = false;

// The statements ours ran, run bare on another connection. A search whose
// statements were not seen, or whose bare answer has other rows, measures
// nothing: the run fails.
void BM_Bare(benchmark::State& state, const Search& search) {
  const int calls = static_cast<int>(state.range(0));
  auto& s = store_for(calls);
  std::size_t answered = 0;
  const auto statements = capture(s, [&] { answered = search.ours(s); });
  write_sql(search.name, calls, statements);
  auto* db = raw_for(calls);
  if (statements.empty() || bare(db, statements) != answered) {
    measured_nothing = true;
    state.SkipWithError(statements.empty() ? "no statement of the search was traced"
                                           : "the traced statements answer other rows than the search");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, statements);
  report(state, n);
}

void BM_Single(benchmark::State& state, const Search& search) {
  const int calls = static_cast<int>(state.range(0));
  const std::string single = search.single();
  write_sql(std::string(search.name) + ".single", calls, {single});
  auto* db = raw_for(calls);
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, {single});
  report(state, n);
}

int register_all() {
  for (const Search& search : kSearches) {
    for (int calls : {10000, 100000}) {
      benchmark::RegisterBenchmark(fmt::format("{}/ours", search.name).c_str(), BM_Ours, search)
          ->Arg(calls)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(fmt::format("{}/bare", search.name).c_str(), BM_Bare, search)
          ->Arg(calls)
          ->Unit(benchmark::kMillisecond);
      if (search.single) {
        benchmark::RegisterBenchmark(fmt::format("{}/single", search.name).c_str(), BM_Single, search)
            ->Arg(calls)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return 0;
}
const int registered = register_all();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return measured_nothing ? 1 : 0;
}
