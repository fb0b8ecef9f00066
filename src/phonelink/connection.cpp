/*
 * Reads a request and writes its reply over one non-blocking socket, waiting in poll whenever the
 * socket is not ready. Head, body and the drain at closing all read through read_some, which hands
 * out bytes left over from the head before it touches the socket. The count of unread body bytes
 * decides, with a peek at the socket, whether closing must linger.
 */
#include "phonelink/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>

#include "core/utf8.h"

namespace qedrin::phonelink {

// Non-blocking mode makes recv and send return at once, so that all waiting happens in wait()
// under its time limits.
Connection::Connection(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Connection::~Connection() { close(std::chrono::milliseconds(0)); }

bool Connection::wait(short events, std::chrono::milliseconds timeout, bool use_deadline) {
  auto until = Clock::now() + timeout;
  if (use_deadline) until = std::min(until, deadline_);
  // The remaining time is worked out anew each round, so a signal or the 60-second cap on one poll
  // does not stretch the timeout.
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    // Errors and hang-ups also count as ready; the recv or send that follows reports them.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

std::optional<std::string> Connection::read_head(std::size_t limit) {
  std::string buf;
  std::size_t scanned = 0;
  while (true) {
    for (; scanned < buf.size(); ++scanned) {
      if (buf[scanned] != '\n') continue;
      std::size_t n = scanned + 1;
      if ((n >= 2 && buf[n - 2] == '\n') || (n >= 4 && buf.compare(n - 4, 4, "\r\n\r\n") == 0)) {
        // The rest must be saved before the buffer is cut to the head. With a 100-byte head in a
        // 130-byte buffer, 30 bytes wait in `ahead_`.
        ahead_.assign(buf, n);
        ahead_at_ = 0;
        buf.resize(n);
        return buf;
      }
    }
    // Never more than the limit, so a head that fills it is refused as the
    // byte-wise reading would.
    std::size_t have = buf.size();
    if (have >= limit) return std::nullopt;
    buf.resize(limit);
    std::ptrdiff_t r = read_some(buf.data() + have, limit - have);
    if (r <= 0) return std::nullopt;
    buf.resize(have + static_cast<std::size_t>(r));
  }
}

std::ptrdiff_t Connection::read_some(char* buf, std::size_t n) {
  if (ahead_at_ < ahead_.size()) {
    std::size_t take = std::min(n, ahead_.size() - ahead_at_);
    std::copy_n(ahead_.data() + ahead_at_, take, buf);
    ahead_at_ += take;
    if (ahead_at_ == ahead_.size()) {
      ahead_.clear();
      ahead_at_ = 0;
    }
    // Kept bytes are returned alone even when fewer than n, so callers have to loop.
    return static_cast<std::ptrdiff_t>(take);
  }
  if (fd_ < 0) return -1;
  while (true) {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait(POLLIN, read_timeout_, true)) return -1;
  }
}

std::optional<std::string> Connection::read_body(std::uint64_t n) {
  std::string bytes;
  bytes.resize(n);
  std::uint64_t got = 0;
  while (got < n) {
    std::ptrdiff_t r = read_some(bytes.data() + got, n - got);
    // At least one byte is still wanted here, so 0 can only mean the end of the stream.
    if (r <= 0) return std::nullopt;
    got += static_cast<std::uint64_t>(r);
    consumed(static_cast<std::uint64_t>(r));
  }
  return decode_utf8_lossy(bytes);
}

bool Connection::write_all(std::string_view data) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    ssize_t w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (w > 0) {
      data.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (w == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Writes ignore the deadline, so a reply can still go out after the reading time has run out.
    if (!wait(POLLOUT, write_timeout_, false)) return false;
  }
  return true;
}

void Connection::close(std::chrono::milliseconds linger) {
  if (fd_ < 0) return;
  char probe;
  // The peek leaves the byte in the socket.
  bool unread = body_pending_ > 0 || ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  if (unread && linger.count() > 0) {
    // Closing with unread bytes would reset the connection and could destroy
    // the reply before the client read it.
    ::shutdown(fd_, SHUT_WR);
    // The drain gets a deadline of its own, as the earlier one may already have passed.
    deadline_ = Clock::now() + linger;
    constexpr std::size_t kMaxDrain = 4u << 20;
    std::size_t drained = 0;
    char buf[16384];
    while (drained < kMaxDrain) {
      std::ptrdiff_t r = read_some(buf, sizeof buf);
      if (r <= 0) break;
      drained += static_cast<std::size_t>(r);
    }
  }
  ::close(fd_);
  // Makes a second close, such as the destructor's, do nothing instead of closing a descriptor
  // number that may be in use again.
  fd_ = -1;
}

}  // namespace qedrin::phonelink
