#include "engines/resident.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine_servers.h"
#include "engines/engine_run.h"
#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qedrin::testing::set_standin_control;
using qedrin::testing::standin_starts;
using test::FakeSettings;
using test::process_alive;
using test::started_pids;

class ResidentTest : public qedrin::testing::RuntimeDirTest {
 protected:
  ResidentTest() {
    runtime_.write_file("models/gemma-a.gguf", "a");
    runtime_.write_file("models/gemma-b.gguf", "b");
    runtime_.write_file("models/ggml-small.bin", "w");
    // Above the whisper limit of 8, so one setting shows both outcomes: llama gets -t 12 and
    // whisper gets -t 8.
    settings_.values["cpu_threads"] = "12";
  }
  // This body runs before the base class is destroyed, so the servers are gone while the runtime
  // folder still exists.
  ~ResidentTest() override { stop_resident_servers(); }

  fs::path llama_ = qedrin::testing::place_standin(runtime_.path(), "llama", "llama-server");
  fs::path whisper_ = qedrin::testing::place_standin(runtime_.path(), "whisper", "whisper-server");
  FakeSettings settings_;
};

TEST_F(ResidentTest, ReusesOneServerPerModelAndReplacesOnChange) {
  auto first = ensure_llama_server("gemma-a.gguf", settings_.reader());
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = ensure_llama_server("gemma-a.gguf", settings_.reader());
  ASSERT_TRUE(again.ok());
  // An equal port alone could be chance, so the count of started processes is checked as well.
  EXPECT_EQ(*again, *first);
  ASSERT_EQ(started_pids(llama_).size(), 1u);
  auto starts = standin_starts(llama_);
  EXPECT_EQ(starts[0],
            (std::vector<std::string>{"-m", (runtime_.path() / "models/gemma-a.gguf").string(), "--host", "127.0.0.1",
                                      "--port", std::to_string(*first), "-c", "8192", "-ngl", "99", "-t", "12"}));
  // Taken before the next ensure call, because that call ends this process and the test must still
  // be able to ask about it.
  const long old_pid = started_pids(llama_)[0];

  auto other = ensure_llama_server("gemma-b.gguf", settings_.reader());
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_EQ(started_pids(llama_).size(), 2u);
  // One slot holds one server: asking for gemma-b ends the gemma-a process instead of running both
  // side by side.
  EXPECT_FALSE(process_alive(old_pid));
  EXPECT_TRUE(process_alive(started_pids(llama_)[1]));
  EXPECT_TRUE(slot_holds_model(llama_server_slot(), "gemma-b.gguf"));
  EXPECT_FALSE(slot_holds_model(llama_server_slot(), "gemma-a.gguf"));

  // A missing model: the running server is gone first, the slot stays empty.
  auto missing = ensure_llama_server("gone.gguf", settings_.reader());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "요약 모델이 없습니다(gone.gguf)");
  EXPECT_FALSE(process_alive(started_pids(llama_)[1]));
  EXPECT_FALSE(slot_holds_model(llama_server_slot(), "gemma-b.gguf"));
  EXPECT_FALSE(slot_holds_model(llama_server_slot(), "gone.gguf"));
}

TEST_F(ResidentTest, WhisperServerArgumentsCapThreads) {
  auto port = ensure_whisper_server("ggml-small.bin", settings_.reader());
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(standin_starts(whisper_)[0],
            (std::vector<std::string>{"-m", (runtime_.path() / "models/ggml-small.bin").string(), "--host", "127.0.0.1",
                                      "--port", std::to_string(*port), "-t", "8"}));
  // Readiness is asked at "/" and the first answer is enough, so exactly one request is recorded.
  EXPECT_EQ(test::requests_to(whisper_, "/").size(), 1u);
}

