#pragma once
// Shared by the stand-in engines. Each stand-in is told what to do by a JSON
// control file next to the path it was started as ("<argv0>.control.json",
// read as a run starts, before its start is logged; servers read it again for
// each answer) and appends what it was asked, one JSON object a line, to
// "<argv0>.log".
//
// Control keys every stand-in honours:
//   "stdout", "stderr"  text written first
//   "exit_code"         the exit code (default 0)
//   "delay_ms"          sleep before finishing (servers: before each answer)
//   "grandchild"        true: start a child that sleeps (its id is logged)
//   "hang"              true: never finish on its own
//   "exec"              a program to hand over to (same arguments) once the
//                       start is logged and the outputs written
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

struct Context {
  std::string self;
  std::vector<std::string> args;
  // Read before the start is logged: a test that has seen a start may change
  // the control for the runs after it without reaching this one.
  Json start_control;

  std::string control_path() const { return self + ".control.json"; }
  std::string log_path() const { return self + ".log"; }

  Json control() const {
    std::ifstream in(control_path());
    if (!in) return Json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    Json j = Json::parse(ss.str(), nullptr, false);
    return j.is_object() ? j : Json::object();
  }

  void log(const Json& entry) const {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::ofstream out(log_path(), std::ios::app);
    out << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  }

  // The value after `flag`, or "".
  std::string arg_after(const std::string& flag) const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return {};
  }
};

inline Context start(int argc, char** argv) {
  Context c;
  c.self = argv[0];
  for (int i = 1; i < argc; ++i) c.args.emplace_back(argv[i]);
  c.start_control = c.control();
  Json entry;
  entry["event"] = "start";
  entry["pid"] = static_cast<long>(::getpid());
  entry["args"] = c.args;
  if (const char* tok = std::getenv("HF_TOKEN")) entry["HF_TOKEN"] = tok;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) entry["cwd"] = cwd;
  c.log(entry);
  return c;
}

inline void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Replaces this process by `program` with the same arguments.
inline void exec_as(const Context& c, const std::string& program) {
  std::vector<std::string> args{program};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  write_all(2, "stand-in: cannot run " + program + "\n");
  std::_Exit(127);
}

// The common part of a command-line stand-in: outputs, grandchild, delay.
inline void common_prelude(const Context& c, const Json& ctl) {
  if (ctl.contains("stdout")) write_all(1, ctl["stdout"].get<std::string>());
  if (ctl.contains("stderr")) write_all(2, ctl["stderr"].get<std::string>());
  if (ctl.contains("exec")) exec_as(c, ctl["exec"].get<std::string>());
  if (ctl.value("grandchild", false)) {
    pid_t p = ::fork();
    if (p == 0) {
      for (;;) ::pause();
    }
    Json e;
    e["event"] = "grandchild";
    e["pid"] = static_cast<long>(p);
    c.log(e);
  }
}

[[noreturn]] inline void finish(const Json& ctl) {
  sleep_ms(ctl.value("delay_ms", 0L));
  if (ctl.value("hang", false)) {
    for (;;) ::pause();
  }
  std::fflush(stdout);
  std::_Exit(ctl.value("exit_code", 0));
}

inline bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

inline bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace standin
