/*
 * Keeps at most one running server process in each slot and hands out its port, starting, reusing
 * or replacing it as the requested model changes. The work is in ensure_locked: it returns the
 * port on a model match, and otherwise waits for running requests, kills the old process, spawns a
 * new one and polls it until it answers. The slot's mu guards which server it holds and use_mu
 * guards the count of requests on it; where both are needed, mu is taken first. Ending a use takes
 * only use_mu, so a thread can hold mu while it waits for the count to reach zero.
 */
#include "engines/resident.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/utf8.h"
#include "engines/engine_cancel.h"
#include "engines/engine_files.h"
#include "engines/engine_http.h"
#include "engines/engine_run.h"
#include "platform/runtime_dir.h"

namespace qedrin::engines {
namespace {

// The last few KiB a server wrote to its standard error, read by a thread of
// its own for the server's whole life: the pipe never fills and the buffer
// never grows past kKeep.
class ServerErrors {
 public:
  static constexpr std::size_t kKeep = 16 * 1024;

  // Adds first and then cuts from the front, so the newest bytes survive: 16384 held plus 4096 new
  // makes 20480, and the oldest 4096 go. The cut can fall inside a UTF-8 character.
  void append(std::string_view bytes) {
    std::lock_guard lock(mu_);
    bytes_ += bytes;
    if (bytes_.size() > kKeep) bytes_.erase(0, bytes_.size() - kKeep);
  }
  // The flag changes under the lock, so a reader in after_close cannot check it and then miss the
  // notification.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // What was written, once the pipe has closed or after `patience`.
  std::string after_close(std::chrono::milliseconds patience) {
    // The time limit matters because a process started by the server can hold the pipe open after
    // the server itself has ended. The text is copied under the lock, as the reading thread may
    // still append.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, patience, [this] { return closed_; });
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string bytes_;
  // Never goes back to false, so a call of after_close that comes after the close returns at once.
  bool closed_ = false;
};

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const ServerKind kWhisper{
    kWhisperFolder, kWhisperServerProgram, "whisper-server", "음성 인식 모델이 없습니다({})", "/", 90s, false};
const ServerKind kLlama{kLlamaFolder, kLlamaServerProgram, "llama-server", "요약 모델이 없습니다({})", "/health", 120s,
                        true};

// Chooses by the language flag alone, so a third kind of server would need a branch of its own.
std::string missing_program_text(const ServerKind& kind) {
  return kind.language ? "llama-server 가 없습니다(llama.cpp 재설치)"
                       : "whisper-server 가 없습니다(whisper.cpp 재설치)";
}

// Kills the server's process group; the Child reaps it (at once after SIGKILL).
void terminate(ResidentServer& server) { server.process.kill_tree(); }

// Called with the slot lock held, so no new use can start meanwhile.
void wait_idle(ServerSlot& slot) {
  // Whoever ends a request needs use_mu alone, so the count can fall while the caller keeps the
  // slot lock. There is no time limit: a thread that still holds a SlotUse on this slot would wait
  // for itself forever.
  std::unique_lock lock(slot.use_mu);
  slot.idle.wait(lock, [&] { return slot.in_flight == 0; });
}

// ensure_server's body; the slot lock is held by the caller.
Result<std::uint16_t> ensure_locked(ServerSlot& slot, const ServerKind& kind, std::string_view model,
                                    const SettingReader& read);

// Only the exact text "0" means off, so a value such as "false" counts as on.
bool switched_on(const SettingReader& read, std::string_view key) { return setting_value(read, key) != "0"; }

// Reads the server's error output until the pipe closes (the server and
// everything in its process group are gone).
Result<std::shared_ptr<ServerErrors>> drain_errors(platform::UniqueFd fd) {
  // Shared between the caller and the detached thread, because the thread goes on reading long
  // after a successful start has returned.
  auto errors = std::make_shared<ServerErrors>();
  try {
    // The thread owns the descriptor and closes it when it ends. The constructor throws when the
    // system has no thread to give, and the catch turns that into an error result.
    std::thread([errors, fd = std::move(fd)] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the pipe, reached when the last process holding its write end is gone. A
        // read error other than an interruption ends the loop as well.
        if (n <= 0) break;
        errors->append(std::string_view(buf, static_cast<std::size_t>(n)));
      }
      errors->close();
    }).detach();
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return errors;
}

// Exited, looked at without reaping, so the id stays ours.
bool has_exited(const platform::Child& child) {
  if (!child.running()) return true;
  // waitid also returns 0 when the child is still running, and si_pid then stays 0, so the field
  // and not the return value tells whether it has exited.
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place for the later reap. A failure other than an
  // interruption counts as still running, and the poll then goes on until its deadline.
  while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return false;
  return info.si_pid != 0;
}

// The default value means ready, which is what poll_ready returns on success.
struct Readiness {
  Status status = ok_status();
  bool exited = false;  // the watched process ended before it answered
};

// The readiness poll; with `child`, the wait also ends once that process has
// exited, looked at between requests and through the pause between them.
Readiness poll_ready(std::uint16_t port, std::string_view path, std::chrono::milliseconds deadline,
                     const platform::Child* child) {
  // The deadline is looked at before each probe and not during it, so a last probe and its pause
  // can overrun it by about 2.4 s.
  HttpRequest probe;
  probe.url = local_base_address(port) + std::string(path);
  probe.timeout = 2s;
  auto gone = [child] { return child && has_exited(*child); };
  const auto until = Clock::now() + deadline;
  for (;;) {
    // Looked at before the deadline, so a server that died is reported as ended even when the time
    // has run out too.
    if (gone()) return {err("서버가 종료됨"), true};
    if (Clock::now() >= until) return {err("서버 준비 시간 초과")};
    HttpExchange x = send_http(probe);
    // A status is enough, even if the body then failed. The test is needed because a refused
    // connection leaves the status at 0, which would pass as below 500.
    bool answered = x.outcome == HttpExchange::Outcome::ok || x.outcome == HttpExchange::Outcome::body_failed ||
                    x.outcome == HttpExchange::Outcome::http_status;
    // A 503 keeps the poll going, while a 404 already shows a working server and ends it.
    if (answered && x.status < 500) return {};
    // Sleeps in slices of 20 ms, so an exit during the 400 ms pause is noticed almost at once.
    for (const auto pause_end = Clock::now() + 400ms; Clock::now() < pause_end && !gone();)
      std::this_thread::sleep_for(20ms);
  }
}

// The failure text of a server that ended during its start: its exit code and
// the tail of its error output, as for the command-line engines.
std::string exit_reason(ResidentServer& server, ServerErrors& errors_out) {
  // Called only for a process already seen to have exited. Its last output may still be on the way
  // through the reading thread, hence the wait of up to 500 ms; -1 stands for an exit code that
  // could not be read.
  auto status = server.process.reap();
  const std::string errors = errors_out.after_close(500ms);
  return fmt::format("서버가 시작 중 종료됨 (code {}): {}", status.ok() ? status->code : -1, stderr_tail(errors));
}

}  // namespace

// Follows symbolic links and is true for directories too. It does not show that the file can be
// opened for reading.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Built on the first call, which the language makes thread-safe, and the same object from then on.
ServerSlot& whisper_server_slot() {
  static ServerSlot slot;
  return slot;
}

ServerSlot& llama_server_slot() {
  static ServerSlot slot;
  return slot;
}

const ServerKind& whisper_server_kind() { return kWhisper; }
const ServerKind& llama_server_kind() { return kLlama; }

// Takes only use_mu. To be sure that the counted server is the one whose port was read, create it
// while slot.mu is held, as lease_server does.
SlotUse::SlotUse(ServerSlot& slot) : slot_(&slot) {
  std::lock_guard lock(slot.use_mu);
  ++slot.in_flight;
}

// The count is not touched: the use changes hands, and the emptied source no longer releases
// anything.
SlotUse::SlotUse(SlotUse&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }

SlotUse& SlotUse::operator=(SlotUse&& o) noexcept {
  if (this != &o) {
    // Ends the use held so far. Without this its count would never come down and wait_idle would
    // not return.
    release();
    slot_ = o.slot_;
    o.slot_ = nullptr;
  }
  return *this;
}

SlotUse::~SlotUse() { release(); }

// May be called again or on an empty object, where it does nothing. Waiters are woken on every
// release and check the count themselves.
void SlotUse::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->use_mu);
    --slot_->in_flight;
  }
  slot_->idle.notify_all();
  slot_ = nullptr;
}

