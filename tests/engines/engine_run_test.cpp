#include "engines/engine_run.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/events.h"
#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ordered JSON type keeps keys as they were inserted, so tests can check the order in which an
// event was written.
struct Captured {
  std::string event;
  nlohmann::ordered_json payload;
};

// Collects every event for the life of the object.
class EventLog {
 public:
  // The sink holds a pointer to this object and can be called from the thread of a run started
  // with std::async, so each access to the list takes the lock.
  EventLog() {
    set_event_sink([this](std::string_view e, const nlohmann::ordered_json& p) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(e), p});
    });
  }
  // The sink is removed before the members are destroyed, so a later event cannot reach a dead
  // object.
  ~EventLog() { set_event_sink(nullptr); }
  std::vector<std::string> lines(std::string_view label) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& c : events_)
      if (c.event == "pipeline-log" && c.payload["label"] == label) out.push_back(c.payload["line"]);
    return out;
  }
  // Returns a copy, so callers can loop over it without holding the lock.
  std::vector<Captured> all() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<Captured> events_;
};

// Gives the state letter of a process, or 0 when it has no entry in /proc any more. A dead process
// that nobody has reaped still has one, with Z.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // The program name stands in parentheses and may itself contain blanks or a ")", so the last one
  // is searched for. In "42 (a) b) S 1" the state S is two characters after it.
  return stat[stat.rfind(')') + 2];
}

// The text is used as printf's format, so a percent sign in it would be interpreted and not
// printed.
EngineCommand printf_cmd(std::string format) { return EngineCommand{"/usr/bin/printf", {std::move(format)}, {}}; }

TEST(EngineRun, ForwardsTheLatestTextOfEachLineAndKeepsEveryByte) {
  EventLog log;
  // Each piece tests one rule of forwarding. Banner and blank lines are dropped, but a line that
  // merely starts with "lib" is kept. Of the texts separated by carriage returns only the last
  // survives, so frame=1 to frame=3 give frame=3. Blanks at the end go, those at the start stay.
  // The invalid byte FF becomes the replacement character EF BF BD, and an unfinished last line is
  // still sent.
  const std::string out =
      "ffmpeg version 5.1 Copyright\n"
      "  built with gcc 12\n"
      "  configuration: --enable-gpl\n"
      "  libavutil      57. 28.100 / 57. 28.100\n"
      "\n"
      "   \n"
      "library without slash\n"
      "frame=1\rframe=2\rframe=3\n"
      "  indented stays indented  \r\n"
      "bad \xff byte\n"
      "last without line feed";
  auto run = run_engine_logged(printf_cmd(out), "ffmpeg");
  ASSERT_TRUE(run.ok()) << run.error();
  // The filtering affects events only: the collected output keeps the dropped lines, the carriage
  // returns and the invalid byte.
  EXPECT_EQ(run->stdout_bytes, out);
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(log.lines("ffmpeg"),
            (std::vector<std::string>{"library without slash", "frame=3", "  indented stays indented",
                                      "bad \xEF\xBF\xBD byte", "last without line feed"}));
  for (const auto& e : log.all()) {
    ASSERT_EQ(e.payload.size(), 2u);
    EXPECT_EQ(e.payload.begin().key(), "label");  // then "line"
  }
}

TEST(EngineRun, BothOutputsAreForwardedAndCollectedSeparately) {
  EventLog log;
  EngineCommand cmd{"/bin/sh", {"-c", "echo out1; echo err1 >&2; echo out2; exit 7"}, {}};
  auto run = run_engine_logged(cmd, "whisper");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->stdout_bytes, "out1\nout2\n");
  EXPECT_EQ(run->stderr_bytes, "err1\n");
  EXPECT_EQ(run->status.code, 7);  // not an error here: the caller judges it
  auto lines = log.lines("whisper");
  // The two outputs are separate pipes, so the order in which their lines arrive is not fixed.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"err1", "out1", "out2"}));
  EXPECT_EQ(current_engine_pid(), 0u);
}

TEST(EngineRun, StartFailureNamesTheLabel) {
  // Unlike a nonzero exit code, a program that cannot be started makes the result itself an error.
  auto run = run_engine_logged(EngineCommand{"/nonexistent/llama-cli", {}, {}}, "llama");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "llama 실행 실패: No such file or directory");
  EXPECT_EQ(current_engine_pid(), 0u);
}

TEST(EngineRun, ProgressEventHasStageThenMessage) {
  EventLog log;
  emit_pipeline_progress("convert", "오디오 변환 중…");
  auto all = log.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].event, "pipeline-progress");
  EXPECT_EQ(all[0].payload.dump(), R"({"stage":"convert","message":"오디오 변환 중…"})");
}

