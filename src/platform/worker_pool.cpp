/*
 * Runs queued functions on detached threads that are started on demand and end when idle too long.
 * post puts work in the queue and either wakes a waiting thread or starts one, and work_loop takes
 * it out in order and runs it unlocked. The counters, the queue and the closed flag share one
 * mutex, and each thread holds the state by shared pointer, so it outlives the pool object.
 */
#include "platform/worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace qedrin::platform {

struct WorkerPool::State {
  explicit State(Options o) : options(o) {}
  const Options options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable ended;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closed = false;
};

void run_caught(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qedrin: background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "qedrin: background task failed\n");
  }
}

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>(options)) {}

WorkerPool::~WorkerPool() { close(); }

bool WorkerPool::post(std::function<void()> work) {
  std::function<void()> dropped;  // let go of after the lock: it may hold what closes this pool
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      dropped = std::move(work);
    } else {
      state_->queue.push_back(std::move(work));
      // A woken thread counts as idle until it gets the lock, so the queue length is compared, not
      // just idle > 0. With one idle thread, a second post in quick succession sees 2 > 1 and
      // starts another thread if the maximum allows.
      if (state_->queue.size() <= state_->idle || state_->threads >= state_->options.max_threads) {
        state_->work_ready.notify_one();
        return true;
      }
      try {
        std::thread([s = state_] { work_loop(s); }).detach();
        // Counted after the start succeeded; the new thread cannot lower the count first, as it
        // needs the lock held here.
        ++state_->threads;
        return true;
      } catch (const std::system_error&) {
        // A running thread takes it later; with none, nothing would.
        if (state_->threads > 0) return true;
        dropped = std::move(state_->queue.back());
        state_->queue.pop_back();
      }
    }
  }
  return false;
}

void WorkerPool::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->work_ready.notify_all();
}

void WorkerPool::join() {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t WorkerPool::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

void WorkerPool::work_loop(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle;
    s->work_ready.wait_for(lock, s->options.keep_alive, [&] { return !s->queue.empty() || s->closed; });
    --s->idle;
    // Kept too long without work, or closed with nothing left.
    if (s->queue.empty()) break;
    auto work = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    run_caught(work);
    // Released while unlocked, because destroying what the work captured may call back into this
    // pool.
    work = nullptr;
    lock.lock();
  }
  --s->threads;
  s->ended.notify_all();
}

}  // namespace qedrin::platform
