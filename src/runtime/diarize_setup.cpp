/*
 * Builds the private Python environment for speaker separation and asks it whether CUDA is usable.
 * install_diarize_env starts its outside programs through a ProgramRunner: first the environment,
 * then pip, PyTorch and pyannote.audio; after them comes the script, and the first failure ends
 * the run. The ready marker ties installing and probing together: an install removes it first and
 * writes it last, and the probe answers "none" while it is gone. The probe's answer stays in a
 * process-wide cache until a forced call replaces it.
 */
#include "runtime/diarize_setup.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/utf8.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "runtime/diarize_script.h"

namespace qedrin::runtime {
namespace fs = std::filesystem;

RunFlag DIARIZE_SETUP_RUNNING{0};
const RunKind DIARIZE_SETUP_RUN{DIARIZE_SETUP_RUNNING, nullptr, kSetupAlreadyRunning};

namespace {

constexpr std::string_view kProbeLine =
    "import torch,sys;sys.stdout.write('gpu' if torch.cuda.is_available() else 'cpu')";

// Hands over to the environment's own interpreter, which finds its
// pyvenv.cfg one folder up from where it lies.
constexpr std::string_view kLauncher = "#!/bin/sh\nexec \"${0%/*}/bin/python\" \"$@\"\n";

fs::path venv_interpreter(const fs::path& runtime) { return python_env_dir(runtime) / "bin" / "python"; }

// Metadata readable (links followed).
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// A variable that is unset, empty or only blanks gives the fallback. Trimming serves the test
// alone; a value that passes is returned as it was set.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  if (v && !std::string_view(trim(v)).empty()) return v;
  return fallback;
}

void send(const DiarizeSetupContext& ctx, std::string_view stage, std::string_view message) {
  // A caller's own callback takes the place of the event; the two are not both sent.
  if (ctx.progress) {
    ctx.progress(stage, message);
    return;
  }
  nlohmann::ordered_json payload;
  payload["stage"] = stage;
  payload["message"] = message;
  emit_event("diarize-setup-progress", payload);
}

// Turns "#import site" into "import site" in every "._pth" file of the
// folder. Anything that cannot be read or written is passed over.
void enable_site_packages(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // replace_file puts its temporary file into the folder being walked. That name ends in a
    // process id and a counter, not in "._pth", so the walk passes over it if it turns up.
    if (!is_valid_utf8(name) || name.size() < 5 || name.compare(name.size() - 5, 5, "._pth") != 0) continue;
    auto read = platform::read_file(it->path());
    if (!read.ok() || !is_valid_utf8(*read)) continue;
    const std::string& text = *read;
    std::string out;
    for (size_t pos = 0;;) {
      size_t hit = text.find("#import site", pos);
      out.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
      if (hit == std::string::npos) break;
      out += "import site";
      // "#import site" is 12 characters long, so the search goes on right behind it. For
      // "a\n#import site\n" the hit is at 2, "a\n" and "import site" are copied, and the next
      // round starts at 14 with the closing newline.
      pos = hit + 12;
    }
    (void)replace_file(it->path(), out);
  }
}

// A virtual environment from the system's Python, with the launcher beside it.
Status make_environment(const DiarizeSetupContext& ctx, const ProgramRunner& run, const fs::path& runtime) {
  // Made without pip so that this step does not depend on ensurepip; install_diarize_env looks for
  // pip afterwards and can name the missing system package in its own message.
  ProgramResult made = run(ctx.config.base_python, {"-m", "venv", "--without-pip", python_env_dir(runtime).string()});
  if (!made.started) {
    return err(
        fmt::format("Python 설치 실패: 시스템 Python({})을 찾지 못했습니다. 터미널에서 "
                    "'sudo apt install python3 python3-venv' 를 실행한 뒤 다시 설치하세요. ({})",
                    ctx.config.base_python, made.start_error));
  }
  // The launcher below is written only after a clean exit. Its mode is 0700 because replace_file's
  // default of 0600 would leave it without the execute bit.
  if (made.exit_code != 0) return err(fmt::format("Python 설치 실패: {}", error_tail(made.err)));
  // Replaces whatever stood there before (a link included).
  return replace_file(python_executable(runtime), kLauncher, 0700);
}