TEST(EngineRun, CancelWithNothingRunningDoesNothing) {
  ASSERT_EQ(current_engine_pid(), 0u);
  // A cancel with no engine running must not be remembered, or it would end the next run.
  cancel_call();
  auto run = run_engine_logged(EngineCommand{"/bin/true", {}, {}}, "ffmpeg");
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->status.success());
}

TEST(EngineRun, CancelEndsTheEngineAndTheGrandchildItStarted) {
  testing::TempRuntimeDir rt;
  fs::path python = testing::place_standin(rt.path(), "python", "python");
  testing::set_standin_control(
      python, {{"grandchild", true}, {"hang", true}, {"no_output", true}, {"stderr", "diarize: starting\n"}});
  EventLog log;
  EngineCommand cmd{python,
                    {"diarize.py", (rt.path() / "in.wav").string(), (rt.path() / "out.json").string()},
                    {{"HF_TOKEN", "tok"}}};
  // The call blocks until the engine ends, so it needs its own thread for this one to cancel it.
  auto fut = std::async(std::launch::async, [&] { return run_engine_logged(cmd, "diarize"); });

  // Wait until the stand-in has started its worker.
  long grandchild = 0, child = 0;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until && !grandchild;) {
    for (const auto& e : testing::read_standin_log(python)) {
      if (e.value("event", "") == "grandchild") grandchild = e["pid"];
      if (e.value("event", "") == "start") child = e["pid"];
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(grandchild, 0);
  // The published pid is that of the engine, not of its worker.
  EXPECT_EQ(current_engine_pid(), static_cast<std::uint32_t>(child));

  auto cancelled_at = std::chrono::steady_clock::now();
  cancel_call();
  ASSERT_EQ(fut.wait_for(1s), std::future_status::ready) << "the run did not end within a second";
  auto run = fut.get();
  // A cancelled run is still a result and not an error; the signal in its status tells the caller
  // what happened.
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status.signal, SIGKILL);
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(run->stderr_bytes, "diarize: starting\n");
  EXPECT_EQ(current_engine_pid(), 0u);
  // No entry in /proc means that the engine was not only killed but also reaped by this process.
  EXPECT_EQ(process_state(static_cast<pid_t>(child)), 0) << "the engine was left as a zombie";
  // The grandchild is gone or, orphaned, waits only for its adopter to reap it.
  while (process_state(static_cast<pid_t>(grandchild)) != 0 && process_state(static_cast<pid_t>(grandchild)) != 'Z' &&
         std::chrono::steady_clock::now() - cancelled_at < 1s)
    std::this_thread::sleep_for(5ms);
  char gs = process_state(static_cast<pid_t>(grandchild));
  EXPECT_TRUE(gs == 0 || gs == 'Z') << gs;
  // What the engine wrote before the cancel is neither lost nor held back.
  EXPECT_EQ(log.lines("diarize"), std::vector<std::string>{"diarize: starting"});
  auto starts = testing::read_standin_log(python);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0]["HF_TOKEN"], "tok");
}

// A worker the engine leaves running holds its output open: the run still
// ends with the engine's own status, and the worker with it.
TEST(EngineRun, AnEngineThatLeavesAWorkerRunningEndsWithIt) {
  testing::TempRuntimeDir rt;
  fs::path python = testing::place_standin(rt.path(), "python", "python");
  // There is no hang this time: the engine exits by itself while its worker still holds the pipe,
  // so waiting for the end of output would block.
  testing::set_standin_control(python, {{"grandchild", true}, {"stdout", "done\n"}});
  EngineCommand cmd{python, {"diarize.py", (rt.path() / "in.wav").string(), (rt.path() / "out.json").string()}, {}};
  auto fut = std::async(std::launch::async, [&] { return run_engine_logged(cmd, "diarize"); });
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready) << "the run waited for the engine's worker";
  auto run = fut.get();
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->stdout_bytes, "done\n");
  long grandchild = 0;
  for (const auto& e : testing::read_standin_log(python))
    if (e.value("event", "") == "grandchild") grandchild = e["pid"];
  ASSERT_NE(grandchild, 0);
  // A killed process takes a moment to vanish, so its state is polled for up to a second.
  auto until = std::chrono::steady_clock::now() + 1s;
  char gs = process_state(static_cast<pid_t>(grandchild));
  while (gs != 0 && gs != 'Z' && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    gs = process_state(static_cast<pid_t>(grandchild));
  }
  EXPECT_TRUE(gs == 0 || gs == 'Z') << gs;
}

}  // namespace
}  // namespace qedrin::engines
