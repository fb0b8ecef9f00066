#pragma once
// What `cancel_call` stops besides the running command-line engine.
#include <sys/types.h>

namespace qedrin::engines {

// While one is held, `cancel_call` also kills that child's process group: a
// resident server in its readiness wait is part of the job that started it.
// End the scope before reaping the child, so no reused id can be hit.
class CancelScope {
 public:
  explicit CancelScope(pid_t pid);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  pid_t pid_;
};

}  // namespace qedrin::engines
