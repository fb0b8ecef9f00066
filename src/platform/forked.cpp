/*
 * Runs a function in a forked child and brings its string back through a pipe. The child writes
 * the string and exits 0; result() reads to end of file, then reaps the child and checks its
 * status. The object owns the child and the read end, and pid_ returns to 0 once the child is
 * reaped, so a later end() cannot signal a reused pid.
 */
#include "platform/forked.h"

#include "platform/fs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qedrin::platform {

// The source is left with pid 0, so its destructor does not kill the child that moved here.
ForkedWork::ForkedWork(ForkedWork&& o) noexcept : pid_(std::exchange(o.pid_, 0)), out_(std::move(o.out_)) {}

ForkedWork& ForkedWork::operator=(ForkedWork&& o) noexcept {
  if (this != &o) {
    end();
    pid_ = std::exchange(o.pid_, 0);
    out_ = std::move(o.out_);
  }
  return *this;
}

ForkedWork::~ForkedWork() { end(); }

void ForkedWork::end() {
  out_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

Result<ForkedWork> ForkedWork::start(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::strerror(errno));
  const pid_t parent = ::getpid();
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    const std::string why = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return err(why);
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Never outlives the program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(1);
    int code = 1;
    try {
      if (write_all(fds[1], work())) code = 0;
    } catch (...) {
    }
    // No exit handlers or destructors of the copied program.
    ::_exit(code);
  }
  ::close(fds[1]);
  ForkedWork w;
  w.pid_ = pid;
  w.out_ = UniqueFd(fds[0]);
  return w;
}

std::optional<std::string> ForkedWork::result(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || !out_.valid()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  char buf[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end();
      return std::nullopt;
    }
    pollfd p{out_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A timeout goes back to the deadline check, which kills the child and gives up.
    if (r <= 0) continue;
    const ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes when the child's write end closes, as start() closed this process's copy.
    // Reading before waiting matters: a child with more text than the pipe holds would block in
    // write and not exit.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  out_.reset();
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  // A child that failed midway may have sent part of its text, so the text counts only with exit
  // code 0.
  if (got < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace qedrin::platform
