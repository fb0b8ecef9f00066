#pragma once
// Threads for work that blocks (a batch, a phone connection, a thread lent to
// the page server's network): work goes to an idle thread, else to a new one
// while there are fewer than the maximum, else waits its turn, so a few long
// jobs never starve short ones. A thread ends after a while without work.
//
// The threads are detached and share the pool's state, so the pool may go
// (or be closed) while they still run: closing lets what is queued run, then
// the threads end. join() waits for that where the work uses things that are
// about to go.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qedrin::platform {

class WorkerPool {
 public:
  struct Options {
    std::size_t max_threads = 1;
    // An idle thread ends after this long without work.
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit WorkerPool(Options options);
  // Closes; does not wait for the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`. False, with the work dropped at once (so what it holds is
  // let go), when the pool is closed or no thread could be started and none
  // is running to take it later. What the work lets escape is printed to
  // stderr; its captured state goes before its thread waits again.
  bool post(std::function<void()> work);
  // Refuses further work; queued work still runs, then the threads end.
  void close();
  // Waits until every thread has ended; after close(), and never on a thread
  // of this pool.
  void join();

  std::size_t threads() const;
  std::size_t idle() const;

 private:
  struct State;
  static void work_loop(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

// Runs `fn`; what it throws is printed to stderr instead of ending the
// process. For work on threads that have no one to answer.
void run_caught(const std::function<void()>& fn) noexcept;

}  // namespace qedrin::platform
