// Throughput of the analysis steps that run over whole transcripts or
// segment lists, many calls at a time (the metrics overview of a period).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/extract.h"
#include "analysis/filler.h"
#include "analysis/metrics.h"
#include "analysis/score.h"
#include "analysis/speakers.h"

using namespace qedrin::analysis;

namespace {

std::string long_transcript(int lines) {
  std::string t;
  for (int i = 0; i < lines; ++i)
    t += "[" + std::to_string(i / 60 % 100) + ":" + std::to_string(i % 60) + "] 화자" + std::to_string(i % 2 + 1) +
         ": 음, 그러니까 RTX 5070 두 대 500,000원 저기 좀 확인해 주세요.\n";
  return t;
}

// Segments start every 1.5 s and last 2.0 s, so each overlaps the next by 0.5 s. Every third one,
// beginning with the first, goes to SPEAKER_01 and the rest to SPEAKER_00.
std::vector<DiarSeg> segments(int n) {
  std::vector<DiarSeg> s;
  for (int i = 0; i < n; ++i) s.push_back({i * 1.5, i * 1.5 + 2.0, i % 3 ? "SPEAKER_00" : "SPEAKER_01"});
  return s;
}

void BM_CountFillers(benchmark::State& state) {
  std::string t = long_transcript(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(count_fillers(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_CountFillers)->Arg(1000)->Arg(10000);

void BM_ComputeMetrics(benchmark::State& state) {
  auto s = segments(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(compute_call_metrics(s, 0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComputeMetrics)->Arg(1000)->Arg(100000);

void BM_ReadSpeakersJson(benchmark::State& state) {
  // The document is joined by hand before timing. Segment 0 runs from 0.25 to 1.5 and segment 1
  // from 1.25 to 2.5, so neighbours overlap by a quarter second.
  std::string doc = "{\"segments\":[";
  for (int i = 0; i < state.range(0); ++i)
    doc += std::string(i ? "," : "") + "{\"start\":" + std::to_string(i) + ".25,\"end\":" + std::to_string(i + 1) +
           ".5,\"speaker\":\"SPEAKER_0" + std::to_string(i % 2) + "\"}";
  doc += "]}";
  for (auto _ : state) benchmark::DoNotOptimize(read_speakers_json(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadSpeakersJson)->Arg(10000);

void BM_ScoreAndGround(benchmark::State& state) {
  std::string t = long_transcript(2000);
  // One quote occurs in the transcript apart from its letter case, the other does not occur at
  // all. The facts below are mixed the same way: RTX 5070 and 500,000 are in the text, GTX 1080
  // and 123456789 are not.
  const std::string answer =
      R"({"items":[{"code":"greeting","verdict":"했음","quote":"rtx 5070 두 대"},{"code":"closing","verdict":"했음","quote":"없는 말"}]})";
  CallFacts f;
  f.products = {"RTX 5070", "GTX 1080"};
  f.amounts = {{"a", 500000}, {"b", 123456789}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_score_answer(answer, t));
    benchmark::DoNotOptimize(ground_facts(f, t));
  }
}
BENCHMARK(BM_ScoreAndGround);

}  // namespace

BENCHMARK_MAIN();