TEST_F(ResidentTest, FailuresLeaveNothingRunning) {
  // A changed copy of the kind shortens the wait to one second and leaves the other settings as
  // they are.
  ServerKind quick = llama_server_kind();
  quick.ready_deadline = 1s;
  set_standin_control(llama_, {{"never_ready", true}});
  auto not_ready = ensure_server(llama_server_slot(), quick, "gemma-a.gguf", settings_.reader());
  ASSERT_FALSE(not_ready.ok());
  EXPECT_EQ(not_ready.error(), "llama-server 준비 실패: 서버 준비 시간 초과");
  // The process did start, so the next check proves that it was ended and not merely that it never
  // ran.
  ASSERT_EQ(started_pids(llama_).size(), 1u);
  EXPECT_FALSE(process_alive(started_pids(llama_)[0]));
  {
    // The inner block gives the mutex back before later steps and the fixture's destructor call
    // stop_resident_servers.
    std::lock_guard lock(llama_server_slot().mu);
    EXPECT_FALSE(llama_server_slot().server);
  }

  fs::remove(whisper_);
  qedrin::testing::SearchPath path(runtime_.path() / "path");
  auto no_program = ensure_whisper_server("ggml-small.bin", settings_.reader());
  ASSERT_FALSE(no_program.ok());
  EXPECT_EQ(no_program.error(), "whisper-server 가 없습니다(whisper.cpp 재설치)");
  // Found on PATH, that one starts.
  auto on_path = path.standin("whisper-server");
  ASSERT_TRUE(ensure_whisper_server("ggml-small.bin", settings_.reader()).ok());
  EXPECT_EQ(started_pids(on_path).size(), 1u);
  // path is destroyed at the end of this body, before the fixture's destructor runs, so the server
  // started from it is ended here.
  stop_resident_servers();
}

TEST_F(ResidentTest, StopResidentServersStopsBoth) {
  stop_resident_servers();  // both empty: nothing happens
  ASSERT_TRUE(ensure_whisper_server("ggml-small.bin", settings_.reader()).ok());
  ASSERT_TRUE(ensure_llama_server("gemma-a.gguf", settings_.reader()).ok());
  // The process ids are kept as plain numbers so that they can still be checked once the slots are
  // empty.
  const long w = started_pids(whisper_)[0], l = started_pids(llama_)[0];
  ASSERT_TRUE(process_alive(w));
  ASSERT_TRUE(process_alive(l));
  stop_resident_servers();
  EXPECT_FALSE(process_alive(w));
  EXPECT_FALSE(process_alive(l));
  // These guards end with the test body, before the destructor calls stop_resident_servers again.
  std::lock_guard a(whisper_server_slot().mu);
  std::lock_guard b(llama_server_slot().mu);
  EXPECT_FALSE(whisper_server_slot().server);
  EXPECT_FALSE(llama_server_slot().server);
}

TEST_F(ResidentTest, ReadinessCountsAnyStatusBelow500) {
  // One running server serves both halves: the control set later changes its answer from then on,
  // without a restart.
  test::StandinServer server(llama_, "/health");
  EXPECT_TRUE(wait_server_ready(server.port(), "/elsewhere", 2s).ok());  // 404
  set_standin_control(llama_, {{"never_ready", true}});
  auto r = wait_server_ready(server.port(), "/health", 1s);  // 503
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "서버 준비 시간 초과");
}

// The everyday failure of a hand-placed engine: a library it cannot load.
TEST_F(ResidentTest, AServerThatDiesWhileStartingFailsAtOnceWithItsReason) {
  // Expected again in the error text, where it follows "loading model" after " | ", the way stderr
  // lines are joined.
  const std::string line = "error: libcuda.so.1: cannot open shared object file";
  struct Case {
    fs::path program;
    std::function<Result<std::uint16_t>()> ensure;
    std::string name;
  } cases[] = {
      {llama_, [&] { return ensure_llama_server("gemma-a.gguf", settings_.reader()); }, "llama-server"},
      {whisper_, [&] { return ensure_whisper_server("ggml-small.bin", settings_.reader()); }, "whisper-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_standin_control(c.program,
                        {{"stderr", "loading model\n" + line + "\n"}, {"exit_at_start", true}, {"exit_code", 127}});
    const auto t0 = std::chrono::steady_clock::now();
    auto r = c.ensure();
    // The proof that the exit itself is noticed: a wait that looked only at the port would go on
    // until the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.name + " 준비 실패: 서버가 시작 중 종료됨 (code 127): loading model | " + line);
    ASSERT_EQ(started_pids(c.program).size(), 1u);
    EXPECT_FALSE(process_alive(started_pids(c.program)[0]));
  }
  std::lock_guard a(whisper_server_slot().mu);
  std::lock_guard b(llama_server_slot().mu);
  EXPECT_FALSE(whisper_server_slot().server);
  EXPECT_FALSE(llama_server_slot().server);
}

