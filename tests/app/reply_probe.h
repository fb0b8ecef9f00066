#pragma once
// Collects the replies of dispatched requests, from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/command.h"
#include "core/json.h"

namespace qedrin::app::testing {

class ReplyProbe {
 public:
  ReplyFn fn() {
    return [this](CommandReply r) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(r));
      cv_.notify_all();
    };
  }

  // Waits until `n` replies have come (false on timeout).
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return replies_.size() >= n; });
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

  std::vector<CommandReply> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

  CommandReply only() {
    std::lock_guard lock(mutex_);
    return replies_.at(0);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<CommandReply> replies_;
};

// "ok: <json>", "bytes: <text>" or "error: <text>": one line to compare; the
// value written as the page gets it.
inline std::string show(const CommandReply& r) {
  if (auto* ok = std::get_if<ReplyOk>(&r)) return "ok: " + dump_reply(ok->value);
  if (auto* text = std::get_if<ReplyText>(&r)) return "ok: " + text->json;
  if (auto* b = std::get_if<ReplyBytes>(&r)) return "bytes: " + std::string(b->bytes.begin(), b->bytes.end());
  return "error: " + std::get<ReplyError>(r).message;
}

inline CommandRequest request(std::string name, const char* args_json = "{}") {
  CommandRequest req;
  req.name = std::move(name);
  req.args = nlohmann::ordered_json::parse(args_json);
  return req;
}

}  // namespace qedrin::app::testing
