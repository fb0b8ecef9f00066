#pragma once
// The resident engine servers: one whisper-server and one llama-server kept
// running between calls, each in a process-wide slot behind its own lock, on
// a private port of 127.0.0.1. Reused while the model file name stays the
// same, replaced when it changes, stopped on demand and at exit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engines/engine_text.h"
#include "platform/process.h"

namespace qedrin::engines {

struct ResidentServer {
  platform::Child process;
  std::string model;  // the caller's model file name, compared byte for byte
  std::uint16_t port = 0;
};

struct ServerSlot {
  std::mutex mu;
  std::optional<ResidentServer> server;
  // Requests in flight on the server in the slot (see SlotUse).
  std::mutex use_mu;
  std::condition_variable idle;
  std::size_t in_flight = 0;
};

// One request in flight on the server of a slot. While any is held,
// `stop_server_slot_when_idle` and the replacement of that server for another
// model wait for it to end, so one caller's failure or model change never
// kills the server under another caller's request. Release it before
// stopping or replacing the server yourself.
class SlotUse {
 public:
  SlotUse() = default;
  explicit SlotUse(ServerSlot& slot);
  SlotUse(SlotUse&& o) noexcept;
  SlotUse& operator=(SlotUse&& o) noexcept;
  SlotUse(const SlotUse&) = delete;
  SlotUse& operator=(const SlotUse&) = delete;
  ~SlotUse();
  void release();

 private:
  ServerSlot* slot_ = nullptr;
};

struct ServerLease {
  std::uint16_t port = 0;
  SlotUse use;
};

ServerSlot& whisper_server_slot();
ServerSlot& llama_server_slot();

// What tells the two kinds of server apart.
struct ServerKind {
  std::string_view family;  // folder under bin
  std::string_view program;
  std::string_view name;           // "whisper-server" / "llama-server" in messages
  std::string_view model_missing;  // with {} for the model file name
  std::string_view ready_path;
  std::chrono::milliseconds ready_deadline;
  bool language = false;  // adds "-c" "8192" "-ngl" "99"; threads uncapped
};
const ServerKind& whisper_server_kind();
const ServerKind& llama_server_kind();

// The port of a ready server for `model` in the slot, starting (or
// replacing) it when needed. The slot stays locked through the start and
// the readiness wait. Errors, in order of checks: "{name} 가 없습니다(...)",
// the model-missing text, "포트 할당 실패", "{name} 실행 실패: {}",
// "{name} 준비 실패: {}".
Result<std::uint16_t> ensure_server(ServerSlot& slot, const ServerKind& kind, std::string_view model,
                                    const SettingReader& read);
Result<std::uint16_t> ensure_whisper_server(std::string_view model, const SettingReader& read);
Result<std::uint16_t> ensure_llama_server(std::string_view model, const SettingReader& read);

// ensure_server plus one SlotUse taken under the same hold of the slot lock,
// so the server cannot be stopped between the start and the request.
Result<ServerLease> lease_server(ServerSlot& slot, const ServerKind& kind, std::string_view model,
                                 const SettingReader& read);
Result<ServerLease> lease_llama_server(std::string_view model, const SettingReader& read);

// Empties the slot and kills its server, if any; never fails.
void stop_server_slot(ServerSlot& slot);
// Whether the slot's server runs with `model` (the caller's file name).
bool slot_holds_model(ServerSlot& slot, std::string_view model);
// The same once no SlotUse is held on the slot: what a caller whose request
// failed uses, so that a request of another caller is not cut off.
void stop_server_slot_when_idle(ServerSlot& slot);
// The speech server first, then the language server.
void stop_resident_servers();

// Polls GET http://127.0.0.1:{port}{path} every 400 ms (2-second requests)
// until a status below 500; "서버 준비 시간 초과" after the deadline.
Status wait_server_ready(std::uint16_t port, std::string_view path, std::chrono::milliseconds deadline);

// A port the system just handed out on 127.0.0.1; 0 when none.
std::uint16_t free_local_port();

// Only the stored value "0" switches these off.
bool resident_servers_enabled(const SettingReader& read);
bool deep_analysis_enabled(const SettingReader& read);

// Whether the file's metadata can be read (the test for a model file).
bool metadata_readable(const std::filesystem::path& path);

// The largest free graphics memory (MB) that nvidia-smi reports; 0 when there
// is no reading.
unsigned long long query_free_vram_mb();
// The reading of nvidia-smi's output lines.
unsigned long long largest_free_vram(std::string_view output);

}  // namespace qedrin::engines
