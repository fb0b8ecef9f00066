#pragma once
// The one HTTP client of the program, over libcurl.
//
// `send_http`: one exchange with an engine server: a new client (and
// connection) per request, a time limit that applies once to getting the
// status and headers and once more to reading the body, and a body that is
// only read for a 2xx status.
//
// `http_get` / `http_head_size`: downloads: redirects followed, no bound on
// the whole transfer unless the caller sets one, always one on a stalled
// transfer, the body handed over in blocks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run_flags.h"

namespace qedrin::engines {

struct FormPart {
  std::string name;
  std::string value;                          // text parts
  std::optional<std::filesystem::path> file;  // file parts: streamed from this file
  std::string content_type;                   // file parts
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST with `content_type` when `form` is empty
  std::string content_type;
  std::vector<FormPart> form;  // multipart form data, parts in this order
  std::chrono::milliseconds timeout{0};
};

struct HttpExchange {
  enum class Outcome {
    attach_failed,  // a file part could not be opened (nothing was sent)
    not_sent,       // no connection, timeout before the answer, TLS failure, ...
    http_status,    // an answer outside 200..299 (its body is not read)
    body_failed,    // a 2xx answer whose body could not be read
    ok,
  };
  Outcome outcome = Outcome::not_sent;
  long status = 0;
  std::string body;
  std::string error;  // the client's error text; the OS text for attach_failed
};

HttpExchange send_http(const HttpRequest& request);

// The content type sent for a file of this name ("audio/wav" for .wav).
std::string content_type_for(const std::filesystem::path& file);

// Content-Length of a HEAD answer (whatever its status); 0 when missing,
// unparsable, the request failed or `cancel` was set meanwhile.
uint64_t http_head_size(const std::string& url, const RunFlag* cancel = nullptr);

struct GetOutcome {
  bool responded = false;      // a status line arrived
  long status = 0;             // final status after redirects
  bool aborted_by_us = false;  // on_head/on_data asked to stop, or cancel was seen
  bool timed_out = false;      // a limit of GetLimits (or the stall bound) ran out
  std::string error;           // the client's error text when the transfer failed
};

struct GetLimits {
  std::chrono::milliseconds total{0};  // the whole transfer, connect included; 0: unbounded
  std::chrono::seconds stall{0};       // no byte for this long ends it; 0: an hour
};

// GET with `Range: bytes=offset-` when offset > 0. `on_head` runs once,
// before the first body bytes (or after the answer when it has no body),
// with the final status; returning false stops without reading the body.
// `on_data` gets each block as it arrives; returning false stops.
// `cancel`, when set to true, stops the transfer at the next block.
GetOutcome http_get(const std::string& url, uint64_t offset, const std::function<bool(long)>& on_head,
                    const std::function<bool(const char*, size_t)>& on_data, const RunFlag* cancel,
                    const GetLimits& limits = {});

// "404 Not Found"; "<unknown status code>" in place of a missing phrase.
std::string status_with_reason(long status);

}  // namespace qedrin::engines
