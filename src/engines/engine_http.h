#pragma once
// Requests to the speech and language engine servers, local (resident) or
// remote: llama.cpp's POST /completion and whisper.cpp's POST /inference.
// Each call builds its own client and sends one request; the caller decides
// the order of servers and words the failures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "engines/engine_text.h"
#include "engines/http_client.h"
#include "engines/subtitles.h"

namespace qedrin::engines {

// Where a request goes. Only remote servers get the remote processing key.
struct EngineBase {
  std::string address;  // without a trailing "/"
  bool remote = false;
};

// "http://127.0.0.1:{port}".
std::string local_base_address(std::uint16_t port);
EngineBase local_base(std::uint16_t port);

// The setting trimmed and stripped of every trailing "/"; nothing when it is
// missing, unreadable or empty after that.
std::optional<EngineBase> remote_url_setting(const SettingReader& read, std::string_view key);

// Whether the remote processing key may go to `address`: it lies at or under
// the issuing service's address (`remote_gpu_url`; same scheme, host and port,
// path below its path) and travels over https or to 127.0.0.1.
bool remote_key_allowed(std::string_view address, std::string_view service);

// Adds "Authorization: Bearer {remote_gpu_key}" to requests for a remote
// server when the key is set and remote_key_allowed holds; never fails.
void with_remote_key(HttpRequest& request, const EngineBase& base, const SettingReader& read);

inline constexpr std::chrono::seconds kJsonCompletionTimeout{900};
inline constexpr std::chrono::seconds kTextCompletionTimeout{1800};
inline constexpr std::chrono::seconds kInferenceTimeout{3600};

// Progress texts of the routes that fall back from a remote or resident
// server; "{}" is the failure's text.
inline constexpr std::string_view kRemoteFailed = "원격 서버 실패, 로컬로 전환: {}";
inline constexpr std::string_view kResidentToCli = "상주 서버 실패, CLI 로 전환: {}";

// The requests as they go out, before the key is added.
HttpRequest completion_json_request(const EngineBase& base, std::string_view prompt, std::uint32_t n_predict,
                                    const Json& schema);
HttpRequest completion_text_request(const EngineBase& base, std::string_view prompt);
HttpRequest inference_request(const EngineBase& base, const std::filesystem::path& wav);

// The answer's `content`, trimmed (empty when missing or not a text).
// Errors: "llama-server 요청 실패: {}", "llama-server HTTP {}", or the
// client's own text when the answer body is unreadable or not JSON.
Result<std::string> llama_complete_json(const EngineBase& base, std::string_view prompt, std::uint32_t n_predict,
                                        const Json& schema, const SettingReader& read);
Result<std::string> complete_json_local(std::string_view prompt, const Json& schema, std::uint16_t port);
Result<std::string> llama_complete_text(const EngineBase& base, std::string_view prompt, const SettingReader& read);

// The answer read as SRT, else as {"text": ...} giving one segment at 0.
// Errors: "오디오 첨부 실패: {}", "whisper-server 요청 실패: {}",
// "whisper-server HTTP {}", or the client's own text.
Result<std::vector<TranscriptSegment>> whisper_inference_request(const EngineBase& base,
                                                                 const std::filesystem::path& wav,
                                                                 const SettingReader& read);

// The same requests with a caller's timeout (tests use short ones).
Result<std::string> send_completion(HttpRequest request, const EngineBase& base, const SettingReader& read);
Result<std::vector<TranscriptSegment>> send_inference(HttpRequest request, const EngineBase& base,
                                                      const SettingReader& read);

}  // namespace qedrin::engines
