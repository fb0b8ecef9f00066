#pragma once
// Running a command-line engine: its output lines go to the page as
// `pipeline-log` events while the whole output is kept for the caller, and
// the running engine can be killed from the page (`cancel_call`).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace qedrin::engines {

struct EngineCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the inherited one
};

inline void push_command_args(EngineCommand& cmd, std::initializer_list<std::string_view> args) {
  for (auto a : args) cmd.args.emplace_back(a);
}

struct EngineRun {
  std::string stdout_bytes;  // every byte, banner and empty lines included
  std::string stderr_bytes;
  platform::ExitStatus status;
};

// `pipeline-progress` {stage, message}; a failure to emit is ignored.
void emit_pipeline_progress(std::string_view stage, std::string_view message);
// `pipeline-log` {label, line}; a failure to emit is ignored.
void emit_pipeline_log(std::string_view label, std::string_view line);

// find_program for each of the program's names (program_names) in turn, in
// the runtime folder's bin/<folder> and on PATH. The step's `pipeline-log` line (`label`) names the
// program that will run by its full path, or, when none is found, the names
// and where they were looked for; the caller reports its own missing text.
std::optional<std::filesystem::path> find_program_logged(std::string_view label,
                                                         const std::filesystem::path& runtime_dir,
                                                         std::string_view folder, std::string_view program);

// The body of each reader: reads the pipe chunk by chunk (a chunk ends after
// a line feed), keeps every byte, and forwards the text after a chunk's last
// carriage return, trimmed at its end, unless it is banner noise.
std::string forward_engine_output(int fd, std::string_view label);

// Runs the command to its end (no time limit) with standard input empty.
// Errors: "{label} 실행 실패: {os}" and "{label} 대기 실패: {os}". A non-zero
// exit is not an error here: the caller judges `status`.
Result<EngineRun> run_engine_logged(const EngineCommand& cmd, std::string_view label);

// Kills the running engine's whole process group, if one runs. Never waits
// for the job and never fails.
void cancel_call();
// How many cancels were asked so far: a route whose server a cancel ended
// must not go on to start the command-line engine for the same call.
std::uint64_t cancels_asked();

// The id of the engine `run_engine_logged` is running, 0 when none.
std::uint32_t current_engine_pid();

}  // namespace qedrin::engines
