/*
 * Sleeps for a configured time and then runs one round of upkeep, over and over on a detached
 * thread. A round goes in order through the index step, the folder scan and the batch, the last
 * two only when the settings allow them. The steps hand nothing to one another: a failed one ends
 * as a log line, and the next still runs. Settings, clock, store work and log are all reached
 * through SchedulerDeps, so a round can be run with replacements for them.
 */
#include "pipeline/scheduler.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "engines/engine_text.h"
#include "intake/scan.h"
#include "store/cleanup.h"
#include "store/settings.h"
#include "store/store.h"

namespace qedrin::pipeline {

std::chrono::minutes schedule_interval(const std::optional<std::string>& value) {
  if (!value) return std::chrono::minutes(60);
  // Capped so that the sleep's own arithmetic cannot overflow.
  auto n = engines::parse_unsigned_decimal(*value, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::chrono::minutes(60);
  // Without the floor of 1 a stored "0" would give a sleep of no length, and ticks would follow
  // one another without a pause.
  return std::chrono::minutes(*n == 0 ? 1 : static_cast<std::int64_t>(*n));
}

namespace {

void log_line(const SchedulerDeps& deps, const std::string& line) {
  // default_scheduler_deps leaves `log` unset, so the real scheduler takes the other branch.
  if (deps.log) {
    deps.log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void log_failure(const SchedulerDeps& deps, std::string_view step, const Status& done) {
  if (!done.ok()) log_line(deps, fmt::format("예약 작업: {} 실패: {}", step, done.error()));
}

template <typename T>
Status as_status(const Result<T>& r) {
  if (!r.ok()) return err(r.error());
  return ok_status();
}

}  // namespace

void scheduler_tick(const SchedulerDeps& deps) {
  // Stands before the setting checks, so the index is tidied even while scheduling is off.
  log_failure(deps, "색인 정리", deps.optimize_index());
  // A missing key is an empty optional and never equals "true", so it counts as off, as does "1"
  // or "TRUE".
  if (deps.setting("schedule_enabled") != std::optional<std::string>("true")) return;
  const auto folder = deps.setting("recordings_folder");
  if (!folder || folder->empty()) return;
  const bool recursive = deps.setting("schedule_recursive") == std::optional<std::string>("true");
  BatchNames names;
  names.asr_engine = deps.setting("asr_engine").value_or("whisper");
  names.asr_model = deps.setting("asr_model_file").value_or("");
  names.asr_mmproj = deps.setting("asr_mmproj_file").value_or("");
  names.gemma_model = deps.setting("schedule_gemma_model").value_or("");
  // Checked before the scan: without both models nothing is filed either. An empty mmproj name
  // does not stop the tick.
  if (names.asr_model.empty() || names.gemma_model.empty()) return;
  // A failed scan does not stop the batch: calls filed earlier still wait.
  log_failure(deps, "녹음 폴더 스캔", deps.scan(*folder, recursive));
  log_failure(deps, "일괄 처리", deps.run_unfinished_batch(names));
}

void scheduler_loop(const SchedulerDeps& deps) {
  for (;;) {
    // Read once before each sleep: an interval changed from 60 to 5 during a sleep takes effect
    // only after that hour is over.
    deps.sleep(schedule_interval(deps.setting("schedule_interval_min")));
    // A fault in one tick ends that tick only.
    try {
      scheduler_tick(deps);
    } catch (const std::exception& e) {
      log_line(deps, fmt::format("예약 작업 중 오류: {}", e.what()));
    } catch (...) {
      log_line(deps, "예약 작업 중 알 수 없는 오류");
    }
  }
}

SchedulerDeps default_scheduler_deps() {
  SchedulerDeps d;
  d.setting = [](std::string_view key) { return store::setting_or_none(store::db_conn(), key); };
  d.optimize_index = [] { return store::optimize_index(store::db_conn()); };
  d.scan = [](const std::string& folder, bool recursive) {
    return as_status(intake::scan_recordings(store::db_conn(), folder, recursive));
  };
  // The scheduler's own thread blocks on the run; a refusal is only logged.
  d.run_unfinished_batch = [](const BatchNames& names) {
    return as_status(pipeline::run_unfinished_batch(store::db_conn(), names));
  };
  d.sleep = [](std::chrono::minutes m) { std::this_thread::sleep_for(m); };
  return d;
}

void start_scheduler_thread() {
  // The deps are a temporary of this call, so the reference the loop holds stays valid for as long
  // as the loop runs.
  std::thread([] { scheduler_loop(default_scheduler_deps()); }).detach();
}

}  // namespace qedrin::pipeline
