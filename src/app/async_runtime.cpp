#include "app/async_runtime.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/worker_pool.h"

namespace qedrin::app {
namespace {

class PoolRuntime final : public AsyncRuntime {
 public:
  PoolRuntime()
      : workers_(std::max<std::size_t>(4, std::thread::hardware_concurrency())),
        pool_(workers_),
        blocking_({.max_threads = 512, .keep_alive = std::chrono::seconds(10)}) {}

  // A task that escapes with an exception must not take the process down; the
  // dispatcher answers its own requests before anything can get here.
  void spawn(std::function<void()> task) override {
    boost::asio::post(pool_, [task = std::move(task)] { platform::run_caught(task); });
  }
  void spawn_blocking(std::function<void()> work) override {
    if (!blocking_.post(std::move(work)))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  std::size_t worker_count() const override { return workers_; }

 private:
  std::size_t workers_;
  boost::asio::thread_pool pool_;
  platform::WorkerPool blocking_;
};

}  // namespace

AsyncRuntime& async_runtime() {
  // Never destroyed: detached work may still run while the process exits.
  static AsyncRuntime* runtime = new PoolRuntime();
  return *runtime;
}

}  // namespace qedrin::app
