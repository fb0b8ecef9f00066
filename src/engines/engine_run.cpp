#include "engines/engine_run.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/utf8.h"
#include "engines/engine_cancel.h"
#include "engines/engine_files.h"
#include "engines/engine_text.h"

namespace qedrin::engines {

namespace {
// The slot and a lock around "read the slot and kill": the runner clears the
// slot under the same lock before it reaps, so a kill can only reach our own
// (possibly exited, never reaped) child and never a process that reused its id.
std::atomic<std::uint32_t> g_current_engine_pid{0};
std::mutex g_kill_mutex;
std::vector<pid_t> g_starting;  // servers in their readiness wait, under g_kill_mutex
std::atomic<std::uint64_t> g_cancels{0};

void emit_quietly(std::string_view event, const nlohmann::ordered_json& payload) {
  try {
    emit_event(event, payload);
  } catch (...) {
  }
}
}  // namespace

void emit_pipeline_progress(std::string_view stage, std::string_view message) {
  nlohmann::ordered_json p;
  p["stage"] = decode_utf8_lossy(stage);
  p["message"] = decode_utf8_lossy(message);
  emit_quietly("pipeline-progress", p);
}

void emit_pipeline_log(std::string_view label, std::string_view line) {
  nlohmann::ordered_json p;
  p["label"] = decode_utf8_lossy(label);
  p["line"] = decode_utf8_lossy(line);
  emit_quietly("pipeline-log", p);
}

std::optional<std::filesystem::path> find_program_logged(std::string_view label,
                                                         const std::filesystem::path& runtime_dir,
                                                         std::string_view folder, std::string_view program) {
  std::string tried;
  for (auto name : program_names(program)) {
    if (auto found = find_program(runtime_dir, folder, name)) {
      emit_pipeline_log(label, "실행 프로그램: " + found->string());
      return found;
    }
    if (!tried.empty()) tried += ", ";
    tried += name;
  }
  emit_pipeline_log(
      label, "프로그램을 찾지 못했습니다: " + tried + " — 찾아본 곳: " + program_search_places(runtime_dir, folder));
  return std::nullopt;
}

std::string forward_engine_output(int fd, std::string_view label) {
  return platform::read_lf_chunks(fd, [label](std::string_view chunk) {
    std::string text = decode_utf8_lossy(chunk);
    // Trailing white space goes first, so a CR of a CRLF line end does not
    // count as a rewrite of the line and empty it.
    std::string_view latest = trim_end(text);
    if (auto cr = latest.rfind('\r'); cr != std::string_view::npos) latest.remove_prefix(cr + 1);
    if (!is_ffmpeg_banner_line(latest)) emit_pipeline_log(label, latest);
  });
}

Result<EngineRun> run_engine_logged(const EngineCommand& cmd, std::string_view label) {
  platform::SpawnSpec spec;
  spec.program = cmd.program.string();
  spec.args = cmd.args;
  spec.env = cmd.env;
  auto child = platform::spawn(spec);
  if (!child) return err(std::string(label) + " 실행 실패: " + child.error());

  g_current_engine_pid.store(static_cast<std::uint32_t>(child->pid()));

  std::string out, errb;
  std::thread out_reader, err_reader;
  const std::string lbl(label);
  int out_fd = child->stdout_fd().get();
  int err_fd = child->stderr_fd().get();
  auto reader = [&lbl](int fd, std::string& sink) {
    try {
      sink = forward_engine_output(fd, lbl);
    } catch (...) {
      sink.clear();
    }
  };
  try {
    out_reader = std::thread(reader, out_fd, std::ref(out));
    err_reader = std::thread(reader, err_fd, std::ref(errb));
  } catch (const std::exception& e) {
    // The child must not run unattended: stop it and report.
    {
      std::lock_guard lock(g_kill_mutex);
      g_current_engine_pid.store(0);
    }
    child->kill_tree();
    child->stdout_fd().reset();
    child->stderr_fd().reset();
    if (out_reader.joinable()) out_reader.join();
    (void)child->reap();
    return err(lbl + " 실행 실패: " + e.what());
  }

  Status exited = child->wait_exited();
  {
    std::lock_guard lock(g_kill_mutex);
    g_current_engine_pid.store(0);
  }
  // What the engine started and left behind still holds its output open, so
  // the readers would wait for ever, past any cancel; its group is ended
  // while the engine is unreaped and the group's id cannot have been reused.
  child->kill_tree();
  Result<platform::ExitStatus> status = exited.ok() ? child->reap() : Result<platform::ExitStatus>(err(exited.error()));
  out_reader.join();
  err_reader.join();
  if (!status) return err(lbl + " 대기 실패: " + status.error());
  return EngineRun{std::move(out), std::move(errb), *status};
}

std::uint64_t cancels_asked() { return g_cancels.load(); }

void cancel_call() {
  std::lock_guard lock(g_kill_mutex);
  g_cancels.fetch_add(1);
  std::uint32_t pid = g_current_engine_pid.load();
  if (pid != 0) platform::kill_process_group(static_cast<pid_t>(pid));
  for (pid_t p : g_starting) platform::kill_process_group(p);
}

CancelScope::CancelScope(pid_t pid) : pid_(pid) {
  std::lock_guard lock(g_kill_mutex);
  g_starting.push_back(pid);
}

CancelScope::~CancelScope() {
  std::lock_guard lock(g_kill_mutex);
  std::erase(g_starting, pid_);
}

std::uint32_t current_engine_pid() { return g_current_engine_pid.load(); }

}  // namespace qedrin::engines
