#include "runtime/programs.h"

#include "engines/engine_files.h"
#include "platform/process.h"

namespace qedrin::runtime {

ProgramRunner system_runner() {
  return [](const std::string& program, const std::vector<std::string>& args) {
    ProgramResult r;
    std::string path = program;
    if (program.find('/') == std::string::npos) {
      auto found = engines::find_program({}, {}, program);
      if (!found) {
        r.start_error = "No such file or directory";
        return r;
      }
      path = found->string();
    }
    platform::SpawnSpec spec;
    spec.program = path;
    spec.args = args;
    auto got = platform::run_captured(spec);
    if (!got) {
      r.start_error = got.error();
      return r;
    }
    r.started = true;
    r.exit_code = got->status.code;
    r.out = std::move(got->out);
    r.err = std::move(got->err);
    return r;
  };
}

}  // namespace qedrin::runtime