Result<std::uint16_t> ensure_server(ServerSlot& slot, const ServerKind& kind, std::string_view model,
                                    const SettingReader& read) {
  // The lock ends with the return, so another thread may replace the server before the port is
  // used. A caller that needs it to stay takes a lease.
  std::lock_guard lock(slot.mu);
  return ensure_locked(slot, kind, model, read);
}

Result<ServerLease> lease_server(ServerSlot& slot, const ServerKind& kind, std::string_view model,
                                 const SettingReader& read) {
  std::lock_guard lock(slot.mu);
  auto port = ensure_locked(slot, kind, model, read);
  if (!port.ok()) return std::move(port).take_error();
  // The use is counted before the lock is released, which leaves no gap in which a stop or a model
  // change could find the slot idle.
  return ServerLease{*port, SlotUse(slot)};
}

// Compares the name and does not ask whether the process still lives. While a server is starting
// this waits, since the start holds the same lock.
bool slot_holds_model(ServerSlot& slot, std::string_view model) {
  std::lock_guard lock(slot.mu);
  return slot.server && slot.server->model == model;
}

Result<ServerLease> lease_llama_server(std::string_view model, const SettingReader& read) {
  return lease_server(llama_server_slot(), kLlama, model, read);
}

namespace {

Result<std::uint16_t> ensure_locked(ServerSlot& slot, const ServerKind& kind, std::string_view model,
                                    const SettingReader& read) {
  // The process is not checked here, so a server that has died stays in the slot until it is
  // stopped or another model is asked for.
  if (slot.server && slot.server->model == model) return slot.server->port;
  if (slot.server) {
    // The old server is gone before the new one is looked for, so two models are not loaded side
    // by side. The price is that a failure further down leaves the slot empty.
    wait_idle(slot);
    std::optional<ResidentServer> old = std::move(slot.server);
    // A moved-from optional still counts as filled, so without the reset the slot would seem to
    // hold a server.
    slot.server.reset();
    terminate(*old);
  }
  const auto runtime = platform::resolve_runtime_dir();
  auto program = find_program_logged(kind.name, runtime, kind.family, kind.program);
  if (!program) return err(missing_program_text(kind));
  const auto model_path = runtime / "models" / std::string(model);
  if (!metadata_readable(model_path)) return err(fmt::format(fmt::runtime(kind.model_missing), model));
  const std::uint16_t port = free_local_port();
  if (port == 0) return err("포트 할당 실패");

  std::size_t threads = cpu_threads_setting(read);
  if (!kind.language) threads = whisper_threads(threads);
  platform::SpawnSpec spec;
  spec.program = program->string();
  // The port was chosen on the loopback address, so the server has to listen on that address too.
  spec.args = {"-m", model_path.string(), "--host", "127.0.0.1", "--port", std::to_string(port)};
  if (kind.language) spec.args.insert(spec.args.end(), {"-c", "8192", "-ngl", "99"});
  spec.args.insert(spec.args.end(), {"-t", std::to_string(threads)});
  // Nobody reads the standard output, while the error output is kept for the message of a failed
  // start.
  spec.out = platform::ChildOutput::null;
  spec.err = platform::ChildOutput::pipe;
  auto child = platform::spawn(spec);
  if (!child.ok()) return err(fmt::format("{} 실행 실패: {}", kind.name, child.error()));

  // Stays a local until it is ready, so the slot does not hold a server that is still loading and
  // an early return ends the process.
  ResidentServer server{std::move(child.value()), std::string(model), port};
  // Drained for the server's whole life, so it never blocks on a full pipe.
  auto errors = drain_errors(std::move(server.process.stderr_fd()));
  if (!errors.ok()) return err(fmt::format("{} 실행 실패: {}", kind.name, errors.error()));  // ~Child kills it
  Readiness ready;
  {
    CancelScope cancellable(server.process.pid());  // cancel_call kills it; the wait then sees it gone
    ready = poll_ready(port, kind.ready_path, kind.ready_deadline, &server.process);
  }
  if (!ready.status.ok()) {
    // There is an exit code to collect only when the process has ended; after a timeout the poll's
    // own text is used.
    const std::string why = ready.exited ? exit_reason(server, **errors) : ready.status.error();
    terminate(server);
    return err(fmt::format("{} 준비 실패: {}", kind.name, why));
  }
  slot.server = std::move(server);
  return port;
}

}  // namespace

