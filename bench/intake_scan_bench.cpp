// Scanning and filing 10,000 small recordings, against moving the same files
// with plain `mv` on the same disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/archive_schema.h"
#include "intake/parser.h"
#include "intake/scan.h"
#include "store/filing.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

// Made on first use under a random name, so two runs at once do not share files. main removes it
// at the end.
fs::path bench_root() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / fmt::format("qedrin-scan-bench-{}", std::random_device{}());
    fs::create_directories(r);
    return r;
  }();
  return root;
}

// Dated, undated and name-only recordings of 1 KiB each, spread over the year.
void fill_inbox(const fs::path& inbox, int files) {
  fs::create_directories(inbox);
  std::string body(1024, 'x');
  for (int i = 0; i < files; ++i) {
    std::string name;
    // The four name forms take turns, a quarter of the files each. Days stay within 1 to 28, so
    // each date exists in every month.
    switch (i % 4) {
      case 0:
        name = fmt::format("수신_010{:08}_2024{:02}{:02}_{:02}{:02}{:02}.m4a", i, 1 + i % 12, 1 + i % 28, i % 24,
                           i % 60, (i / 60) % 60);
        break;
      case 1:
        // This form carries no running number, so the time keeps the names apart: hour, minute and
        // second are i written in base 24 and 60. File 25 gets 240226_010100. Names stay unique up
        // to 86,400 files.
        name = fmt::format("통화 녹음 가나다_{:02}{:02}{:02}_{:02}{:02}{:02}.mp3", 24, 1 + i % 12, 1 + i % 28, i % 24,
                           (i / 24) % 60, (i / 1440) % 60);
        break;
      case 2:
        name = fmt::format("발신_010{:08}.amr", i);
        break;
      default:
        name = fmt::format("Sample{}_2024-{:02}-{:02} 10-{:02}.wav", i, 1 + i % 12, 1 + i % 28, i % 60);
    }
    // Eight digits replace eight bytes, so the size stays 1024.
    std::string own = fmt::format("{:08}", i);
    body.replace(0, own.size(), own);  // every recording differs
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement.
    std::ofstream(inbox / name, std::ios::binary) << body;
  }
}

