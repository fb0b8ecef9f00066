// Memory of playing a recording back: read_call_audio on a 200 MB file, its
// bytes moved into the reply as the command row does. Reported: the peak
// resident set of the process before the first read and after the reads
// (getrusage), so the difference is what one reply costs at its height.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/archive_schema.h"
#include "app/command.h"
#include "intake/call_audio.h"
#include "store/calls.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBytes = 200u << 20;

double peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ReadCallAudio200MB(benchmark::State& state) {
  using namespace qedrin;
  const fs::path root = fs::temp_directory_path() / fmt::format("qedrin-audio-bench-{}", std::random_device{}());
  fs::create_directories(root);
  const fs::path file = root / "long.m4a";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'a');
    for (std::size_t i = 0; i < kBytes / block.size(); ++i) out << block;
  }
  store::Store db((root / "archive.db").string(), app::archive_schema());
  auto id = store::insert_scanned_call(db, file.string(), "long.m4a", std::nullopt, std::nullopt, "private",
                                       std::nullopt, std::nullopt);
  if (!id.ok()) {
    state.SkipWithError(id.error().c_str());
    return;
  }
  const double before = peak_rss_mb();
  for (auto _ : state) {
    auto bytes = intake::read_call_audio(db, *id);
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    app::CommandReply reply = app::ReplyBytes{std::move(*bytes)};
    benchmark::DoNotOptimize(reply);
  }
  state.counters["peak_rss_before_mb"] = before;
  state.counters["peak_rss_after_mb"] = peak_rss_mb();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  db.close();
  fs::remove_all(root);
}
BENCHMARK(BM_ReadCallAudio200MB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
