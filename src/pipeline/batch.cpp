/*
 * Takes a list of call ids through the per-call job, one after another, and stores each result,
 * with progress events around the work. Two process-wide flags steer it: one admits a single run
 * at a time, the other is polled between calls and again before the audio conversion that follows
 * a stored call. A failing call is marked and the loop moves on, so one bad recording does not end
 * the run. After the loop the run gives up its claim and stops the resident servers.
 */
#include "pipeline/batch.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/run_flags.h"
#include "engines/engine_run.h"
#include "engines/resident.h"
#include "intake/opus.h"
#include "phonelink/phone_events.h"
#include "store/analyses.h"
#include "store/calls.h"
#include "store/worklists.h"

namespace qedrin::pipeline {

RunFlag BATCH_RUNNING{0};
RunFlag BATCH_CANCEL{0};

Result<RunClaim> claim_batch_run() { return claim_run(BATCH_RUNNING, &BATCH_CANCEL, kBatchAlreadyRunning); }

bool is_batch_running() { return flag_set(BATCH_RUNNING); }

void cancel_batch() {
  set_flag(BATCH_CANCEL);
  engines::cancel_call();
}

namespace {

void emit_batch_progress(std::size_t index, std::size_t total, std::string_view file_name, std::string_view stage,
                         std::string_view message) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["index"] = index;
  p["total"] = total;
  p["file_name"] = file_name;
  p["stage"] = stage;
  p["message"] = message;
  emit_event("batch-progress", p);
}

// The result's writes; only the main one decides whether the call is done.
// Facts, score and tone that fail to store are left for the backlog.
Status store_result(store::Store& db, std::int64_t id, const CallProcessResult& r, const BatchDeps& deps) {
  // The main save goes first and its failure returns at once, so no analyses are written for a
  // call whose transcript was not kept.
  auto saved =
      store::save_call_result(db, id, r.transcript, r.summary, r.summary_line, r.speakers, r.category, r.duration_sec);
  if (!saved.ok()) return saved;
  // Each part on its own: one that cannot be stored leaves the others stored.
  (void)store::save_analyses_of(db, id, r.transcript, r.facts, std::nullopt, std::nullopt);
  (void)store::save_analyses_of(db, id, r.transcript, std::nullopt, r.score, std::nullopt);
  (void)store::save_analyses_of(db, id, r.transcript, std::nullopt, std::nullopt, r.tone);
  deps.backfill_phones();
  return ok_status();
}

}  // namespace

BatchDeps default_batch_deps() {
  BatchDeps d;
  d.run_job = [](const PipelineJob& job) { return run_pipeline_job(job); };
  d.auto_convert_opus = [](std::int64_t id) { intake::auto_convert_opus(store::db_conn(), id); };
  d.backfill_phones = [] { (void)phonelink::backfill_phones_from_events(store::db_conn(), 3); };
  d.stop_resident_servers = [] { engines::stop_resident_servers(); };
  return d;
}

Result<std::uint64_t> run_batch(store::Store& db, const std::vector<std::int64_t>& ids, const BatchNames& names,
                                const BatchDeps& deps) {
  auto claim = claim_batch_run();
  if (!claim.ok()) return std::move(claim).take_error();

  const std::size_t total = ids.size();
  std::uint64_t done = 0;
  for (std::size_t p = 0; p < total; ++p) {
    // This check runs between calls: a job that fails because cancel_batch cut it short first goes
    // through the error branch below. The index here is the number of ids already passed, so a
    // stop before the third of five reports 2, not 3.
    if (flag_set(BATCH_CANCEL)) {
      emit_batch_progress(p, total, "", "cancelled", "사용자가 중단했습니다");
      break;
    }
    const std::int64_t id = ids[p];
    auto call = store::get_call(db, id);
    // A missing call and one that cannot be read are passed over without an event or a count, so
    // reported indexes may jump, for example from 1 to 3.
    if (!call.ok() || !call->has_value()) continue;
    // The status is read afresh at the call's turn, so one finished since the list was drawn up is
    // not processed twice.
    if ((*call)->status == "done") continue;
    const std::string file_name = (*call)->file_name;

    emit_batch_progress(p + 1, total, file_name, "processing", "처리 중…");
    PipelineJob job{(*call)->file_path, names.asr_engine, names.asr_model, names.asr_mmproj, names.gemma_model};
    auto result = deps.run_job(job);
    // A result that cannot be stored is an error like a failed job: the call
    // must not look finished when nothing of it was kept.
    std::optional<std::string> failure;
    if (result.ok()) {
      auto stored = store_result(db, id, *result, deps);
      if (!stored.ok()) failure = stored.error();
    } else {
      failure = result.error();
    }
    if (!failure) {
      ++done;
      emit_batch_progress(p + 1, total, file_name, "done", "완료");
      // Conversion waits until the result is stored, and is left out after a cancel; the call
      // still counts as done.
      if (!flag_set(BATCH_CANCEL)) deps.auto_convert_opus(id);
    } else {
      (void)store::mark_call_error(db, id, *failure);
      emit_batch_progress(p + 1, total, file_name, "error", *failure);
    }
  }

  claim->release();
  deps.stop_resident_servers();
  return done;
}

Result<std::uint64_t> run_unfinished_batch(store::Store& db, const BatchNames& names, const BatchDeps& deps) {
  auto ids = store::list_unfinished_call_ids(db);
  if (!ids.ok()) return std::move(ids).take_error();
  return run_batch(db, *ids, names, deps);
}

}  // namespace qedrin::pipeline
