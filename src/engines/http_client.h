#pragma once
// One HTTP exchange over libcurl: a new client (and connection) per request,
// a time limit that applies once to getting the status and headers and once
// more to reading the body, and a body that is only read for a 2xx status.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  std::string body;             // POST with `content_type` when `form` is empty
  std::string content_type;
  std::vector<FormPart> form;   // multipart form data, parts in this order
  std::chrono::milliseconds timeout{0};
};

struct HttpExchange {
  enum class Outcome {
    attach_failed,  // a file part could not be opened (nothing was sent)
    not_sent,     // no connection, timeout before the answer, TLS failure, ...
    http_status,  // an answer outside 200..299 (its body is not read)
    body_failed,  // a 2xx answer whose body could not be read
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

}  // namespace qedrin::engines
