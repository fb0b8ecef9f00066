#pragma once
// Local files for playback, answered with Range in chunks read off the
// network threads, a bounded number of chunks at a time (HttpSession::local_file).
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qedrin::shell {

inline constexpr std::size_t kMaxFileAnswers = 16;

// Counts the chunk reads in flight; a read beyond the bound waits.
class FileSlots {
 public:
  explicit FileSlots(std::size_t count) : free_(count) {}
  void acquire(std::function<void()> granted) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (free_ == 0) {
        waiting_.push_back(std::move(granted));
        return;
      }
      --free_;
    }
    granted();
  }
  // At shutdown: nothing more is granted.
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(waiting_);
    }
  }
  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (waiting_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next();
  }

 private:
  std::mutex mu_;
  std::size_t free_;
  bool closed_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace qedrin::shell
