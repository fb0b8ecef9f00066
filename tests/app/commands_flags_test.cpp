/*
 * Sends flag commands through the dispatcher and checks them against the run claims and cancel
 * flags of the batch, the Opus conversion and the downloader. The flags belong to the whole
 * process, so what one test leaves set is what the next one starts with. A claim raises its
 * running flag for as long as the claim object lives, and a successful claim also clears the
 * cancel flag of its kind.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/reply_probe.h"
#include "core/run_flags.h"
#include "engines/engine_run.h"
#include "intake/opus_batch.h"
#include "pipeline/batch.h"
#include "runtime/downloader.h"

namespace qedrin::app {
namespace {

// Passes a key that none of these commands takes, so each call also shows that surplus arguments
// are ignored. The reply must have arrived, exactly once, by the time dispatch returns.
std::string call(const char* name) {
  testing::ReplyProbe probe;
  EXPECT_TRUE(dispatch_command(testing::request(name, R"({"unused": true})"), probe.fn()));
  EXPECT_EQ(probe.count(), 1u);
  return testing::show(probe.only());
}

TEST(FlagCommands, RunningFlagsFollowTheClaimOfARun) {
  EXPECT_EQ(call("is_batch_running"), "ok: false");
  {
    // The claim is held by this local; the closing brace destroys it, which is what turns the
    // running flag off again.
    auto batch = pipeline::claim_batch_run();
    ASSERT_TRUE(batch.ok());
    EXPECT_EQ(call("is_batch_running"), "ok: true");
    // A refused start leaves the running batch alone.
    auto second = pipeline::claim_batch_run();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), pipeline::kBatchAlreadyRunning);
    EXPECT_EQ(call("is_batch_running"), "ok: true");
  }
  EXPECT_EQ(call("is_batch_running"), "ok: false");

  EXPECT_EQ(call("is_opus_running"), "ok: false");
  {
    auto opus = intake::claim_opus_run();
    ASSERT_TRUE(opus.ok());
    EXPECT_EQ(call("is_opus_running"), "ok: true");
    EXPECT_EQ(intake::claim_opus_run().error(), intake::kOpusAlreadyRunning);
  }
  EXPECT_EQ(call("is_opus_running"), "ok: false");
}

TEST(FlagCommands, CancelsStaySetUntilTheNextStartClearsThem) {
  EXPECT_EQ(call("cancel_batch"), "ok: null");
  EXPECT_EQ(call("cancel_opus_convert"), "ok: null");
  EXPECT_EQ(call("cancel_download"), "ok: null");
  EXPECT_TRUE(flag_set(pipeline::BATCH_CANCEL));
  EXPECT_TRUE(flag_set(intake::OPUS_CANCEL));
  EXPECT_TRUE(flag_set(runtime::DOWNLOAD_CANCEL));

  {
    auto batch = pipeline::claim_batch_run();
    ASSERT_TRUE(batch.ok());
    EXPECT_FALSE(flag_set(pipeline::BATCH_CANCEL));
    // A cancel during the run is seen by it; a refused start does not clear it.
    EXPECT_EQ(call("cancel_batch"), "ok: null");
    EXPECT_FALSE(pipeline::claim_batch_run().ok());
    EXPECT_TRUE(flag_set(pipeline::BATCH_CANCEL));
  }
  EXPECT_TRUE(flag_set(pipeline::BATCH_CANCEL));
  // The temporary claim ends with this statement, but the cancel flag it cleared stays cleared.
  EXPECT_TRUE(intake::claim_opus_run().ok());
  EXPECT_FALSE(flag_set(intake::OPUS_CANCEL));
  clear_flag(runtime::DOWNLOAD_CANCEL);
}

TEST(FlagCommands, CancelBatchSetsTheFlagThenKillsTheRunningEngine) {
  // The previous test ends with this flag still set.
  clear_flag(pipeline::BATCH_CANCEL);
  auto run = std::async(std::launch::async, [] {
    engines::EngineCommand sleeper{"/bin/sleep", {"30"}, {}};
    auto r = engines::run_engine_logged(sleeper, "sleep");
    // The batch sees the cancel as soon as its engine comes back.
    return flag_set(pipeline::BATCH_CANCEL) && r.ok();
  });
  // Waits until the engine has a process id, so that there is something to kill. The
  // one-millisecond wait paces the loop and also ends it if the run finishes early, for example
  // when the program can't be started.
  while (engines::current_engine_pid() == 0 &&
         run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  EXPECT_EQ(call("cancel_batch"), "ok: null");
  // The limit is shorter than the 30 second sleep, so being ready in time means the process was
  // killed rather than left to finish.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // True needs both halves: the flag was already up when the engine returned, and a killed engine
  // still counts as an ok result.
  EXPECT_TRUE(run.get());
  clear_flag(pipeline::BATCH_CANCEL);
}

}  // namespace
}  // namespace qedrin::app
