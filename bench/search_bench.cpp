// Call search on generated archives of 10,000 and 100,000 calls with Korean
// transcripts of 2-5 KB. Each search runs through the store operation and,
// beside it, as the bare statement on a raw connection (rows stepped, columns
// touched, nothing mapped). The archives are kept under QEDRIN_SEARCH_BENCH_DIR
// (default /tmp/qedrin-search-bench) and reused; bench/search_reference.sh runs
// the same statements through the sqlite3 shell.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/search.h"
#include "store/store.h"
#include "store/watch_words.h"

namespace {

using namespace qedrin;

const char* const kPhrases[] = {
    "안녕하세요 고객센터입니다 무엇을 도와드릴까요",
    "지난주에 주문한 제품이 아직 도착하지 않았어요",
    "배송 조회를 해 보니 물류센터에서 출고 대기 중으로 나옵니다",
    "환불 절차는 상품을 회수한 뒤 영업일 기준 삼 일 안에 진행됩니다",
    "견적서를 메일로 보내 드리겠습니다 확인 부탁드립니다",
    "재고가 남아 있는지 창고에 확인해 보고 다시 연락드리겠습니다",
    "제품 일련번호를 불러 주시면 보증 기간을 조회해 드릴게요",
    "AS 접수는 오늘 오후에 기사님이 방문하시는 걸로 잡아 두겠습니다",
    "결제 금액은 부가세 포함 삼십이만 원입니다",
    "네 알겠습니다 불편을 드려 죄송합니다",
    "다음 주 화요일까지 처리해 드리기로 약속드리겠습니다",
    "혹시 다른 문의 사항이 있으시면 언제든지 전화 주세요",
    "카드 결제 취소는 카드사 사정에 따라 며칠 걸릴 수 있습니다",
    "설치 기사님 일정이 맞지 않으면 날짜를 바꿔 드릴 수 있어요",
    "교환을 원하시면 포장 상태 그대로 보내 주셔야 합니다",
    "해당 모델은 단종되어 후속 모델로 안내해 드리고 있습니다",
};
// Rarer words, so the full-text searches have a selective target too.
const char* const kRare[] = {"냉각팬소음", "누수점검", "펌웨어갱신", "방수등급", "리콜대상", "정품인증"};
const char* const kCategories[] = {"문의", "견적", "AS", "배송", "불만", "기타"};

std::string bench_dir() {
  const char* d = std::getenv("QEDRIN_SEARCH_BENCH_DIR");
  return d && *d ? d : "/tmp/qedrin-search-bench";
}

std::string archive_path(int calls) { return fmt::format("{}/archive-{}.db", bench_dir(), calls); }

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Creates the archive once (schema through the store, rows in one transaction).
void ensure_archive(int calls) {
  const std::string path = archive_path(calls);
  if (std::filesystem::exists(path)) return;
  std::filesystem::create_directories(bench_dir());
  const std::string tmp = path + ".part";
  std::filesystem::remove(tmp);
  {
    store::Store s(tmp);
    (void)s.with([](store::Database&) -> Status { return ok_status(); });
    s.close();
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(tmp.c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO calls(file_path, file_name, phone, called_at, transcript, summary, category,"
                           " summary_line, status, facts) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,'done',?9)",
                           -1, &ins, nullptr),
        db);
  std::mt19937 rng(42);
  for (int i = 0; i < calls; ++i) {
    std::string transcript;
    const std::size_t size = 2000 + rng() % 3000;
    int turn = 0;
    while (transcript.size() < size) {
      transcript += fmt::format("[{:02}:{:02}] 화자{}: ", turn / 6, (turn * 10) % 60, 1 + turn % 2);
      transcript += kPhrases[rng() % std::size(kPhrases)];
      if (rng() % 40 == 0) transcript += fmt::format(" {}", kRare[rng() % std::size(kRare)]);
      transcript += '\n';
      ++turn;
    }
    const std::string phone = fmt::format("010-{:04}-{:04}", rng() % 10000, rng() % 10000);
    // Spread over about three years, a few calls per day.
    const int day = static_cast<int>(rng() % 1100);
    const std::string called_at =
        fmt::format("{}", fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00+09:00", 2022 + day / 365, 1 + (day % 365) / 31 % 12,
                                      1 + day % 28, 9 + rng() % 9, rng() % 60));
    const std::string summary = std::string(kPhrases[rng() % std::size(kPhrases)]) + " 관련 통화";
    const char* category = kCategories[rng() % std::size(kCategories)];
    const std::string facts = fmt::format(R"({{"serials":["SN-{:05}"],"kind":"배송","todos":[]}})", rng() % 20000);
    const std::string file = fmt::format("/archive/{}.m4a", i);
    const std::string values[] = {file, file, phone, called_at, transcript, summary, category, summary, facts};
    for (int k = 0; k < 9; ++k) sqlite3_bind_text(ins, k + 1, values[k].c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT; INSERT INTO calls_fts(calls_fts) VALUES('optimize'); ANALYZE", nullptr, nullptr,
                     nullptr),
        db);
  for (int w = 0; w < 50; ++w) {
    const std::string word = w < 6 ? kRare[w] : fmt::format("감시어{:02}", w);
    sqlite3_stmt* k = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO keywords(word) VALUES (?1)", -1, &k, nullptr);
    sqlite3_bind_text(k, 1, word.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(k), db);
    sqlite3_finalize(k);
  }
  sqlite3_close(db);
  std::filesystem::rename(tmp, path);
}

store::Store& store_for(int calls) {
  static std::map<int, std::unique_ptr<store::Store>> stores;
  auto& s = stores[calls];
  if (!s) {
    ensure_archive(calls);
    s = std::make_unique<store::Store>(archive_path(calls));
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

// Prepares, binds texts (then integers), steps every row touching each column.
std::size_t bare(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts,
                 const std::vector<std::int64_t>& ints = {}) {
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
  int i = 0;
  for (const auto& t : texts) sqlite3_bind_text(st, ++i, t.c_str(), -1, SQLITE_TRANSIENT);
  for (auto n : ints) sqlite3_bind_int64(st, ++i, n);
  std::size_t rows = 0, bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(st); ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(bytes);
  return rows;
}

const std::string kQuickFts =
    "SELECT * FROM calls WHERE id IN (SELECT c.id FROM calls c WHERE c.id IN (SELECT rowid FROM calls_fts WHERE "
    "calls_fts MATCH ?1) ORDER BY c.called_at DESC LIMIT 300) ORDER BY called_at DESC";
const std::string kQuickShort =
    "SELECT * FROM calls WHERE id IN (SELECT c.id FROM calls c WHERE ?1 IS NULL AND (c.transcript LIKE ?2 ESCAPE '\\' "
    "OR c.summary LIKE ?2 ESCAPE '\\' OR c.memo LIKE ?2 ESCAPE '\\') ORDER BY c.called_at DESC LIMIT 300) ORDER BY "
    "called_at DESC";
const std::string kQuickPhone = "SELECT * FROM calls WHERE phone LIKE ?1 ORDER BY called_at DESC LIMIT 300";
const std::string kAdvanced =
    "SELECT c.* FROM calls c WHERE substr(c.called_at, 1, 10) >= ? AND substr(c.called_at, 1, 10) <= ? AND "
    "c.category = ? ORDER BY c.called_at DESC, c.id DESC LIMIT 500";

void report(benchmark::State& state, std::size_t rows) { state.counters["rows"] = static_cast<double>(rows); }

void BM_QuickRareWord(benchmark::State& state) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = store::search_calls(s, "냉각팬소음")->size();
  report(state, n);
}
void BM_QuickRareWordBare(benchmark::State& state) {
  auto* db = raw_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, kQuickFts, {"\"냉각팬소음\""});
  report(state, n);
}
void BM_QuickCommonWord(benchmark::State& state) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = store::search_calls(s, "견적서를")->size();
  report(state, n);
}
void BM_QuickCommonWordBare(benchmark::State& state) {
  auto* db = raw_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, kQuickFts, {"\"견적서를\""});
  report(state, n);
}
void BM_QuickTwoChars(benchmark::State& state) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = store::search_calls(s, "누수")->size();
  report(state, n);
}
void BM_QuickTwoCharsBare(benchmark::State& state) {
  auto* db = raw_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, kQuickShort.c_str(), -1, &st, nullptr), db);
    sqlite3_bind_null(st, 1);
    sqlite3_bind_text(st, 2, "%누수%", -1, SQLITE_TRANSIENT);
    n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++n;
      for (int c = 0; c < sqlite3_column_count(st); ++c) benchmark::DoNotOptimize(sqlite3_column_bytes(st, c));
    }
    sqlite3_finalize(st);
  }
  report(state, n);
}
void BM_QuickPhone(benchmark::State& state) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = store::search_calls(s, "1234")->size();
  report(state, n);
}
void BM_QuickPhoneBare(benchmark::State& state) {
  auto* db = raw_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, kQuickPhone, {"%1234%"});
  report(state, n);
}
void BM_AdvancedPeriodCategory(benchmark::State& state) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    n = store::search_calls_advanced(s, {{}, {}, {}, "2023-03-01", "2023-06-30", "견적"})->size();
  }
  report(state, n);
}
void BM_AdvancedPeriodCategoryBare(benchmark::State& state) {
  auto* db = raw_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, kAdvanced, {"2023-03-01", "2023-06-30", "견적"});
  report(state, n);
}
void BM_KeywordAlerts50(benchmark::State& state) {
  auto& s = store_for(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = store::keyword_alerts(s, 0, 200)->size();
  report(state, n);
}
void BM_KeywordAlerts50Bare(benchmark::State& state) {
  auto* db = raw_for(static_cast<int>(state.range(0)));
  std::vector<std::string> params;
  std::string conds;
  for (int w = 0; w < 50; ++w) {
    const std::string word = w < 6 ? kRare[w] : fmt::format("감시어{:02}", w);
    if (w) conds += " OR ";
    conds += "(c.transcript LIKE ? OR c.summary LIKE ?)";
    params.push_back("%" + word + "%");
    params.push_back("%" + word + "%");
  }
  const std::string sql =
      "SELECT c.id, c.called_at, c.phone, c.contact_name, c.summary_line, c.transcript, c.summary FROM calls c WHERE (" +
      conds + ") ORDER BY c.called_at DESC, c.id DESC LIMIT ?";
  std::size_t n = 0;
  for (auto _ : state) n = bare(db, sql, params, {200});
  report(state, n);
}

#define SIZES ->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_QuickRareWord) SIZES;
BENCHMARK(BM_QuickRareWordBare) SIZES;
BENCHMARK(BM_QuickCommonWord) SIZES;
BENCHMARK(BM_QuickCommonWordBare) SIZES;
BENCHMARK(BM_QuickTwoChars) SIZES;
BENCHMARK(BM_QuickTwoCharsBare) SIZES;
BENCHMARK(BM_QuickPhone) SIZES;
BENCHMARK(BM_QuickPhoneBare) SIZES;
BENCHMARK(BM_AdvancedPeriodCategory) SIZES;
BENCHMARK(BM_AdvancedPeriodCategoryBare) SIZES;
BENCHMARK(BM_KeywordAlerts50) SIZES;
BENCHMARK(BM_KeywordAlerts50Bare) SIZES;

}  // namespace

BENCHMARK_MAIN();