Result<std::uint16_t> ensure_whisper_server(std::string_view model, const SettingReader& read) {
  return ensure_server(whisper_server_slot(), kWhisper, model, read);
}

Result<std::uint16_t> ensure_llama_server(std::string_view model, const SettingReader& read) {
  return ensure_server(llama_server_slot(), kLlama, model, read);
}

void stop_server_slot(ServerSlot& slot) {
  // Declared outside the locked block, so the Child is destroyed after the lock is released and
  // other callers do not wait for that.
  std::optional<ResidentServer> taken;
  {
    // A start holds this lock until it succeeds or fails, so a stop that comes meanwhile waits for
    // it. Running requests are not waited for and lose their server.
    std::lock_guard lock(slot.mu);
    taken = std::move(slot.server);
    slot.server.reset();
    if (taken) terminate(*taken);
  }
}

void stop_server_slot_when_idle(ServerSlot& slot) {
  // Declared before the lock guard and therefore destroyed after it, once the slot is free again.
  std::optional<ResidentServer> taken;
  std::lock_guard lock(slot.mu);
  // The slot lock is kept during the wait, so a new lease blocks until the old server is gone and
  // then starts a fresh one.
  wait_idle(slot);
  taken = std::move(slot.server);
  slot.server.reset();
  if (taken) terminate(*taken);
}

