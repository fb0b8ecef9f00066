#pragma once
// The flags of the long runs (batch, Opus conversion, downloads), each
// defined by its owner. Shared without a lock by the page's commands, the
// async tasks, the blocking pool and the scheduler thread; every process
// starts with all of them clear.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace qedrin {

using RunFlag = std::atomic<std::uint8_t>;

inline bool flag_set(const RunFlag& flag) { return flag.load() != 0; }
inline void set_flag(RunFlag& flag) { flag.store(1); }
inline void clear_flag(RunFlag& flag) { flag.store(0); }

// One claim of a running flag. Clears the flag when it goes out of scope
// (or at release()), whatever way the run ends.
class [[nodiscard]] RunClaim {
 public:
  RunClaim(RunClaim&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
  RunClaim& operator=(RunClaim&&) = delete;
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() { release(); }

  // Clears the flag now (a batch clears it before it stops the servers).
  void release() {
    if (flag_) flag_->store(0);
    flag_ = nullptr;
  }

  // Sets the flag by one atomic swap. Of two racing claims only one wins; the
  // loser gets false and changes nothing.
  static bool try_claim(RunFlag& flag) { return flag.exchange(1) == 0; }

 private:
  friend Result<RunClaim> claim_run(RunFlag&, RunFlag*, std::string_view);
  explicit RunClaim(RunFlag& flag) : flag_(&flag) {}
  RunFlag* flag_;
};

// Claims `running`; on success clears `cancel` (when given) so that a cancel
// left over from an earlier run does not stop this one. A refused claim
// answers `refusal` and touches neither flag.
Result<RunClaim> claim_run(RunFlag& running, RunFlag* cancel, std::string_view refusal);

// A kind of long run as its owner declares it, for whoever claims it (the
// command table claims it around the rows that start one).
struct RunKind {
  RunFlag& running;
  RunFlag* cancel;
  std::string_view refusal;
};
inline Result<RunClaim> claim_run(const RunKind& kind) { return claim_run(kind.running, kind.cancel, kind.refusal); }

}  // namespace qedrin
