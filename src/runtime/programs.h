#pragma once
// Outside programs as the runtime features run them: by path or bare name,
// standard input empty, both outputs captured, waited for without a limit.
// Behind a function so tests can stand in for them.
#include <functional>
#include <string>
#include <vector>

namespace qedrin::runtime {

struct ProgramResult {
  bool started = false;
  std::string start_error;  // the operating system's text when it did not start
  int exit_code = -1;
  std::string out;
  std::string err;
  bool success() const { return started && exit_code == 0; }
};

// `program` is a full path, or a bare name looked up on PATH.
using ProgramRunner = std::function<ProgramResult(const std::string& program, const std::vector<std::string>& args)>;

// Runs programs as child processes.
ProgramRunner system_runner();

}  // namespace qedrin::runtime
