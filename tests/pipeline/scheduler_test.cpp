/*
 * Checks how the scheduler reads its interval, what one tick does under given settings, and how
 * the loop goes on after changes and faults. FakeWorld supplies the settings and turns each action
 * into a line of text, so comparing the list checks order as well as content. A tick tidies the
 * index first and goes on to scan and batch only when the settings allow it. The loop does not end
 * by itself, so its tests get out by throwing from the sleep.
 */
#include "pipeline/scheduler.h"

#include <map>

#include <gtest/gtest.h>

namespace qedrin::pipeline {
namespace {

using std::chrono::minutes;

// Settings from a map; every action is written down in order.
struct FakeWorld {
  std::map<std::string, std::string> settings;
  std::vector<std::string> actions;

  // The functions point back at this object, so it must outlive them, and a setting changed after
  // deps() is seen at the next read.
  SchedulerDeps deps() {
    SchedulerDeps d;
    d.setting = [this](std::string_view key) -> std::optional<std::string> {
      auto it = settings.find(std::string(key));
      // A missing key and an empty value stay apart: without asr_engine the batch gets whisper,
      // with an empty one it gets an empty name.
      if (it == settings.end()) return std::nullopt;
      return it->second;
    };
    d.optimize_index = [this] {
      actions.push_back("index");
      return ok_status();
    };
    d.scan = [this](const std::string& folder, bool recursive) {
      actions.push_back("scan " + folder + (recursive ? " recursive" : ""));
      return ok_status();
    };
    d.run_unfinished_batch = [this](const BatchNames& n) {
      // An empty name shows as nothing between two bars, as in
      // "whisper|ggml-small.bin||gemma.gguf".
      actions.push_back("batch " + n.asr_engine + "|" + n.asr_model + "|" + n.asr_mmproj + "|" + n.gemma_model);
      return ok_status();
    };
    d.sleep = [this](minutes m) { actions.push_back("sleep " + std::to_string(m.count())); };
    d.log = [this](const std::string& line) { actions.push_back("log " + line); };
    return d;
  }
};

TEST(Scheduler, IntervalReading) {
  struct Case {
    std::optional<std::string> value;
    long mins;
  };
  // The whole value must be a number, with a leading plus allowed; blanks, a minus sign, overflow
  // or no value give 60. "0" is raised to 1, since a sleep of no length would leave the loop
  // running without pause.
  for (const auto& c :
       {Case{"0", 1}, Case{"+5", 5}, Case{"5", 5}, Case{"abc", 60}, Case{"", 60}, Case{" 5", 60}, Case{"5 ", 60},
        Case{"-5", 60}, Case{std::nullopt, 60}, Case{"99999999999999999999", 60}, Case{"1440", 1440}}) {
    EXPECT_EQ(schedule_interval(c.value), minutes(c.mins)) << c.value.value_or("(none)");
  }
}

TEST(Scheduler, TickDecisionsBySettings) {
  // The least that lets a tick scan and run a batch. Rows change this base, and asr_engine is left
  // out so that the whisper default shows.
  const std::map<std::string, std::string> ready = {{"schedule_enabled", "true"},
                                                    {"recordings_folder", "/rec"},
                                                    {"asr_model_file", "ggml-small.bin"},
                                                    {"schedule_gemma_model", "gemma.gguf"}};
  struct Case {
    std::string name;
    std::map<std::string, std::string> change;  // "<drop>" removes the key
    std::vector<std::string> actions;
  };
  // Tidying the index does not depend on the schedule being enabled or complete.
  const std::vector<std::string> index_only = {"index"};
  const std::vector<Case> cases = {
      {"ready", {}, {"index", "scan /rec", "batch whisper|ggml-small.bin||gemma.gguf"}},
      {"recursive and every name",
       {{"schedule_recursive", "true"}, {"asr_engine", "qwen"}, {"asr_mmproj_file", "mmproj.gguf"}},
       {"index", "scan /rec recursive", "batch qwen|ggml-small.bin|mmproj.gguf|gemma.gguf"}},
      {"recursive not exactly true",
       {{"schedule_recursive", "True"}},
       {"index", "scan /rec", "batch whisper|ggml-small.bin||gemma.gguf"}},
      {"empty engine stays empty", {{"asr_engine", ""}}, {"index", "scan /rec", "batch |ggml-small.bin||gemma.gguf"}},
      {"disabled", {{"schedule_enabled", "false"}}, index_only},
      {"enabled True", {{"schedule_enabled", "True"}}, index_only},
      {"enabled 1", {{"schedule_enabled", "1"}}, index_only},
      {"enabled with blank", {{"schedule_enabled", "true "}}, index_only},
      {"enabled missing", {{"schedule_enabled", "<drop>"}}, index_only},
      {"no folder", {{"recordings_folder", "<drop>"}}, index_only},
      {"empty folder", {{"recordings_folder", ""}}, index_only},
      {"no speech model", {{"asr_model_file", "<drop>"}}, index_only},
      {"empty speech model", {{"asr_model_file", ""}}, index_only},
      {"empty language model", {{"schedule_gemma_model", ""}}, index_only},
      {"schedule_whisper_model is not read",
       {{"asr_model_file", ""}, {"schedule_whisper_model", "ggml-small.bin"}},
       index_only},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    w.settings = ready;
    for (const auto& [k, v] : c.change) {
      if (v == "<drop>")
        w.settings.erase(k);
      else
        w.settings[k] = v;
    }
    scheduler_tick(w.deps());
    EXPECT_EQ(w.actions, c.actions) << c.name;
  }
}

TEST(Scheduler, SleepsFirstAndReadsTheIntervalAfterEachTick) {
  FakeWorld w;
  w.settings = {{"schedule_interval_min", "60"}};
  auto deps = w.deps();
  int sleeps = 0;
  struct Stop {};
  deps.sleep = [&](minutes m) {
    w.actions.push_back("sleep " + std::to_string(m.count()));
    // The sleep is written down before the throw, so the third one still appears in the list.
    if (++sleeps == 3) throw Stop{};
  };
  // A change during the tick shows at the next sleep, never shortens the current one.
  deps.optimize_index = [&] {
    w.actions.push_back("index");
    w.settings["schedule_interval_min"] = "1";
    return ok_status();
  };
  EXPECT_THROW(scheduler_loop(deps), Stop);
  // The first sleep uses the 60 set at the start; the tick then stores 1, which the next two
  // sleeps use. Nothing is scanned because schedule_enabled is not set.
  EXPECT_EQ(w.actions, (std::vector<std::string>{"sleep 60", "index", "sleep 1", "index", "sleep 1"}));
}

TEST(Scheduler, AFaultingTickDoesNotEndTheLoop) {
  FakeWorld w;
  auto deps = w.deps();
  int sleeps = 0;
  struct Stop {};
  deps.sleep = [&](minutes) {
    if (++sleeps == 3) throw Stop{};
  };
  int ticks = 0;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a function returning Status.
  deps.optimize_index = [&]() -> Status {
    ++ticks;
    throw std::runtime_error("database gone");
  };
  EXPECT_THROW(scheduler_loop(deps), Stop);
  // The third sleep throws before a third tick can start, so two ticks mean the loop outlived the
  // first fault.
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(w.actions,
            (std::vector<std::string>{"log 예약 작업 중 오류: database gone", "log 예약 작업 중 오류: database gone"}));
}

TEST(Scheduler, EveryFailedStepIsLoggedAndTheNextStepStillRuns) {
  FakeWorld w;
  w.settings = {{"schedule_enabled", "true"},
                {"recordings_folder", "/rec"},
                {"asr_model_file", "m.bin"},
                {"schedule_gemma_model", "g.gguf"}};
  auto deps = w.deps();
  deps.optimize_index = [&] {
    w.actions.push_back("index");
    return Status(err("database is locked"));
  };
  deps.scan = [&](const std::string&, bool) {
    w.actions.push_back("scan");
    return Status(err("폴더가 없습니다"));
  };
  deps.run_unfinished_batch = [&](const BatchNames&) {
    w.actions.push_back("batch");
    return Status(err("이미 일괄 처리가 진행 중입니다"));
  };
  scheduler_tick(deps);
  // Each failure is logged right after its own step with its own prefix, and the batch runs even
  // though the scan failed.
  EXPECT_EQ(w.actions, (std::vector<std::string>{"index", "log 예약 작업: 색인 정리 실패: database is locked", "scan",
                                                 "log 예약 작업: 녹음 폴더 스캔 실패: 폴더가 없습니다", "batch",
                                                 "log 예약 작업: 일괄 처리 실패: 이미 일괄 처리가 진행 중입니다"}));
}

}  // namespace
}  // namespace qedrin::pipeline