Status pip_install(const ProgramRunner& run, const std::string& python, std::vector<std::string> packages,
                   const std::string& index, std::string_view failure) {
  std::vector<std::string> args{"-m", "pip", "install", "--no-warn-script-location"};
  args.insert(args.end(), packages.begin(), packages.end());
  // With no index given the option is left out altogether, and pip uses the index it is configured
  // with.
  if (!index.empty()) {
    args.emplace_back("--index-url");
    args.push_back(index);
  }
  if (auto st = run_python(run, python, args); !st.ok()) return err(fmt::format("{}: {}", failure, st.error()));
  return ok_status();
}

}  // namespace

fs::path diarize_ready_marker(const fs::path& runtime) { return python_env_dir(runtime) / ".pyannote_ready"; }

bool diarize_env_installed() {
  std::error_code ec;
  // An error while looking counts as not installed.
  return fs::exists(diarize_ready_marker(platform::resolve_runtime_dir()), ec);
}

DiarizeSetupConfig diarize_setup_config_from_env() {
  DiarizeSetupConfig c;
  c.base_python = env_or("VEY_CC_BASE_PYTHON", c.base_python);
  c.torch_index = env_or("VEY_CC_TORCH_INDEX", c.torch_index);
  c.package_index = env_or("VEY_CC_PIP_INDEX", c.package_index);
  return c;
}

std::string error_tail(std::string_view bytes, std::size_t n) {
  const std::string text = decode_utf8_lossy(bytes);
  std::string_view tail(text);
  // Counts characters, not bytes, on text that is already decoded, so the cut cannot split a
  // character. With 700 characters and n = 600 the first 100 are removed. Trimming comes last, so
  // the result may be shorter than n.
  if (std::size_t count = char_count(tail); count > n) tail.remove_prefix(cut_chars(tail, count - n).size());
  return std::string(trim(tail));
}

Status run_python(const ProgramRunner& run, const std::string& program, const std::vector<std::string>& args) {
  ProgramResult r = run(program, args);
  // A program that never started has no standard error to quote, so the start error is handled
  // before the exit code is looked at.
  if (!r.started) return err(r.start_error);
  if (r.exit_code != 0) return err(error_tail(r.err));
  return ok_status();
}

bool has_nvidia_gpu(const ProgramRunner& run) { return run("nvidia-smi", {"-L"}).success(); }

