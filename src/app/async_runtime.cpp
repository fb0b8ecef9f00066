#include "app/async_runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qedrin::app {
namespace {

// A task that escapes with an exception must not take the process down; the
// dispatcher answers its own requests before anything can get here.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qedrin: background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "qedrin: background task failed\n");
  }
}

// Threads are started when no idle one can take the work and end after a
// while without work, so a few long jobs never starve short ones.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

  void post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(work));
    if (queue_.size() > idle_ && threads_ < max_threads_) {
      ++threads_;
      std::thread([this] { worker(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool has_work = cv_.wait_for(lock, kKeepAlive, [this] { return !queue_.empty(); });
      --idle_;
      if (!has_work) {
        --threads_;
        return;
      }
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(work);
      work = nullptr;  // captured state goes before the thread waits again
      lock.lock();
    }
  }

  static constexpr std::chrono::seconds kKeepAlive{10};
  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

class PoolRuntime final : public AsyncRuntime {
 public:
  PoolRuntime()
      : workers_(std::max<std::size_t>(4, std::thread::hardware_concurrency())), pool_(workers_), blocking_(512) {}

  void spawn(std::function<void()> task) override {
    boost::asio::post(pool_, [task = std::move(task)] { run_guarded(task); });
  }
  void spawn_blocking(std::function<void()> work) override { blocking_.post(std::move(work)); }
  std::size_t worker_count() const override { return workers_; }

 private:
  std::size_t workers_;
  boost::asio::thread_pool pool_;
  BlockingPool blocking_;
};

}  // namespace

AsyncRuntime& async_runtime() {
  // Never destroyed: detached work may still run while the process exits.
  static AsyncRuntime* runtime = new PoolRuntime();
  return *runtime;
}

}  // namespace qedrin::app