void BM_ScanAndFile(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder and archive per round. Otherwise later rounds would scan into an archive that
    // already holds the earlier recordings.
    const fs::path dir = bench_root() / fmt::format("scan-{}", round++);
    fill_inbox(dir / "inbox", files);
    // The last argument allows overwriting, which is needed because the folder changes each round.
    // It is set before the store and the scan of this round start.
    setenv("VEY_CC_RUNTIME_DIR", dir.c_str(), 1);
    qedrin::store::Store db((dir / "archive.db").string(), qedrin::app::archive_schema());
    (void)db.with([](qedrin::store::Database&) { return qedrin::ok_status(); });  // schema made before timing
    state.ResumeTiming();

    auto ids = qedrin::intake::scan_recordings(db, (dir / "inbox").string(), false);

    state.PauseTiming();
    // The count is checked too, so that a scan which passes over files is not reported as a fast
    // one. The size is read only when the scan succeeded.
    if (!ids.ok() || ids->size() != static_cast<std::size_t>(files)) state.SkipWithError("scan failed");
    db.close();
    fs::remove_all(dir);
    // The timer must be running again when the body ends, since the benchmark loop itself stops it
    // after the last iteration.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}

void BM_PlainMv(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = bench_root() / fmt::format("mv-{}", round++);
    fill_inbox(dir / "inbox", files);
    fs::create_directories(dir / "archive");
    // find hands mv as many names as one command line takes (50,000 do not fit one).
    const std::string cmd = fmt::format("find '{}' -maxdepth 1 -type f -exec mv -t '{}' -- {{}} +",
                                        (dir / "inbox").string(), (dir / "archive").string());
    state.ResumeTiming();

    // The time includes starting the shell, find and each mv. find exits with an error if one of
    // its mv runs fails, so rc covers them all.
    int rc = std::system(cmd.c_str());

    state.PauseTiming();
    if (rc != 0) state.SkipWithError("mv failed");
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}

// The floor the schema sets: the same 10,000 call rows written 512 to a
// transaction through the scan's own prepared insert, with no file touched.
void BM_RowsOnly(benchmark::State& state) {
  using namespace qedrin;
  const int files = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = bench_root() / fmt::format("rows-{}", round++);
    fs::create_directories(dir);
    store::Store db((dir / "archive.db").string(), app::archive_schema());
    // The rows are composed before timing starts, so formatting names and paths is not part of the
    // result.
    std::vector<store::ScannedCall> rows;
    for (int i = 0; i < files; ++i)
      rows.push_back({(dir / fmt::format("archive/recordings/2024/{:02}/2024{:02}{:02}-{:06}_010{:08}.m4a", 1 + i % 12,
                                         1 + i % 12, 1 + i % 28, i, i))
                          .string(),
                      fmt::format("수신_010{:08}_2024{:02}{:02}.m4a", i, 1 + i % 12, 1 + i % 28),
                      fmt::format("010{:08}", i), std::nullopt, "phone", "inbound",
                      fmt::format("2024-{:02}-{:02}T10:00:00+09:00", 1 + i % 12, 1 + i % 28)});
    (void)db.with([](store::Database&) { return ok_status(); });  // schema made before timing
    state.ResumeTiming();

    // Declared outside the inner block, whose end closes the session while the clock still runs.
    // The result is needed after that.
    Status done = ok_status();
    {
      store::FilingSession session(db);  // as the scan files, its end included
      done = db.with([&](store::Database& conn) -> Status {
        // Prepared once and used for all rows, so the SQL is not parsed again for each insert.
        auto filer = store::CallFiler::prepare(conn);
        if (!filer.ok()) return err(filer.error());
        // 10,000 rows make 20 transactions: 19 of 512 and a last one of 272. The batch size has to
        // follow the one the scan uses for the two results to be comparable.
        for (std::size_t from = 0; from < rows.size(); from += 512) {
          // IMMEDIATE takes the write lock at once, so a conflict with another writer shows here
          // and not at the first insert.
          QEDRIN_TRY_STATUS(conn.exec("BEGIN IMMEDIATE"));
          for (std::size_t i = from; i < std::min(rows.size(), from + 512); ++i) {
            if (auto id = filer->insert(rows[i]); !id.ok()) return err(id.error());
          }
          QEDRIN_TRY_STATUS(conn.exec("COMMIT"));
        }
        return ok_status();
      });
    }

    state.PauseTiming();
    if (!done.ok()) state.SkipWithError(done.error().c_str());
    db.close();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}

// The renames alone, into the very folders the scan files into: each
// recording of the same inbox moved to its archive name (a running number
// keeps the names apart) with renameat2(RENAME_NOREPLACE), folders made
// beforehand. Arg 1: by full paths, as the scan moves; 0: relative to open
// folder descriptors.
void BM_RenamesOnly(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool full_paths = state.range(1) != 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = bench_root() / fmt::format("renames-{}", round++);
    fill_inbox(dir / "inbox", files);
    struct Move {
      fs::path from, to;
    };
    // All moves are listed before the first rename, so the inbox is not changed while it is being
    // read.
    std::vector<Move> moves;
    std::set<fs::path> wanted;
    int n = 0, taken = 0;  // taken: recordings wanting a name an earlier one wanted
    for (const auto& e : fs::directory_iterator(dir / "inbox")) {
      const auto info = qedrin::intake::parse_recording_name(e.path().filename().string());
      fs::path to(qedrin::intake::filing::archive_destination(dir / "archive", e.path(), info));
      // Counted on the name before the running number is added, since afterwards no two are equal.
      taken += wanted.insert(to).second ? 0 : 1;
      // The third recording, if it wants "x.m4a", becomes "x~2.m4a". Without the number,
      // recordings wanting the same name would fail under the no-replace rename.
      to.replace_filename(fmt::format("{}~{}{}", to.stem().string(), n++, to.extension().string()));
      fs::create_directories(to.parent_path());
      moves.push_back({e.path(), std::move(to)});
    }
    const int inbox_fd = ::open((dir / "inbox").c_str(), O_RDONLY | O_DIRECTORY);
    // One descriptor for each target folder. They are opened in both modes, so the preparation is
    // the same, but only the relative mode uses them.
    std::map<fs::path, int> folder_fds;
    for (const Move& m : moves)
      if (!folder_fds.count(m.to.parent_path()))
        folder_fds[m.to.parent_path()] = ::open(m.to.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    state.ResumeTiming();

    bool failed = false;
    for (const Move& m : moves) {
      // The final 1 is the no-replace flag: an existing target makes the call fail instead of
      // being overwritten. The relative form looks up the folder descriptor and cuts out the file
      // names inside the timed loop, so its result includes that work.
      const long rc = full_paths ? ::syscall(SYS_renameat2, AT_FDCWD, m.from.c_str(), AT_FDCWD, m.to.c_str(), 1)
                                 : ::syscall(SYS_renameat2, inbox_fd, m.from.filename().c_str(),
                                             folder_fds[m.to.parent_path()], m.to.filename().c_str(), 1);
      // Only noted here and reported once the clock is stopped, to keep the loop small.
      failed = failed || rc != 0;
    }

    state.PauseTiming();
    if (failed) state.SkipWithError("rename failed");
    ::close(inbox_fd);
    // Closed each round, or the open descriptors would add up over the iterations.
    for (const auto& [folder, fd] : folder_fds) ::close(fd);
    fs::remove_all(dir);
    state.counters["names_wanted_before"] = taken;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}

// 10,000 and 50,000 recordings: the cost per recording should not grow with the archive.
BENCHMARK(BM_ScanAndFile)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Wall time matters most here: mv works in child processes, whose CPU time is not counted for this
// one.
BENCHMARK(BM_PlainMv)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RowsOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Gives four runs: each file count once with full paths and once with folder descriptors.
BENCHMARK(BM_RenamesOnly)
    ->ArgsProduct({{10000, 50000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the temporary folder can be removed after the last
// benchmark. If none of the selected ones used it, bench_root creates it here and it is removed at
// once.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_root());
  return 0;
}
