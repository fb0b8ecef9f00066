#pragma once
// The batch runner: walks a list of calls one at a time, runs each unfinished
// one through the per-call job, stores the result and reports every step as a
// `batch-progress` event. One run at a time in the process (BATCH_RUNNING);
// `cancel_batch` stops it between calls.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/run_flags.h"
#include "pipeline/job.h"
#include "store/store.h"

namespace qedrin::pipeline {

extern RunFlag BATCH_RUNNING;
extern RunFlag BATCH_CANCEL;
inline constexpr std::string_view kBatchAlreadyRunning =
    "이미 다른 일괄 처리가 진행 중입니다 — 완료 후 다시 시도하세요.";
// Claims BATCH_RUNNING and clears BATCH_CANCEL. The batch claims it itself
// (the scheduler's runs and the page's share it).
Result<RunClaim> claim_batch_run();
bool is_batch_running();
// The flag first, so the call whose engine is killed comes back to a batch
// that already stops; then the running engine.
void cancel_batch();

// The four names every job of a run gets, unchecked.
struct BatchNames {
  std::string asr_engine;
  std::string asr_model;
  std::string asr_mmproj;
  std::string gemma_model;
};

// What a run calls beyond the store; the defaults are the real ones.
struct BatchDeps {
  std::function<Result<CallProcessResult>(const PipelineJob&)> run_job;
  std::function<void(std::int64_t id)> auto_convert_opus;
  // Missing phone numbers of recent calls from the phone's call log.
  std::function<void()> backfill_phones;
  std::function<void()> stop_resident_servers;
};
BatchDeps default_batch_deps();

// Answers the number of calls whose result was stored, or the busy text.
Result<std::uint64_t> run_batch(store::Store& db, const std::vector<std::int64_t>& ids, const BatchNames& names,
                                const BatchDeps& deps = default_batch_deps());
// Every unfinished call, oldest first; the store's error before anything is claimed.
Result<std::uint64_t> run_unfinished_batch(store::Store& db, const BatchNames& names,
                                           const BatchDeps& deps = default_batch_deps());

}  // namespace qedrin::pipeline
