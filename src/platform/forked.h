#pragma once
// Work run in a copy of this process made by fork(), without exec: what it
// loads (a driver's libraries and their relocations, which hold the dynamic
// loader's lock of the process that loads them) stays in the copy, and a
// crash or hang there is the copy's alone. The copy has only the thread
// that forked and inherits every lock as it was: start one before the
// program's own threads run (the C library makes its allocator and stdio
// safe across fork; the web engine's allocator thread, running from load
// time, holds no lock the copy takes).
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/process.h"

namespace qedrin::platform {

class ForkedWork {
 public:
  ForkedWork() = default;
  ForkedWork(ForkedWork&& o) noexcept;
  ForkedWork& operator=(ForkedWork&& o) noexcept;
  ForkedWork(const ForkedWork&) = delete;
  ForkedWork& operator=(const ForkedWork&) = delete;
  // A copy still running is killed and reaped.
  ~ForkedWork();

  // Runs `work` in the copy; the text it returns comes back through a pipe.
  static Result<ForkedWork> start(const std::function<std::string()>& work);

  bool started() const { return pid_ > 0; }
  // The text once the copy has exited cleanly; nothing when it failed, was
  // killed or crashed, or had not ended within `limit` (it is then killed).
  // Once only.
  std::optional<std::string> result(std::chrono::milliseconds limit);

 private:
  void end();
  pid_t pid_ = 0;
  UniqueFd out_;
};

}  // namespace qedrin::platform
