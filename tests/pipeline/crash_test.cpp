// A batch killed with SIGKILL in the middle of a call. The batch runs in a
// child process (this test binary again, in the driver role); the parent
// kills it once the second call's speech engine is running (and hanging),
// then looks at what a new start finds.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/run_flags.h"
#include "pipeline/batch.h"
#include "pipeline_fixture.h"
#include "platform/process.h"
#include "store/calls.h"
#include "store/settings.h"
#include "store/worklists.h"
#include "support/all_schema_parts.h"
#include "support/standins.h"
#include "support/store_runtime.h"

namespace qedrin::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDriverEnv = "QEDRIN_PIPELINE_CRASH_DRIVER";

// The driver role: the real batch over every unfinished call.
TEST(CrashDriver, RunBatch) {
  const char* role = std::getenv(kDriverEnv);
  if (!role || std::string(role) != "1") GTEST_SKIP() << "runs only as the crash test's child";
  auto r = run_unfinished_batch(store::db_conn(), BatchNames{"whisper", "ggml-small.bin", "", "gemma.gguf"});
  std::exit(r.ok() ? 0 : 1);
}

bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class CrashTest : public qedrin::testing::StoreRuntimeTest {
 protected:
  CrashTest() : StoreRuntimeTest(qedrin::testing::all_schema_parts()) {}
};

TEST_F(CrashTest, KilledBatchLeavesDoneCallsAndTheInterruptedOneUnfinished) {
  qedrin::testing::place_all_engines(runtime_.path());
  runtime_.write_file("models/ggml-small.bin", "w");
  runtime_.write_file("models/gemma.gguf", "g");
  auto& db = store::db_conn();
  // Command-line engines only, so the interrupted engine is a child of the batch.
  ASSERT_TRUE(store::set_setting(db, "resident_servers", "0").ok());
  ASSERT_TRUE(store::set_setting(db, "deep_analysis", "0").ok());
  const fs::path cli = runtime_.path() / "bin/whisper/whisper-cli";
  qedrin::testing::set_standin_control(cli, {{"delay_ms", 1500}});

  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    const fs::path rec = runtime_.path() / ("rec" + std::to_string(i) + ".wav");
    ASSERT_TRUE(testing::make_recording(rec.string(), 1));
    auto id =
        store::insert_scanned_call(db, rec.string(), rec.filename().string(), std::nullopt, std::nullopt, "private",
                                   std::nullopt, "2024-05-0" + std::to_string(i + 1) + "T10:00:00+09:00");
    ASSERT_TRUE(id.ok());
    ids.push_back(*id);
  }
  db.close();

  platform::SpawnSpec spec;
  spec.program = fs::read_symlink("/proc/self/exe").string();
  spec.args = {"--gtest_filter=CrashDriver.RunBatch"};
  spec.env = {{kDriverEnv, "1"}};
  spec.out = platform::ChildOutput::null;
  spec.err = platform::ChildOutput::null;
  auto driver = platform::spawn(spec);
  ASSERT_TRUE(driver.ok()) << driver.error();

  // Once the first speech run has read its control, every later one hangs,
  // so the second call is surely mid-engine when the kill comes.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       qedrin::testing::standin_starts(cli).empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  qedrin::testing::set_standin_control(cli, {{"hang", true}});

  // Wait until the first call is stored and the second one's engine runs.
  bool ready = false;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    auto first = store::get_call(db, ids[0]);
    if (first.ok() && first->has_value() && (*first)->status != "pending") {
      ASSERT_EQ((*first)->status, "done") << (*first)->error.value_or("");
      if (qedrin::testing::standin_starts(cli).size() >= 2) {
        ready = true;
        break;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  db.close();
  ASSERT_TRUE(ready);
  ::kill(driver->pid(), SIGKILL);
  auto status = driver->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGKILL);

  // No engine the driver started outlives it.
  std::vector<long> pids;
  for (const auto& entry : qedrin::testing::read_standin_log(cli))
    if (entry.value("event", "") == "start") pids.push_back(entry["pid"].get<long>());
  ASSERT_EQ(pids.size(), 2u);
  bool any_alive = true;
  for (auto until = std::chrono::steady_clock::now() + 5s; any_alive && std::chrono::steady_clock::now() < until;) {
    any_alive = false;
    for (long pid : pids) any_alive = any_alive || alive(pid);
    if (any_alive) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(any_alive);

  // The next start: what was done stays, the rest waits for the next batch.
  EXPECT_FALSE(flag_set(BATCH_RUNNING));
  auto first = store::get_call(db, ids[0]);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->status, "done");
  EXPECT_FALSE((*first)->transcript.value_or("").empty());
  EXPECT_FALSE((*first)->summary.value_or("").empty());
  auto second = store::get_call(db, ids[1]);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->status, "pending");
  auto unfinished = store::list_unfinished_call_ids(db);
  ASSERT_TRUE(unfinished.ok());
  EXPECT_EQ(*unfinished, (std::vector<std::int64_t>{ids[1], ids[2]}));
}

}  // namespace
}  // namespace qedrin::pipeline
