#pragma once
// One accepted phone connection: reads and writes bounded by a per-call
// timeout and by an overall deadline of the current phase, so a silent or
// dribbling client cannot hold one of the server's few readers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::phonelink {

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of a connected socket; it is made non-blocking.
  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void set_read_timeout(std::chrono::milliseconds t) { read_timeout_ = t; }
  void set_write_timeout(std::chrono::milliseconds t) { write_timeout_ = t; }
  // Reads after this moment fail as timed out.
  void set_deadline(Clock::time_point d) { deadline_ = d; }

  // The request head: the bytes up to and including its empty line (CR LF
  // CR LF or LF LF), at most `limit` of them. Read in blocks; what came after
  // the head is kept for the next reads. Nothing on a failure, a timeout, the
  // end of the stream or no empty line within `limit` bytes.
  std::optional<std::string> read_head(std::size_t limit);
  // Up to n bytes (those kept from the head's read first): the count read, 0
  // at the end of the stream, -1 on a failure or a timeout.
  std::ptrdiff_t read_some(char* buf, std::size_t n);
  // Exactly n bytes as text (ill-formed UTF-8 becomes U+FFFD), or nothing
  // when the stream ends or fails first.
  std::optional<std::string> read_body(std::uint64_t n);
  // Writes all of it, retrying interrupted writes; false when it stopped.
  // Never raises SIGPIPE.
  bool write_all(std::string_view data);

  // Bytes of the announced body not read yet; a reply sent before them is
  // followed by a lingering close.
  void set_body_pending(std::uint64_t n) { body_pending_ = n; }
  std::uint64_t body_pending() const { return body_pending_; }
  void consumed(std::uint64_t n) { body_pending_ = n > body_pending_ ? 0 : body_pending_ - n; }

  // Shuts writing down and drains what the client still sends for at most
  // `linger` (and a bounded number of bytes), then closes. Only when unread
  // bytes are pending; otherwise closes at once.
  void close(std::chrono::milliseconds linger);

  int fd() const { return fd_; }

 private:
  // Waits until fd is ready for `events`; false on timeout or error.
  bool wait(short events, std::chrono::milliseconds timeout, bool use_deadline);
  int fd_;
  std::string ahead_;  // read with the head, not handed out yet
  std::size_t ahead_at_ = 0;
  std::chrono::milliseconds read_timeout_{5000};
  std::chrono::milliseconds write_timeout_{5000};
  Clock::time_point deadline_ = Clock::time_point::max();
  std::uint64_t body_pending_ = 0;
};

}  // namespace qedrin::phonelink
