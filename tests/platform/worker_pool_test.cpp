#include "platform/worker_pool.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qedrin::platform {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to two seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Work that holds its thread until opened.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  std::atomic<int> inside{0};
  std::function<void()> blocker() {
    return [this] {
      ++inside;
      opened.wait();
    };
  }
  void open() { promise.set_value(); }
};

TEST(WorkerPool, WorkBeyondTheIdleThreadsGetsANewThreadUpToTheMaximum) {
  Gate gate;
  WorkerPool pool({.max_threads = 3});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post(gate.blocker()));
  // A long job never holds up the next one while there is room for a thread.
  ASSERT_TRUE(eventually([&] { return gate.inside == 3; }));
  EXPECT_EQ(pool.threads(), 3u);

  // At the maximum the work waits for a thread to come free.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.post([&] { ran = true; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.threads(), 3u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  pool.close();
  pool.join();
}

TEST(WorkerPool, AnIdleThreadTakesTheNextWorkAndEndsAfterItsKeepAlive) {
  WorkerPool pool({.max_threads = 4, .keep_alive = 200ms});
  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.post([&] { ++runs; }));
    ASSERT_TRUE(eventually([&] { return runs == i + 1 && pool.idle() == 1; }));
  }
  EXPECT_EQ(pool.threads(), 1u) << "work one after another reuses the idle thread";
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // A pool whose threads all ended starts one again.
  ASSERT_TRUE(pool.post([&] { ++runs; }));
  EXPECT_TRUE(eventually([&] { return runs == 6; }));
}

TEST(WorkerPool, WorkLetsGoOfWhatItHoldsOnceItRan) {
  WorkerPool pool({.max_threads = 1});
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(pool.post([held = std::move(held)] {}));
  // Before the thread's next work, not when the thread ends.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, AThrowIsCaughtAndItsThreadGoesOn) {
  WorkerPool pool({.max_threads = 1});
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.post([] { throw 7; }));
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.post([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, CloseRunsWhatIsQueuedInOrderThenRefusesAndTheThreadsEnd) {
  Gate gate;
  WorkerPool pool({.max_threads = 1});
  ASSERT_TRUE(pool.post(gate.blocker()));
  ASSERT_TRUE(eventually([&] { return gate.inside == 1; }));
  std::mutex order_mu;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.post([&, i] {
      std::lock_guard lock(order_mu);
      order.push_back(i);
    }));
  pool.close();

  // Refused work is let go of at once, so what it holds (a connection) closes.
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  EXPECT_FALSE(pool.post([held = std::move(held)] {}));
  EXPECT_TRUE(watch.expired());

  gate.open();
  pool.join();
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(WorkerPool, WorkStillRunningOutlivesThePool) {
  Gate gate;
  std::atomic<bool> finished{false};
  {
    WorkerPool pool({.max_threads = 2});
    ASSERT_TRUE(pool.post([&] {
      gate.opened.wait();
      finished = true;
    }));
    ASSERT_TRUE(pool.post([] {}));
  }
  gate.open();
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

}  // namespace
}  // namespace qedrin::platform