Status install_diarize_env(const DiarizeSetupContext& ctx) {
  const ProgramRunner run = ctx.run ? ctx.run : system_runner();
  const fs::path runtime = ctx.runtime.empty() ? platform::resolve_runtime_dir() : ctx.runtime;
  const fs::path dir = python_env_dir(runtime);
  const std::string python = python_executable(runtime).string();

  // From here on the environment may be half-replaced: it no longer counts
  // as installed until the last step succeeds.
  std::error_code ec;
  // Removing a marker that does not exist is no error, so a first install passes here too. A
  // marker that cannot be removed ends the run before the environment is touched.
  fs::remove(diarize_ready_marker(runtime), ec);
  if (ec) return err(ec.message());

  ec = platform::create_private_folder(dir);
  if (ec) return err(ec.message());

  // Both halves are needed: a launcher without the interpreter behind it cannot run, and an
  // interpreter without the launcher is not found at the path used below. When both stand, the
  // existing environment is kept and only the later steps run again.
  if (!present(python_executable(runtime)) || !present(venv_interpreter(runtime))) {
    send(ctx, "python", "Python 내려받는 중…");
    send(ctx, "python", "Python 설치 중…");
    QEDRIN_TRY_STATUS(make_environment(ctx, run, runtime));
  }
  enable_site_packages(dir);

  // Asking pip for its version shows that it really loads in this environment; the same question
  // is asked again after ensurepip has run.
  if (!run_python(run, python, {"-m", "pip", "--version"}).ok()) {
    send(ctx, "pip", "pip 준비 중…");
    // Debian keeps the module that brings pip in a package of its own.
    if (!run_python(run, python, {"-c", "import ensurepip"}).ok()) {
      return err(
          "pip 설치 실패: 시스템 Python 에 pip 설치 모듈(ensurepip)이 없습니다. 터미널에서 "
          "'sudo apt install python3-venv' 를 실행한 뒤 다시 설치하세요.");
    }
    if (auto st = run_python(run, python, {"-m", "ensurepip", "--upgrade", "--default-pip"}); !st.ok()) {
      return err(fmt::format("pip 설치 실패: {}", st.error()));
    }
    if (auto st = run_python(run, python, {"-m", "pip", "--version"}); !st.ok()) {
      return err(fmt::format("pip 설치 후에도 인식되지 않습니다(site-packages 활성화 문제 가능): {}", st.error()));
    }
  }

  const bool cuda = has_nvidia_gpu(run);
  send(ctx, "torch",
       cuda ? "PyTorch(CUDA GPU) 설치 중… (약 2.5GB, 몇 분 걸릴 수 있음)"
            : "PyTorch(CPU) 설치 중… (수백MB, 몇 분 걸릴 수 있음)");
  QEDRIN_TRY_STATUS(pip_install(run, python, {"--force-reinstall", "torch", "torchaudio"},
                                ctx.config.torch_index + (cuda ? "/whl/cu126" : "/whl/cpu"), "torch 설치 실패"));

  send(ctx, "pyannote", "pyannote.audio 설치 중…");
  QEDRIN_TRY_STATUS(
      pip_install(run, python, {"pyannote.audio", "soundfile"}, ctx.config.package_index, "pyannote.audio 설치 실패"));

  QEDRIN_TRY_STATUS(ctx.write_script ? ctx.write_script(runtime) : write_diarize_script(runtime));
  // Has to stay the last step that can fail, since the marker alone makes the environment count as
  // installed.
  QEDRIN_TRY_STATUS(replace_file(diarize_ready_marker(runtime), "ok"));
  send(ctx, "done", "설치 완료 — 이제 통화 처리 시 자동으로 화자를 구분합니다");
  return ok_status();
}

Result<std::string> install_diarize_env() {
  QEDRIN_TRY_STATUS(install_diarize_env(DiarizeSetupContext{}));
  return std::string("완료");
}

std::string probe_torch_device(const fs::path& runtime, const ProgramRunner& run) {
  const fs::path python = python_executable(runtime);
  if (!present(python) || !present(diarize_ready_marker(runtime))) return "none";
  ProgramResult r = run(python.string(), {"-c", std::string(kProbeLine)});
  // The environment is installed at this point, so a probe that fails, for instance because torch
  // does not import, means "cpu" and not "none".
  if (!r.success()) return "cpu";
  return trim(decode_utf8_lossy(r.out)) == "gpu" ? "gpu" : "cpu";
}

std::string GpuStatusCache::get(bool force, const std::function<std::string()>& probe) {
  if (!force) {
    std::lock_guard lock(mu_);
    if (answer_) return *answer_;
  }
  // Runs without the lock, so a slow probe does not block readers of a stored answer. Two callers
  // that both find the cache empty may both probe, and the later one to finish sets the stored
  // text.
  std::string answer = probe();
  std::lock_guard lock(mu_);
  answer_ = answer;
  return answer;
}

GpuStatusCache& gpu_status_cache() {
  static GpuStatusCache cache;
  return cache;
}

std::string diarize_gpu_status(std::optional<bool> force) {
  // No value for force means the cached answer will do. The catch sits inside the probe, so the
  // "none" it gives is stored like any other answer.
  return gpu_status_cache().get(force.value_or(false), [] {
    try {
      return probe_torch_device(platform::resolve_runtime_dir(), system_runner());
    } catch (...) {
      return std::string("none");
    }
  });
}

}  // namespace qedrin::runtime
