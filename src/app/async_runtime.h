#pragma once
// The async runtime of the commands: a fixed pool of workers for the tasks of
// asynchronous commands, and a separate pool for blocking work that grows on
// demand, so that long work (a batch can take hours) never holds up a task.
// Both live for the whole process and are never joined: work still running at
// exit ends with the process.
#include <cstddef>
#include <functional>

namespace qedrin::app {

class AsyncRuntime {
 public:
  virtual ~AsyncRuntime() = default;
  // Runs `task` on an async worker. Tasks must not block.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `work` on the blocking pool (a platform::WorkerPool), on a fresh
  // thread when none is idle; std::system_error when no thread can be had.
  virtual void spawn_blocking(std::function<void()> work) = 0;
  virtual std::size_t worker_count() const = 0;
};

// The process-wide runtime, made on first use.
AsyncRuntime& async_runtime();

}  // namespace qedrin::app
