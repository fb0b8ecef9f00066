#pragma once
// The scheduler: one background thread for the life of the process. Every
// interval it tidies the full-text index and, when scheduling is on and the
// models are chosen, files the recordings folder and runs the batch over the
// unfinished calls. Settings are read afresh at every tick. Nobody waits for
// its answers, so what fails is written to the log and the next step runs.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/batch.h"

namespace qedrin::pipeline {

struct SchedulerDeps {
  // No value for a missing key and for a failed read.
  std::function<std::optional<std::string>(std::string_view key)> setting;
  std::function<Status()> optimize_index;
  std::function<Status(const std::string& folder, bool recursive)> scan;
  // Runs the batch over every unfinished call to its end.
  std::function<Status(const BatchNames& names)> run_unfinished_batch;
  std::function<void(std::chrono::minutes)> sleep;
  // One line per failure the scheduler goes past; nullptr: standard error.
  std::function<void(const std::string& line)> log;
};
SchedulerDeps default_scheduler_deps();

// `schedule_interval_min`: an unsigned decimal ("+" allowed); 0 counts as 1,
// anything else (no value included) as 60.
std::chrono::minutes schedule_interval(const std::optional<std::string>& value);

// One tick after the sleep: the index step, then the scan and the batch when
// the settings allow.
void scheduler_tick(const SchedulerDeps& deps);

// Sleep, tick, forever; a tick that throws ends only that tick (and is
// logged). Returns only when the sleep throws.
void scheduler_loop(const SchedulerDeps& deps);

// Starts the loop with the real dependencies on a detached thread.
void start_scheduler_thread();

}  // namespace qedrin::pipeline