void stop_resident_servers() {
  stop_server_slot(whisper_server_slot());
  stop_server_slot(llama_server_slot());
}

// Without a process to watch, a server that has died is noticed only when the deadline runs out.
Status wait_server_ready(std::uint16_t port, std::string_view path, std::chrono::milliseconds deadline) {
  return poll_ready(port, path, deadline, nullptr).status;
}

// Binding to port 0 lets the system choose, and getsockname then tells which port it was. Each
// failure gives 0, which is not a usable port.
std::uint16_t free_local_port() {
  // SOCK_CLOEXEC keeps a program started by another thread at this moment from inheriting the
  // socket.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  std::uint16_t port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool resident_servers_enabled(const SettingReader& read) { return switched_on(read, "resident_servers"); }
bool deep_analysis_enabled(const SettingReader& read) { return switched_on(read, "deep_analysis"); }

// Expects one number per line and keeps the largest, not the sum. "8192\r\n24576\n" gives 24576,
// and a line that is not a number is passed over.
unsigned long long largest_free_vram(std::string_view output) {
  unsigned long long best = 0;
  std::string text = decode_utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack a newline: find then gives npos, the line takes all that is left, and
    // the empty rest ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto v = parse_unsigned_decimal(trim(line), UINT64_MAX); v && *v > best) best = *v;
  }
  return best;
}

unsigned long long query_free_vram_mb() {
  // Not unpacked by the system: PATH only. Missing is common and gives 0, so
  // only a program that runs is logged.
  auto program = find_program({}, {}, "nvidia-smi");
  if (!program) return 0;
  emit_pipeline_log("nvidia-smi", "실행 프로그램: " + program->string());
  platform::SpawnSpec spec;
  spec.program = program->string();
  // These options leave a plain number per card on its own line, the form largest_free_vram reads.
  spec.args = {"--query-gpu=memory.free", "--format=csv,noheader,nounits"};
  auto run = platform::run_captured(spec);
  // A program that fails to run or exits with an error gives 0, the same as no free memory, so
  // callers cannot tell these apart.
  if (!run.ok() || !run->status.success()) return 0;
  return largest_free_vram(run->out);
}

}  // namespace qedrin::engines
