#pragma once
// The speaker-separation environment: a private Python in the runtime
// folder with PyTorch, pyannote.audio and soundfile, the script and a ready
// marker; and the probe that asks the installed PyTorch for CUDA.
//
// On this platform the environment is a virtual environment made from the
// system's Python (`python3 -m venv`) in bin/python. Its interpreter lives
// in bin/python/bin; the program "python" directly in bin/python hands over
// to it, so the environment is started as bin/python/python like elsewhere.
// pip comes from that Python's own bundled copy (ensurepip), so no
// downloaded script is ever run.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/run_flags.h"
#include "runtime/programs.h"

namespace qedrin::runtime {

// bin/python/.pyannote_ready
std::filesystem::path diarize_ready_marker(const std::filesystem::path& runtime);
// Whether that marker stands in the runtime folder.
bool diarize_env_installed();

// Where Python and the packages come from. Read from the environment:
//   VEY_CC_BASE_PYTHON  the Python the environment is made from ("python3")
//   VEY_CC_TORCH_INDEX  base of the PyTorch wheel index; "/whl/cu126" or
//                       "/whl/cpu" is appended ("https://download.pytorch.org")
//   VEY_CC_PIP_INDEX    package index of pyannote.audio and soundfile
//                       (empty: pip's own default)
struct DiarizeSetupConfig {
  std::string base_python = "python3";
  std::string torch_index = "https://download.pytorch.org";
  std::string package_index;
};
DiarizeSetupConfig diarize_setup_config_from_env();

using SetupProgressFn = std::function<void(std::string_view stage, std::string_view message)>;

struct DiarizeSetupContext {
  SetupProgressFn progress;  // empty: the `diarize-setup-progress` event
  ProgramRunner run;         // empty: system_runner()
  DiarizeSetupConfig config = diarize_setup_config_from_env();
  std::filesystem::path runtime;  // empty: the runtime folder, resolved once
  // Writes scripts/diarize.py into the runtime folder given (empty: the
  // embedded script).
  std::function<Status(const std::filesystem::path& runtime)> write_script;
};

// Held while an install runs; a second start is refused.
extern RunFlag DIARIZE_SETUP_RUNNING;
inline constexpr std::string_view kSetupAlreadyRunning =
    "이미 화자 구분 환경을 설치하는 중입니다. 끝난 뒤 다시 시도해 주세요.";
extern const RunKind DIARIZE_SETUP_RUN;

// The steps in order; the first failure ends the run with its text. The
// ready marker is removed before anything else changes, so a run that fails
// half-way never leaves a half-replaced environment reading as installed.
Status install_diarize_env(const DiarizeSetupContext& ctx);
// The page's install, under a claim of DIARIZE_SETUP_RUN: "완료" when done.
Result<std::string> install_diarize_env();

// Runs one program to its end. A start failure gives the system's text; an
// exit code other than 0 gives the last 600 characters of standard error,
// trimmed.
Status run_python(const ProgramRunner& run, const std::string& program, const std::vector<std::string>& args);
// The last `n` characters of `bytes` read as UTF-8 (ill-formed sequences as
// U+FFFD), trimmed at both ends.
std::string error_tail(std::string_view bytes, std::size_t n = 600);

// `nvidia-smi -L` starts and exits with 0.
bool has_nvidia_gpu(const ProgramRunner& run);

// "none" without the interpreter or the ready marker; "gpu" when the
// installed PyTorch says CUDA is usable; "cpu" for every other outcome.
std::string probe_torch_device(const std::filesystem::path& runtime, const ProgramRunner& run);

// The last probe's answer; probes when empty or when forced. The lock is
// held only to read or replace the text, never while probing.
class GpuStatusCache {
 public:
  std::string get(bool force, const std::function<std::string()>& probe);

 private:
  std::mutex mu_;
  std::optional<std::string> answer_;
};

// The process-wide cache of `diarize_gpu_status`.
GpuStatusCache& gpu_status_cache();

// The command body: the cached answer unless `force`; a probe that throws
// answers "none".
std::string diarize_gpu_status(std::optional<bool> force);

}  // namespace qedrin::runtime
