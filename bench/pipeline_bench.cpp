// The batch runner's own cost per call: 200 short recordings through
// run_batch with engine steps that answer at once, so what is timed is the
// pipeline around the engines — the job lock, the scratch folder, the WAV
// size, progress events written as the shell would send them, the call
// store's reads and writes, the Opus and phone follow-ups and the server stop.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/archive_schema.h"
#include "core/events.h"
#include "pipeline/batch.h"
#include "store/calls.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
// Times whole batches of calls, each batch on a new archive. instant_steps() supplies fixed
// answers in place of the engines, and BM_BatchOverheadPerCall puts them into the default batch
// dependencies, so the surrounding work runs as usual. Before each timed run, with the clock
// paused, the old database is deleted and the calls are inserted again. main sets the schema first
// and removes the shared folder last.
constexpr int kCalls = 200;

// The first call creates the folder and points the runtime variable at it; later calls return the
// same path. The benchmark therefore calls it before touching the archive.
fs::path bench_root() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / fmt::format("qedrin-pipeline-bench-{}", std::random_device{}());
    fs::create_directories(r);
    ::setenv("VEY_CC_RUNTIME_DIR", r.string().c_str(), 1);
    return r;
  }();
  return root;
}

qedrin::pipeline::PipelineSteps instant_steps() {
  using namespace qedrin;
  pipeline::PipelineSteps s;
  // 44 bytes for the header and 32,000 for each second make 160,044 bytes. All are zero, the
  // header too, so only the length carries meaning.
  const std::string wav_bytes(44 + 32000 * 5, '\0');  // a five-second recording
  // The bytes are captured by copy because the step outlives this function. The file is written
  // anew for each call, so that write is part of the measured time.
  s.convert_to_wav = [wav_bytes](const fs::path&, const fs::path& scratch, const fs::path&) -> Result<fs::path> {
    fs::path wav = scratch / "input.wav";
    std::ofstream(wav, std::ios::binary) << wav_bytes;
    return wav;
  };
  s.transcribe = [](const fs::path&, const fs::path&, std::string_view, std::string_view, std::string_view) {
    return Result<engines::SpeechResult>(
        engines::SpeechResult{"[00:00] 안녕하세요 고객센터입니다\n[00:02] 네 문의드릴게 있어서요",
                              std::vector<engines::TranscriptSegment>{{"안녕하세요 고객센터입니다", 0, 2.5},
                                                                      {"네 문의드릴게 있어서요", 2.5, 5}}});
  };
  // The two turns have the same bounds as the transcript segments above, 0 to 2.5 and 2.5 to 5
  // seconds, so the fixed answers agree with each other.
  s.diarize = [](const fs::path&, const fs::path&) -> std::optional<std::string> {
    return R"({"segments":[{"start":0,"end":2.5,"speaker":"A"},{"start":2.5,"end":5,"speaker":"B"}]})";
  };
  s.assign_speakers = [](const std::vector<engines::TranscriptSegment>&,
                         std::string_view) -> std::optional<std::string> {
    return "[00:00] 화자1: 안녕하세요 고객센터입니다\n[00:02] 화자2: 네 문의드릴게 있어서요";
  };
  s.free_vram_mb = [] { return 0ULL; };
  s.summary_is_remote = [] { return false; };
  s.summarize = [](std::string_view, std::string_view) -> Result<std::string> {
    return std::string("분류: 문의\n한줄: 제품 문의\n상담 요약: 제품 문의 통화입니다.");
  };
  s.category = [](std::string_view) -> std::optional<std::string> { return "inquiry"; };
  s.one_line = [](std::string_view) -> std::optional<std::string> { return "제품 문의"; };
  s.deep_analysis = [] { return true; };
  s.facts = [](std::string_view, const fs::path&) -> std::optional<std::string> {
    return R"({"todos":[],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"문의","mood":"보통"})";
  };
  s.score = [](std::string_view, const fs::path&) -> std::optional<std::string> {
    return R"({"items":[],"did":0,"did_not":0,"unknown":0})";
  };
  s.tone = [](std::string_view, const fs::path&) -> std::optional<std::string> {
    return R"({"label":"Calm","quote":""})";
  };
  return s;
}

void BM_BatchOverheadPerCall(benchmark::State& state) {
  using namespace qedrin;
  const fs::path root = bench_root();
  std::size_t event_bytes = 0;
  // Turning each event into JSON text is meant to be timed; adding up the sizes also gives the
  // event_bytes counter.
  set_event_sink([&](std::string_view name, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json frame = {{"event", name}, {"payload", payload}};
    event_bytes += frame.dump().size();
  });
  const auto steps = instant_steps();
  auto deps = pipeline::default_batch_deps();
  deps.run_job = [&](const pipeline::PipelineJob& job) { return pipeline::run_pipeline_job(job, steps); };
  deps.stop_resident_servers = [] {};  // none was started

  for (auto _ : state) {
    state.PauseTiming();
    // The connection is closed before its files go. The -wal and -shm files belong to the old
    // database and must not be left beside a new one.
    store::db_conn().close();
    fs::remove(root / "archive.db");
    fs::remove(root / "archive.db-wal");
    fs::remove(root / "archive.db-shm");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kCalls; ++i) {
      const fs::path rec = root / "rec" / fmt::format("call-{:03}.m4a", i);
      fs::create_directories(rec.parent_path());
      // One byte is enough, since the convert step ignores the recording and writes its own WAV.
      std::ofstream(rec, std::ios::binary) << "x";
      auto id = store::insert_scanned_call(store::db_conn(), rec.string(), rec.filename().string(), std::nullopt,
                                           std::nullopt, "private", std::nullopt, std::nullopt);
      // A failed insert adds 0, which keeps the list at 200 entries.
      ids.push_back(id.ok() ? *id : 0);
    }
    state.ResumeTiming();
    auto r = pipeline::run_batch(store::db_conn(), ids, {"whisper", "ggml-small.bin", "", "gemma.gguf"}, deps);
    // A batch that finished fewer calls would look faster than it is, so it is reported as an
    // error.
    if (!r.ok() || *r != static_cast<std::uint64_t>(kCalls)) state.SkipWithError("batch did not finish every call");
  }
  // The sink refers to event_bytes on this stack frame, so it has to be removed before the
  // function returns.
  set_event_sink(nullptr);
  // The inverted rate is seconds per call: five batches taking 10 seconds in all give 10 / (5 *
  // 200) = 0.01.
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(kCalls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // This is the average for a batch of 200 calls, not for one call.
  state.counters["event_bytes"] = static_cast<double>(event_bytes) / static_cast<double>(state.iterations());
}
// Real time includes waiting and work on other threads, which the CPU time of this thread would
// miss.
BENCHMARK(BM_BatchOverheadPerCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qedrin::store::db_conn().set_schema(qedrin::app::archive_schema());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qedrin::store::db_conn().close();
  // With an error code, a failed removal does not throw. If a filter skipped the benchmark,
  // bench_root() creates the folder here just before it is deleted.
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
