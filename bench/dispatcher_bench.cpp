// The dispatcher's own cost per call: name lookup, argument decoding, the
// body's value becoming a reply. The bodies do nothing.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/dispatcher.h"

namespace {

using qedrin::app::CommandReply;
using qedrin::app::CommandRequest;

// Parses the JSON once, outside the timed loops, so the results leave parsing out. Text that is
// not valid JSON throws.
CommandRequest make_request(const char* name, const char* json) {
  CommandRequest req;
  req.name = name;
  req.args = nlohmann::ordered_json::parse(json);
  return req;
}

// Built on the first call and then shared by the benchmarks, so registration is not repeated for
// each of them.
const qedrin::app::CommandTable& bench_table() {
  static const qedrin::app::CommandTable table = [] {
    using namespace qedrin::app;
    CommandTable t;
    t.sync("get_call", args(arg_i64("id")), [](std::int64_t id) { return id; });
    // The generic lambda takes the six decoded values whatever their types, so the time is spent
    // on decoding and not in the body.
    t.sync("search_calls_advanced",
           args(arg_opt_text("phone"), arg_opt_text("name"), arg_opt_text("content"), arg_opt_text("dateFrom"),
                arg_opt_text("dateTo"), arg_opt_text("category")),
           [](auto&&...) { return nullptr; });
    t.async("test_echo_async", args(arg_i64("id")), [](std::int64_t id) { return id; });
    return t;
  }();
  return table;
}

void run_sync(benchmark::State& state, const char* name, const char* json) {
  const auto& table = bench_table();
  const auto req = make_request(name, json);
  std::size_t answered = 0;
  for (auto _ : state) {
    // The callback counts in a plain local by reference. This helper therefore suits only commands
    // that answer on the calling thread before dispatch returns; an asynchronous one needs the
    // lock used in BM_AsyncRoundTrip.
    bool handled = table.dispatch(req, [&](CommandReply r) {
      ++answered;
      benchmark::DoNotOptimize(r);
    });
    benchmark::DoNotOptimize(handled);
  }
  // A total over all iterations, to be held against the iteration count: it shows whether a call,
  // the unknown name included, was answered.
  state.counters["answered"] = static_cast<double>(answered);
}

void BM_OneInteger(benchmark::State& state) { run_sync(state, "get_call", R"({"id": 42})"); }
// Covers the forms an optional text can take: given, null, empty, and left out, as dateFrom and
// category are.
void BM_SixOptionalTexts(benchmark::State& state) {
  run_sync(state, "search_calls_advanced", R"({"phone": "010", "name": null, "content": "환불", "dateTo": ""})");
}
// One letter longer than the registered get_call, so the lookup misses on a close name.
void BM_UnknownName(benchmark::State& state) { run_sync(state, "get_calls", R"({"id": 42})"); }

// is_batch_running through the process-wide table.
void BM_GlobalTable(benchmark::State& state) {
  const auto req = make_request("is_batch_running", "{}");
  for (auto _ : state) {
    bool handled = qedrin::app::dispatch_command(req, [](CommandReply r) { benchmark::DoNotOptimize(r); });
    benchmark::DoNotOptimize(handled);
  }
}

// One asynchronous command from dispatch to its answer on a worker.
void BM_AsyncRoundTrip(benchmark::State& state) {
  const auto& table = bench_table();
  const auto req = make_request("test_echo_async", R"({"id": 1})");
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  for (auto _ : state) {
    // Can be cleared without the lock, because the previous round waited for its answer and no
    // other request is pending.
    done = false;
    table.dispatch(req, [&](CommandReply) {
      // The flag changes under the lock that the waiter holds while testing it, so the wake-up
      // cannot fall between the test and the sleep.
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    // The predicate covers an answer that arrives before the wait begins, and also wake-ups
    // without an answer.
    cv.wait(lock, [&] { return done; });
  }
}

}  // namespace

BENCHMARK(BM_OneInteger);
BENCHMARK(BM_SixOptionalTexts);
BENCHMARK(BM_UnknownName);
BENCHMARK(BM_GlobalTable);
BENCHMARK(BM_AsyncRoundTrip);
BENCHMARK_MAIN();
