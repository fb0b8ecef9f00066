/*
 * Builds a SQLite call archive from a fixed random seed and leaves it on disk for later runs to
 * reuse. A caller runs ensure_archive first and then opens or copies the file that archive_path
 * names for the same number of calls. The schema is made through the store, then the rows go in
 * over a plain SQLite connection. All writing happens in a ".part" file that gets its final name
 * as the last step, so a file under the final name is a finished one. SQLite errors passed to
 * check end the process.
 */
#pragma once
// The generated archive that the search and statistics benchmarks share:
// calls over the three years before the day it was made, Korean transcripts
// of 2-5 KB, speaker segments, lengths and states. Made once and kept under
// QEDRIN_SEARCH_BENCH_DIR (default /tmp/qedrin-search-bench) as
// archive-<calls>.db.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/archive_schema.h"
#include "store/store.h"

namespace bench_archive {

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

// A variable that is set but empty counts as unset, so the path never starts at the root folder by
// accident.
inline std::string bench_dir() {
  const char* d = std::getenv("QEDRIN_SEARCH_BENCH_DIR");
  return d && *d ? d : "/tmp/qedrin-search-bench";
}

inline std::string archive_path(int calls) { return fmt::format("{}/archive-{}.db", bench_dir(), calls); }

// sqlite3_step answers SQLITE_ROW or SQLITE_DONE on success where the other calls answer
// SQLITE_OK, so all three pass and one helper serves both kinds of call.
inline void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Creates the archive once (schema through the store, rows in one transaction).
inline void ensure_archive(int calls) {
  const std::string path = archive_path(calls);
  // Existence is the only test. After a change to the generator or the schema the old file is
  // still used until it is deleted, and its dates stay relative to the day it was made.
  if (std::filesystem::exists(path)) return;
  std::filesystem::create_directories(bench_dir());
  const std::string tmp = path + ".part";
  // An interrupted run can leave a partial file here, and adding rows to it would give more calls
  // than the name says.
  std::filesystem::remove(tmp);
  {
    // The empty callback is there only to make the store open the file and set up its schema. The
    // store is closed before the plain connection below opens the same file.
    store::Store s(tmp, app::archive_schema());
    (void)s.with([](store::Database&) -> Status { return ok_status(); });
    s.close();
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(tmp.c_str(), &db), db);
  // With no journal and no syncing, a crash can leave the file unusable. That is acceptable
  // because it is still the ".part" file, which the next run deletes.
  check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO calls(file_path, file_name, phone, called_at, transcript, summary, category,"
                           " summary_line, facts, speakers, status, duration_sec) VALUES"
                           " (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                           -1, &ins, nullptr),
        db);
  // The fixed seed repeats the same sequence of draws. Adding, removing or moving one rng() call
  // changes every row after it, so results from archives made before and after such a change are
  // not comparable.
  std::mt19937 rng(42);
  const std::time_t today = std::time(nullptr);
  for (int i = 0; i < calls; ++i) {
    std::string transcript;
    // A target of 2000 to 4999 bytes, not characters: a Korean syllable takes three bytes in
    // UTF-8. The loop ends after the line that reaches the target, so the text can run over by
    // part of a line.
    const std::size_t size = 2000 + rng() % 3000;
    int turn = 0;
    while (transcript.size() < size) {
      // Each turn moves the clock ten seconds and changes the speaker: turn 7 gives "[01:10] 화자2:
      // ".
      transcript += fmt::format("[{:02}:{:02}] 화자{}: ", turn / 6, (turn * 10) % 60, 1 + turn % 2);
      transcript += kPhrases[rng() % std::size(kPhrases)];
      if (rng() % 40 == 0) transcript += fmt::format(" {}", kRare[rng() % std::size(kRare)]);
      transcript += '\n';
      ++turn;
    }
    // A few hundred numbers call again and again.
    const std::string phone = rng() % 5 == 0 ? fmt::format("02-555-{:04}", rng() % 300)
                                             : fmt::format("010-{:04}-{:04}", rng() % 10000, rng() % 10000);
    // Spread over the three years before today, a hundred calls a day at 100,000.
    const std::time_t at = today - static_cast<std::time_t>(rng() % 1100) * 86400 -
                           static_cast<std::time_t>(rng() % 9) * 3600 - static_cast<std::time_t>(rng() % 3600);
    std::tm local{};
    localtime_r(&at, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+09:00", &local);
    const std::string called_at = stamp;
    // One speaker segment per line of the transcript, the two speakers in turn.
    std::string speakers = R"({"segments":[)";
    double t = 0;
    for (int k = 0; k < turn; ++k) {
      // A length of 2.0 to 13.9 s. These times are drawn apart from the ten-second stamps in the
      // transcript and do not line up with them.
      const double len = 2.0 + static_cast<double>(rng() % 120) / 10.0;
      speakers += fmt::format(R"({}{{"start":{:.1f},"end":{:.1f},"speaker":"{}"}})", k ? "," : "", t, t + len,
                              k % 2 ? "B" : "A");
      // The step after a segment lies between -0.5 and +2.4 s, so some segments begin before the
      // previous one ends. Since a length is at least 2.0 s, start times still increase.
      t += len + static_cast<double>(rng() % 30) / 10.0 - 0.5;
    }
    speakers += "]}";
    const std::string status = rng() % 20 == 0 ? "error" : "done";
    const std::string duration = std::to_string(static_cast<int>(t));
    const std::string summary = std::string(kPhrases[rng() % std::size(kPhrases)]) + " 관련 통화";
    const char* category = kCategories[rng() % std::size(kCategories)];
    const std::string facts = fmt::format(R"({{"serials":["SN-{:05}"],"kind":"배송","todos":[]}})", rng() % 20000);
    const std::string file = fmt::format("/archive/{}.m4a", i);
    // The order must match the column list of the INSERT. The file path also serves as file name,
    // and the summary also as summary line.
    const std::string values[] = {file,     file,    phone, called_at, transcript, summary,
                                  category, summary, facts, speakers,  status,     duration};
    // SQLite numbers parameters from 1, hence k + 1. SQLITE_TRANSIENT makes it take its own copy
    // of each string.
    for (int k = 0; k < 12; ++k) sqlite3_bind_text(ins, k + 1, values[k].c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  // The index merge and ANALYZE come after the COMMIT, when all calls are in, so that they cover
  // the full archive.
  check(sqlite3_exec(db, "COMMIT; INSERT INTO calls_fts(calls_fts) VALUES('optimize'); ANALYZE", nullptr, nullptr,
                     nullptr),
        db);
  // The first six keywords are the rare words that transcripts can contain. The other 44, numbered
  // 06 to 49, match no generated line.
  for (int w = 0; w < 50; ++w) {
    const std::string word = w < 6 ? kRare[w] : fmt::format("감시어{:02}", w);
    sqlite3_stmt* k = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO keywords(word) VALUES (?1)", -1, &k, nullptr);
    sqlite3_bind_text(k, 1, word.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(k), db);
    sqlite3_finalize(k);
  }
  sqlite3_close(db);
  // Renamed only after the connection is closed. Both names are in one folder, so the finished
  // file appears in a single step.
  std::filesystem::rename(tmp, path);
}

}  // namespace bench_archive
