/*
 * Hands the port, secret and token to the program's next image across execv. exec_anew marks the
 * open descriptors close-on-exec, writes the three values into a new pipe and puts the number of
 * its read end in the environment; session_from_restart in the new image reads and parses them. If
 * the pipe cannot be made or filled, no variable is set and the program is started without them.
 */
#include "shell/restart.h"

#include <limits.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/command_line.h"

namespace qedrin::shell {

namespace {

constexpr const char* kRestartFdVariable = "QEDRIN_RESTART_FD";

void carry_session_over_restart(const KeptSession& kept) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string text = std::to_string(kept.port) + " " + kept.secret + " " + kept.token;
  if (write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    setenv(kRestartFdVariable, std::to_string(fds[0]).c_str(), 1);
  } else {
    close(fds[0]);
  }
  // The reader loops until end of file, which comes only once this write end is closed.
  close(fds[1]);
}

}  // namespace

std::string own_executable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

std::optional<KeptSession> session_from_restart() {
  const char* fd_text = std::getenv(kRestartFdVariable);
  if (!fd_text) return std::nullopt;
  const int fd = std::atoi(fd_text);
  unsetenv(kRestartFdVariable);
  if (fd <= 2) return std::nullopt;
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  const auto blank = text.find(' ');
  const auto second = blank == std::string::npos ? blank : text.find(' ', blank + 1);
  // "47821 ab cd" has blanks at 5 and 8, giving port 47821, secret "ab" and token "cd"; an empty
  // secret or token yields no session.
  if (second == std::string::npos || blank + 1 >= second || second + 1 >= text.size()) return std::nullopt;
  auto port = parse_port(std::string_view(text).substr(0, blank));
  if (!port) return std::nullopt;
  return KeptSession{*port, text.substr(blank + 1, second - blank - 1), text.substr(second + 1)};
}

void exec_anew(const std::string& executable, char** argv, const KeptSession& kept) {
  // Open connections and files must not live on, unread, in the new
  // process: pages would wait on them instead of reconnecting.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Comes after close_range so that the new pipe's read end is not marked and survives execv.
  carry_session_over_restart(kept);
  execv(executable.c_str(), argv);
  std::fprintf(stderr, "Qedrin 콜센터 실행 오류: 다시 시작하지 못했습니다: %s\n", std::strerror(errno));
  std::fflush(stderr);
}

}  // namespace qedrin::shell
