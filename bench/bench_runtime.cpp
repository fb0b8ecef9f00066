// Makes a runtime folder for benchmarks of the real program: the generated
// archive of bench_archive.h (100,000 calls by default) with customers, open
// follow-ups, scores, phone events and missed calls added.
//
//   make_bench_runtime <folder> [calls] [customers] [--previous]
//
// --previous leaves out the side tables, triggers and indexes this version
// keeps beside the calls, as a file of the version before had it; without it
// the folder's archive is opened once through the store, and the time that
// first open takes (filling those tables) is printed.
#include <chrono>
#include <cstring>
#include <filesystem>

#include "bench_archive.h"
#include "store/store.h"

namespace {

// Runs several statements separated by semicolons. The first that fails stops the rest and ends
// the process through check.
void exec(sqlite3* db, const std::string& sql) {
  bench_archive::check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// Triggers go before the tables, since a trigger that writes to a dropped table would make the
// statement that fires it fail. IF EXISTS lets the list run on an archive that lacks some of these
// names. A new derived table, trigger or index has to be added here too, or --previous would leave
// it in the file.
constexpr const char* kDropDerived =
    "DROP TRIGGER IF EXISTS calls_derived_ai; DROP TRIGGER IF EXISTS calls_derived_facts;"
    " DROP TRIGGER IF EXISTS calls_derived_metrics; DROP TRIGGER IF EXISTS calls_derived_ad;"
    " DROP TRIGGER IF EXISTS customers_phones_ai; DROP TRIGGER IF EXISTS customers_phones_au;"
    " DROP TRIGGER IF EXISTS customers_phones_ad;"
    " DROP TABLE IF EXISTS call_serials; DROP TABLE IF EXISTS call_followups; DROP TABLE IF EXISTS call_metrics;"
    " DROP TABLE IF EXISTS call_metrics_stale; DROP TABLE IF EXISTS customer_phones;"
    " DROP TABLE IF EXISTS customer_phones_stale;"
    " DROP INDEX IF EXISTS idx_calls_created_at; DROP INDEX IF EXISTS idx_calls_empty;"
    " DROP INDEX IF EXISTS idx_calls_scored; DROP INDEX IF EXISTS idx_calls_period;"
    " DROP INDEX IF EXISTS idx_calls_unmeasured;";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [calls] [customers] [--previous]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Counts are positional, and an argument that starts with a dash leaves the default in place.
  // "<folder> 5000 --previous" therefore gives 5000 calls and 20,000 customers. To set the
  // customers, the calls must be given as well.
  const int calls = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : 100000;
  const int customers = argc > 3 && argv[3][0] != '-' ? std::atoi(argv[3]) : 20000;
  // The flag is recognised only as the last argument.
  const bool previous = std::strcmp(argv[argc - 1], "--previous") == 0;

  bench_archive::ensure_archive(calls);
  std::filesystem::create_directories(folder);
  const std::filesystem::path db_path = folder / "archive.db";
  // copy_file fails when the target exists, so an old archive has to go first. Its -wal and -shm
  // files go with it, because SQLite could otherwise take a leftover log as belonging to the new
  // copy.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path.string() + suffix);
  // Everything below changes this copy, so the shared archive stays as generated for the other
  // benchmarks.
  std::filesystem::copy_file(bench_archive::archive_path(calls), db_path);

  sqlite3* db = nullptr;
  bench_archive::check(sqlite3_open(db_path.c_str(), &db), db);
  // The journal mode has to be switched before BEGIN, as SQLite does not change to WAL inside a
  // transaction. The matching COMMIT stands at the end of the phone event batch. The id rules
  // overlap on purpose of the arithmetic: call 130 gets both to-dos and a promise, and every
  // followed-up call, such as 30, also has to-dos.
  exec(db, "PRAGMA journal_mode=WAL; BEGIN");
  // Some calls with a promise or to-dos, some followed up, some scored.
  exec(db,
       "UPDATE calls SET facts = json_set(facts, '$.todos', json_array('견적 발송', '재고 확인')) WHERE id % 10 = 0;"
       "UPDATE calls SET facts = json_set(facts, '$.promised', '다음 주 화요일') WHERE id % 13 = 0;"
       "UPDATE calls SET followed_up_at = datetime('now','localtime') WHERE id % 30 = 0;"
       "UPDATE calls SET score = '{\"items\":[]}' WHERE id % 3 = 0;"
       "INSERT INTO score_human(call_id, code, verdict) SELECT id, 'greeting', 'pass' FROM calls WHERE id % 9 = 0;");
  sqlite3_stmt* ins = nullptr;
  bench_archive::check(
      sqlite3_prepare_v2(db, "INSERT INTO customers(name, phone, mobile, extra_phones) VALUES (?1,?2,?3,?4)", -1, &ins,
                         nullptr),
      db);
  // A fixed seed, so the same customer count gives the same customers on each run.
  std::mt19937 rng(7);
  for (int i = 0; i < customers; ++i) {
    const std::string name = fmt::format("고객{:05}", i);
    // The first 300 customers take the numbers 02-555-0000 to 02-555-0299, the range from which
    // the archive draws its repeated callers. That makes these customers match calls, while the
    // rest have random numbers that seldom do.
    const std::string phone =
        i < 300 ? fmt::format("02-555-{:04}", i) : fmt::format("02-{:04}-{:04}", rng() % 10000, rng() % 10000);
    const std::string mobile = fmt::format("010-{:04}-{:04}", rng() % 10000, rng() % 10000);
    // Every fourth customer has two more numbers in one field, separated by a comma, one written
    // with hyphens and one with spaces.
    const std::string extra = i % 4 == 0 ? fmt::format("031-{:03}-{:04}, 010 {:04} {:04}", rng() % 1000, rng() % 10000,
                                                       rng() % 10000, rng() % 10000)
                                         : std::string();
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, phone.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, mobile.c_str(), -1, SQLITE_TRANSIENT);
    // No extra numbers are stored as NULL, not as an empty text. Parameter 4 is bound in both
    // branches because a reset keeps old bindings, and a skipped bind would pass on the previous
    // customer's numbers.
    if (extra.empty())
      sqlite3_bind_null(ins, 4);
    else
      sqlite3_bind_text(ins, 4, extra.c_str(), -1, SQLITE_TRANSIENT);
    bench_archive::check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  // In the event batch that follows, i % 3 sets direction and kind together so that they agree: 3
  // is an outgoing call, 4 a missed incoming one and 5 an answered incoming one.
  sqlite3_finalize(ins);
  // A staff phone's last three months: missed calls and calls back.
  exec(db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)"
       " INSERT INTO phone_events(event_id, device_id, phone, at, dir, kind, dur_sec)"
       " SELECT 'ev' || i, 'dev1', printf('010-%04d-%04d', i % 700, i % 13),"
       " strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-' || (i % 90) || ' days', '-' || (i % 600) || ' minutes'),"
       " CASE WHEN i % 3 = 0 THEN 'out' ELSE 'in' END,"
       " CASE i % 3 WHEN 0 THEN 'outgoing' WHEN 1 THEN 'missed' ELSE 'answered' END, i % 300 FROM n;"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
       " INSERT INTO missed_calls(phone, at) SELECT printf('010-%04d-%04d', i % 500, i % 11),"
       " strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-' || (i % 90) || ' days', '-' || (i % 300) || ' minutes')"
       " FROM n;"
       "COMMIT; ANALYZE;");
  // Dropped after the COMMIT, so the calls and customers are the same with and without --previous.
  if (previous) exec(db, kDropDerived);
  // Moves the whole log into archive.db and empties it, so the file is complete by itself and the
  // timed open below does not start with a large log.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  // Leaves before the store is used, because opening through it would apply the current schema to
  // the file.
  if (previous) return 0;

  // The clock covers both the constructor and the first with(), so the time is complete whichever
  // of them does the work. Closing is not counted.
  const auto start = std::chrono::steady_clock::now();
  qedrin::store::Store s(db_path.string(), qedrin::app::archive_schema());
  auto opened = s.with([](qedrin::store::Database&) -> qedrin::Status { return qedrin::ok_status(); });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    return 1;
  }
  s.close();
  std::printf("first open (side tables filled): %.2f s\n", secs);
  return 0;
}
