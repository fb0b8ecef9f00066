/*
 * Checks that claim_run lets one caller at a time take the running flag from 0 to 1, resets the
 * cancel flag only on success, and returns a claim that clears running once.
 */
#include "core/run_flags.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qedrin {
namespace {

TEST(RunFlags, OfManyRacingClaimsExactlyOneWins) {
  for (int round = 0; round < 50; ++round) {
    RunFlag running{0};
    RunFlag cancel{1};
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Claims are kept past their threads: a winner's claim destroyed inside its thread would free
    // the flag and let a second thread win.
    std::vector<Result<RunClaim>> claims;
    std::mutex m;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        auto claim = claim_run(running, &cancel, "busy");
        if (claim.ok()) ++winners;
        std::lock_guard lock(m);
        claims.push_back(std::move(claim));
      });
    }
    // Until now the threads spin, so their claims start close together.
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(running.load(), 1);
    EXPECT_EQ(cancel.load(), 0);
    claims.clear();  // the winner's claim ends here
    EXPECT_EQ(running.load(), 0);
  }
}

TEST(RunFlags, RefusalTouchesNeitherFlagAndReleaseClearsOnce) {
  RunFlag running{1};
  RunFlag cancel{1};
  auto refused = claim_run(running, &cancel, "busy");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "busy");
  EXPECT_EQ(running.load(), 1);
  EXPECT_EQ(cancel.load(), 1);

  running = 0;
  auto claim = claim_run(running, &cancel, "busy");
  ASSERT_TRUE(claim.ok());
  RunClaim moved = std::move(claim).value();
  // The released claim no longer owns the flag, so destroying it later leaves the next run's 1
  // alone.
  moved.release();
  EXPECT_EQ(running.load(), 0);
  // Another run claims it; the old claim's scope end must not clear it.
  auto next = claim_run(running, nullptr, "busy");
  ASSERT_TRUE(next.ok());
  { RunClaim gone = std::move(moved); }
  EXPECT_EQ(running.load(), 1);
}

}  // namespace
}  // namespace qedrin