// One that runs but never opens its port still gets the whole deadline.
TEST_F(ResidentTest, AServerThatNeverListensTimesOutAfterTheDeadline) {
  // The counterpart of the early exit: a live process with a closed port may just be slow, so the
  // wait must not end before the 1200 ms are over.
  ServerKind quick = whisper_server_kind();
  quick.ready_deadline = 1200ms;
  set_standin_control(whisper_, {{"no_listen", true}});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ensure_server(whisper_server_slot(), quick, "ggml-small.bin", settings_.reader());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "whisper-server 준비 실패: 서버 준비 시간 초과");
  EXPECT_FALSE(process_alive(started_pids(whisper_)[0]));
}

TEST_F(ResidentTest, CancelCallEndsTheReadinessWait) {
  ServerKind patient = llama_server_kind();
  // Far longer than the test may take, so an end within a second can only come from the cancel.
  patient.ready_deadline = 60s;
  set_standin_control(llama_, {{"never_ready", true}});
  std::optional<Result<std::uint16_t>> result;
  // The wait blocks its caller, so it runs on a second thread. result is written there and read
  // here only after join.
  std::thread waiter([&] { result = ensure_server(llama_server_slot(), patient, "gemma-a.gguf", settings_.reader()); });
  // Cancel once the server has been asked at least once.
  for (int i = 0; i < 200 && test::requests_to(llama_, "/health").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(test::requests_to(llama_, "/health").empty());
  const auto t0 = std::chrono::steady_clock::now();
  cancel_call();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  ASSERT_TRUE(result && !result->ok());
  // rfind with position 0 tests for a prefix. The exit code after it is left open, since it
  // depends on how the process was ended.
  EXPECT_EQ(result->error().rfind("llama-server 준비 실패: 서버가 시작 중 종료됨 (code ", 0), 0u) << result->error();
  EXPECT_FALSE(process_alive(started_pids(llama_)[0]));
  std::lock_guard lock(llama_server_slot().mu);
  EXPECT_FALSE(llama_server_slot().server);
}

// The stored text is compared exactly: a blank before or after the 0 already means on, and so does
// a missing value.
TEST(ResidentSwitches, OnlyZeroSwitchesOff) {
  struct Case {
    std::optional<std::string> stored;
    bool on;
  } cases[] = {{"0", false}, {"1", true}, {"0 ", true}, {" 0", true}, {"false", true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    FakeSettings s;
    if (c.stored) s.values["resident_servers"] = s.values["deep_analysis"] = *c.stored;
    EXPECT_EQ(resident_servers_enabled(s.reader()), c.on);
    EXPECT_EQ(deep_analysis_enabled(s.reader()), c.on);
  }
  FakeSettings broken;
  // A read that fails counts like a missing value, so the switch stays on.
  broken.fail = true;
  EXPECT_TRUE(resident_servers_enabled(broken.reader()));
}

// Each line is read as one whole number and the largest wins. Lines that are negative, fractional,
// too large or plain words are skipped, and 0 is the answer when none is left.
TEST(FreeVram, LargestCountedLine) {
  EXPECT_EQ(largest_free_vram("3000\n7950\n"), 7950u);
  EXPECT_EQ(largest_free_vram(" 3000 \r\n+4000\r\n\n"), 4000u);
  EXPECT_EQ(largest_free_vram("NVIDIA-SMI has failed\n"), 0u);
  EXPECT_EQ(largest_free_vram("99999999999999999999999\n12\n"), 12u);
  EXPECT_EQ(largest_free_vram("-5\n1.5\n"), 0u);

  qedrin::testing::TempRuntimeDir dir;
  const char* path = std::getenv("PATH");
  // The value is copied into a string at once, because the pointer from getenv may not survive a
  // change to the environment.
  qedrin::testing::ScopedEnv restore("PATH", path ? std::optional<std::string>(path) : std::nullopt);
  auto smi = qedrin::testing::place_nvidia_smi_on_path(dir.path());
  set_standin_control(smi, {{"free", "3000\n7950\n"}});
  EXPECT_EQ(query_free_vram_mb(), 7950u);
  // A number was printed, yet the exit code 9 makes the whole output count for nothing.
  set_standin_control(smi, {{"free", "8000\n"}, {"exit_code", 9}});
  EXPECT_EQ(query_free_vram_mb(), 0u);
  qedrin::testing::ScopedEnv no_path("PATH", dir.path().string() + "/none");
  EXPECT_EQ(query_free_vram_mb(), 0u);
}

}  // namespace
}  // namespace qedrin::engines
