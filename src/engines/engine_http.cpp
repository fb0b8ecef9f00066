/*
 * Builds the POST requests for completions and transcriptions, passes them to send_http and turns
 * the answers into text or segments. The public calls join a request builder to send_completion or
 * send_inference, which add the key through with_remote_key, then map the outcome to an error text
 * or read the body. Builder and sender must be given the same EngineBase, because the key is
 * granted on the base's address and the request's own url is not looked at. No state is kept
 * between calls.
 */
#include "engines/engine_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "core/utf8.h"

namespace qedrin::engines {
namespace {

// Missing, unreadable and blank settings all come back as "", so callers test for empty alone. The
// copy is made before the temporary that trim looks into is destroyed.
std::string read_text_setting(const SettingReader& read, std::string_view key) {
  return std::string(trim(setting_value(read, key).value_or("")));
}

HttpRequest completion_request(const EngineBase& base, Json body, std::chrono::seconds timeout) {
  HttpRequest r;
  r.method = "POST";
  r.url = base.address + "/completion";
  r.content_type = "application/json";
  r.body = to_json_text(body);
  r.timeout = timeout;
  return r;
}

// Members in the sorted order of their names.
Json completion_body(const Json* schema, std::uint32_t n_predict, std::string_view prompt, double temperature) {
  Json body = Json::object();
  // Without a schema the member is left out altogether rather than sent as null.
  if (schema) body["json_schema"] = *schema;
  body["n_predict"] = n_predict;
  body["prompt"] = std::string(prompt);
  body["stop"] = Json::array({"<end_of_turn>", "[end of text]"});
  body["temperature"] = temperature;
  return body;
}

// An address as curl reads it: scheme, host (lower case), port (the scheme's
// own when none is written) and path without trailing "/".
struct AddressParts {
  std::string scheme, host, port, path;
};

// Gives nothing unless curl accepts the address and all four parts can be read; an address without
// a scheme is refused, as no flag asks curl to guess one. Curl also resolves "." and ".." segments
// while parsing, so "/gpu/../x" is compared as "/x".
std::optional<AddressParts> address_parts(std::string_view address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Curl allocates the text it hands out, so it is copied and then released with curl_free.
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // The flag fills in 443 for https and 80 for http, so an address that spells out the default
  // port equals one that leaves it out.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(CURLUPART_PATH, 0);
  if (!scheme || !host || !port || !path) return std::nullopt;
  while (!path->empty() && path->back() == '/') path->pop_back();
  // Named in full: a file of this folder has a character-wise one of its own.
  return AddressParts{qedrin::ascii_lower(*scheme), qedrin::ascii_lower(*host), *port, *path};
}

}  // namespace

// Both addresses are parsed before they are compared, so letter case in the host, a default port
// or a trailing "/" makes no difference. If either one cannot be parsed the answer is no.
bool remote_key_allowed(std::string_view address, std::string_view service) {
  auto to = address_parts(address);
  auto issuer = address_parts(service);
  if (!to || !issuer) return false;
  if (to->scheme != "https" && !(to->scheme == "http" && to->host == "127.0.0.1")) return false;
  if (to->scheme != issuer->scheme || to->host != issuer->host || to->port != issuer->port) return false;
  const std::string& base = issuer->path;
  // The prefix must end at a segment border: with a base of "/gpu", "/gpu" and "/gpu/v1" pass,
  // while "/gpu2" fails because its character at index 4 is "2". A service at the root has an
  // empty base, which admits any path. The index stays in range, since a matching path of another
  // length is longer than the base.
  return to->path.compare(0, base.size(), base) == 0 &&
         (to->path.size() == base.size() || to->path[base.size()] == '/');
}

std::string local_base_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

EngineBase local_base(std::uint16_t port) { return {local_base_address(port), false}; }

// Request builders append "/completion" or "/inference" to this address, so the slashes have to go
// first to avoid a doubled one. A value of just "/" counts as not set.
std::optional<EngineBase> remote_url_setting(const SettingReader& read, std::string_view key) {
  std::string url = read_text_setting(read, key);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return std::nullopt;
  return EngineBase{std::move(url), true};
}

void with_remote_key(HttpRequest& request, const EngineBase& base, const SettingReader& read) {
  // Local requests leave before any setting is read, which is what lets complete_json_local pass a
  // null reader.
  if (!base.remote) return;
  // Hand-typed engine addresses reach servers without authentication of
  // their own; the key is only for the service that issued it.
  auto service = remote_url_setting(read, "remote_gpu_url");
  if (!service || !remote_key_allowed(base.address, service->address)) return;
  std::string key = read_text_setting(read, "remote_gpu_key");
  if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
}

HttpRequest completion_json_request(const EngineBase& base, std::string_view prompt, std::uint32_t n_predict,
                                    const Json& schema) {
  return completion_request(base, completion_body(&schema, n_predict, prompt, 0.0), kJsonCompletionTimeout);
}

HttpRequest completion_text_request(const EngineBase& base, std::string_view prompt) {
  return completion_request(base, completion_body(nullptr, 512, prompt, 0.2), kTextCompletionTimeout);
}

// The recording goes in as a path, and trouble attaching it surfaces in send_inference as
// attach_failed. SRT is requested because it carries the segment times.
HttpRequest inference_request(const EngineBase& base, const std::filesystem::path& wav) {
  HttpRequest r;
  r.method = "POST";
  r.url = base.address + "/inference";
  r.form.push_back({"file", {}, wav, content_type_for(wav)});
  r.form.push_back({"response_format", "srt", std::nullopt, {}});
  r.form.push_back({"language", "ko", std::nullopt, {}});
  r.timeout = kInferenceTimeout;
  return r;
}

// Takes the request by value, so the key is added to this call's own copy. An answer that is JSON
// but holds no text `content` is a success with empty text, not an error.
Result<std::string> send_completion(HttpRequest request, const EngineBase& base, const SettingReader& read) {
  with_remote_key(request, base, read);
  HttpExchange x = send_http(request);
  switch (x.outcome) {
    // Completion requests carry no form, so an attach failure needs no wording of its own here.
    case HttpExchange::Outcome::attach_failed:
    case HttpExchange::Outcome::not_sent:
      return err("llama-server 요청 실패: " + x.error);
    case HttpExchange::Outcome::http_status:
      return err(fmt::format("llama-server HTTP {}", x.status));
    case HttpExchange::Outcome::body_failed:
      return err(x.error);
    case HttpExchange::Outcome::ok:
      break;
  }
  auto doc = parse_lenient(x.body);
  if (!doc.ok()) return err(doc.error());
  if (!doc->is_object()) return std::string();  // no `content` to read
  auto it = doc->find("content");
  if (it == doc->end() || !it->is_string()) return std::string();
  return std::string(trim(it->get_ref<const std::string&>()));
}

Result<std::vector<TranscriptSegment>> send_inference(HttpRequest request, const EngineBase& base,
                                                      const SettingReader& read) {
  with_remote_key(request, base, read);
  HttpExchange x = send_http(request);
  switch (x.outcome) {
    case HttpExchange::Outcome::attach_failed:
      return err("오디오 첨부 실패: " + x.error);
    case HttpExchange::Outcome::not_sent:
      return err("whisper-server 요청 실패: " + x.error);
    case HttpExchange::Outcome::http_status:
      return err(fmt::format("whisper-server HTTP {}", x.status));
    case HttpExchange::Outcome::body_failed:
      return err(x.error);
    case HttpExchange::Outcome::ok:
      break;
  }
  std::string text = decode_utf8_lossy(x.body);
  auto segs = parse_srt(text);
  // SRT is tried first, and the JSON form is read when it yields no segments. A body that fits
  // neither, or whose text is blank, gives an empty list and not an error.
  if (!segs.empty()) return segs;
  auto doc = parse_lenient(text);
  if (doc.ok() && doc->is_object()) {
    auto it = doc->find("text");
    if (it != doc->end() && it->is_string()) {
      std::string_view t = trim(it->get_ref<const std::string&>());
      if (!t.empty()) return std::vector<TranscriptSegment>{{std::string(t), 0.0, 0.0}};
    }
  }
  return std::vector<TranscriptSegment>{};
}

Result<std::string> llama_complete_json(const EngineBase& base, std::string_view prompt, std::uint32_t n_predict,
                                        const Json& schema, const SettingReader& read) {
  return send_completion(completion_json_request(base, prompt, n_predict, schema), base, read);
}

Result<std::string> complete_json_local(std::string_view prompt, const Json& schema, std::uint16_t port) {
  return llama_complete_json(local_base(port), prompt, 512, schema, nullptr);
}

Result<std::string> llama_complete_text(const EngineBase& base, std::string_view prompt, const SettingReader& read) {
  return send_completion(completion_text_request(base, prompt), base, read);
}

Result<std::vector<TranscriptSegment>> whisper_inference_request(const EngineBase& base,
                                                                 const std::filesystem::path& wav,
                                                                 const SettingReader& read) {
  return send_inference(inference_request(base, wav), base, read);
}

}  // namespace qedrin::engines
