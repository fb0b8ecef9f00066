#pragma once
// Child processes: an argument vector (never a shell), standard input from
// /dev/null, a process group of its own and a parent-death signal, so that
// no child outlives the program. Output goes to pipes or nowhere; what a
// child creates is private to its owner (umask 077).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace qedrin::platform {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

enum class ChildOutput { pipe, null };

struct SpawnSpec {
  std::string program;  // a full path; the search path is never consulted
  std::vector<std::string> args;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  ChildOutput out = ChildOutput::pipe;
  ChildOutput err = ChildOutput::pipe;
};

struct ExitStatus {
  int code = 0;    // the exit code; 128 + signal when killed by a signal
  int signal = 0;  // the terminating signal, 0 when the child exited
  bool success() const { return signal == 0 && code == 0; }
};

// One started child. Move-only. Destroying a child that has not been reaped
// kills its whole process group and reaps it, so none is left behind.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }

  UniqueFd& stdout_fd() { return out_; }
  UniqueFd& stderr_fd() { return err_; }

  // Blocks until the child has exited but leaves it unreaped, so its id
  // cannot be handed to another process yet.
  Status wait_exited();
  // Reaps the child (blocking until it has exited) and gives its status.
  Result<ExitStatus> reap();
  Result<ExitStatus> wait();

  // SIGKILL to the child's process group (the child and everything it
  // started that stayed in the group). No effect once reaped.
  void kill_tree();

 private:
  friend Result<Child> spawn(const SpawnSpec& spec);
  pid_t pid_ = 0;
  bool reaped_ = false;
  ExitStatus status_;
  UniqueFd out_, err_;
};

// Starts the program. The error is the operating system's text.
Result<Child> spawn(const SpawnSpec& spec);

// SIGKILL to the process group led by `pid`; errors are ignored.
void kill_process_group(pid_t pid);

// The first executable named `name` on PATH, or "" when there is none.
std::string find_on_path(std::string_view name);

// Reads `fd` to its end through an 8 KiB buffer and hands over one chunk at a
// time: a chunk ends after a line feed or at the end of the stream. Returns
// every byte read. An interrupted read is retried; any other read error ends
// the reading with what was read so far.
std::string read_lf_chunks(int fd, const std::function<void(std::string_view chunk)>& on_chunk);

// Output of a child run to its end with both outputs captured.
struct Captured {
  std::string out;
  std::string err;
  ExitStatus status;
};
// Both pipes are drained at the same time, so a chatty child cannot block.
Result<Captured> run_captured(const SpawnSpec& spec);

}  // namespace qedrin::platform
