#pragma once
// One program per runtime folder: an exclusive lock held for the life of the
// process, and a local channel on which a second start hands over its request.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qedrin::shell {

inline constexpr const char* kLockFileName = "qedrin.lock";
inline constexpr const char* kHandoverSocketName = "qedrin.sock";

struct InstanceLock {
  enum Outcome { acquired, held, failed } outcome = failed;
  int fd = -1;        // kept open (close-on-exec) while the program runs
  std::string error;  // Korean, when failed
};

// flock on the lock file in `runtime_dir` (created when missing). The kernel
// releases it when the process ends, so a crash leaves no stale lock.
InstanceLock take_instance_lock(const std::filesystem::path& runtime_dir);

// The hand-over channel of the running program: a Unix socket in the runtime
// folder, mode 0600, answering only peers of the same user. Bind it before
// other threads start; serve() answers on its own thread.
class HandoverChannel {
 public:
  using Handler = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request)>;
  static Result<std::unique_ptr<HandoverChannel>> bind(const std::filesystem::path& runtime_dir);
  ~HandoverChannel();
  void serve(Handler handler);

 private:
  explicit HandoverChannel(int fd) : fd_(fd) {}
  int fd_;
};

// Sends one request to the running program and returns its answer; retries
// for `patience` while the program is still binding its channel.
Result<nlohmann::ordered_json> hand_over(const std::filesystem::path& runtime_dir,
                                         const nlohmann::ordered_json& request,
                                         std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

}  // namespace qedrin::shell
