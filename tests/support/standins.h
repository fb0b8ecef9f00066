#pragma once
// Puts stand-in engines (tests/standins) and the system's ffmpeg into a
// runtime folder's bin tree, tells them what to do and reads what they were
// asked. The code under test finds and runs them as it would the real ones.
//
//   auto rt = ...;                                  // a temporary runtime folder
//   auto cli = place_standin(rt, "whisper", "whisper-cli");
//   set_standin_control(cli, {{"exit_code", 3}, {"stderr", "boom\n"}});
//   ... run the code ...
//   auto log = read_standin_log(cli);              // one entry per start/request
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_runtime_dir.h"

namespace qedrin::testing {

// build/standins: where the stand-in executables are built.
std::filesystem::path standin_build_dir();

// Links the stand-in `standin` as runtime/bin/<family>/<name> (`name` may hold
// subfolders; empty means the stand-in's own name) and answers the link path.
std::filesystem::path place_standin(const std::filesystem::path& runtime, std::string_view family,
                                    std::string_view standin, std::string_view name = {});

// Links /usr/bin/ffmpeg and /usr/bin/ffprobe into runtime/bin/ffmpeg.
void place_system_ffmpeg(const std::filesystem::path& runtime);

// Every engine: whisper (whisper-cli, whisper-server), llama (llama-server,
// llama-completion, llama-mtmd-cli), bin/python/python, and the system ffmpeg.
void place_all_engines(const std::filesystem::path& runtime);

// Links the nvidia-smi stand-in into `dir` and puts `dir` first on PATH.
std::filesystem::path place_nvidia_smi_on_path(const std::filesystem::path& dir);

// A folder of its own as the whole PATH while it lives, so a test says which
// programs a bare name finds (none until something is linked in).
class SearchPath {
 public:
  explicit SearchPath(const std::filesystem::path& dir);
  // Links `target` into the folder as `name`; answers the link.
  std::filesystem::path link(const std::filesystem::path& target, std::string_view name) const;
  // The stand-in `standin` under `name` (empty: its own name).
  std::filesystem::path standin(std::string_view standin, std::string_view name = {}) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  ScopedEnv env_;
};

// Writes "<program>.control.json" (see tests/standins/standin.h for the keys).
void set_standin_control(const std::filesystem::path& program, const nlohmann::json& control);

// The entries of "<program>.log" in order; empty when it never ran.
std::vector<nlohmann::json> read_standin_log(const std::filesystem::path& program);
// Only the "start" entries' argument lists.
std::vector<std::vector<std::string>> standin_starts(const std::filesystem::path& program);

}  // namespace qedrin::testing
