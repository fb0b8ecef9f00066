#pragma once
// Flush order read from a system call trace: a test runs one disabled test of
// its own binary again under strace and reads what it did. Where strace is
// missing or ptrace is not allowed the caller skips.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qedrin::testing {

struct TracedCall {
  std::string name;
  std::string args;
  // The path strace -y shows for the first argument: fsync(7</a/b>).
  std::string fd_path() const {
    static const std::regex fd(R"(^\d+<([^>]*)>)");
    std::smatch m;
    return std::regex_search(args, m, fd) ? m[1].str() : std::string();
  }
  // The quoted texts among the arguments (paths of openat, rename, unlink).
  std::vector<std::string> quoted() const {
    static const std::regex q(R"xx("([^"]*)")xx");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(args.begin(), args.end(), q); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1].str());
    return out;
  }
  bool is_flush() const { return name == "fsync" || name == "fdatasync"; }
};

// The environment variable that names the work folder of the traced run; the
// disabled test does nothing without it.
inline constexpr const char* kTraceWorkEnv = "QEDRIN_TRACE_WORK";

inline int run_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    null = std::freopen("/dev/null", "w", stderr);
    (void)null;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `test` (a full gtest name) of this binary under strace with `work` as
// its work folder and answers its file and flush calls; nothing, with `why`
// set, where tracing is not possible here.
inline std::optional<std::vector<TracedCall>> trace_test(const std::string& test, const std::filesystem::path& work,
                                                         std::string& why) {
  if (run_quietly({"strace", "-f", "-o", "/dev/null", "true"}) != 0) {
    why = "strace is missing or cannot trace here (no ptrace)";
    return std::nullopt;
  }
  const std::filesystem::path log = work / "trace.txt";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The leak checker cannot run under a tracer; the trace is all that is read.
  run_quietly({"strace", "-f", "-qq", "-y", "-s", "300", "-o", log.string(), "-e", "trace=%file,fsync,fdatasync", self,
               "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
              {std::string(kTraceWorkEnv) + "=" + work.string(), "ASAN_OPTIONS=detect_leaks=0"});
  std::vector<TracedCall> calls;
  static const std::regex line_re(R"(^(?:\d+\s+)?([a-z0-9_]+)\((.*)$)");
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, line_re)) calls.push_back({m[1].str(), m[2].str()});
  }
  if (calls.empty()) why = "the traced run left no trace";
  if (calls.empty()) return std::nullopt;
  return calls;
}

// The first call at or after `from` that `pred` holds for, or calls.size().
template <typename Pred>
std::size_t first_call(const std::vector<TracedCall>& calls, std::size_t from, Pred pred) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (pred(calls[i])) return i;
  return calls.size();
}

}  // namespace qedrin::testing
