#include "engines/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/utf8.h"

namespace qedrin::engines {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Clock::time_point deadline;
  std::chrono::milliseconds timeout{0};
  bool headers_done = false;
  bool timed_out = false;
  bool refused_body = false;  // status outside 2xx: stop before the body
  long status = 0;
  CURL* curl = nullptr;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // 1xx interim answers are followed by the real one
      t->status = code;
      t->headers_done = true;
      t->deadline = Clock::now() + t->timeout;  // the body gets its own limit
    }
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->status < 200 || t->status > 299) {
    t->refused_body = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() >= t->deadline) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

size_t read_file(char* buffer, size_t size, size_t n, void* arg) {
  return std::fread(buffer, size, n, static_cast<std::FILE*>(arg)) * size;
}

int seek_file(void* arg, curl_off_t offset, int origin) {
  return std::fseek(static_cast<std::FILE*>(arg), static_cast<long>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                           : CURL_SEEKFUNC_FAIL;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

std::string content_type_for(const std::filesystem::path& file) {
  std::string ext = to_lower(file.extension().string());
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

HttpExchange send_http(const HttpRequest& request) {
  global_init();
  HttpExchange out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    out.error = "HTTP 클라이언트를 만들 수 없습니다";
    return out;
  }
  CURL* h = curl.get();
  Transfer t;
  t.curl = h;
  t.timeout = request.timeout;
  t.deadline = Clock::now() + request.timeout;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  struct curl_slist* headers = nullptr;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(nullptr, &curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    headers = curl_slist_append(headers, line.c_str());
    header_guard.release();
    header_guard.reset(headers);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  std::vector<std::unique_ptr<std::FILE, FileCloser>> files;
  if (request.method == "POST") {
    if (!request.form.empty()) {
      mime.reset(curl_mime_init(h));
      for (const auto& part : request.form) {
        curl_mimepart* p = curl_mime_addpart(mime.get());
        curl_mime_name(p, part.name.c_str());
        if (part.file) {
          std::unique_ptr<std::FILE, FileCloser> f(std::fopen(part.file->c_str(), "rb"));
          std::error_code ec;
          auto size = f ? std::filesystem::file_size(*part.file, ec) : 0;
          if (!f || ec) {
            out.outcome = HttpExchange::Outcome::attach_failed;
            out.error = f ? ec.message() : std::strerror(errno);
            return out;
          }
          curl_mime_data_cb(p, static_cast<curl_off_t>(size), read_file, seek_file, nullptr, f.get());
          curl_mime_filename(p, part.file->filename().c_str());
          curl_mime_type(p, part.content_type.c_str());
          files.push_back(std::move(f));
        } else {
          curl_mime_data(p, part.value.data(), part.value.size());
        }
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
      if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    add_header("Expect:");  // no 100-continue round trip
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  if (!t.headers_done) {
    out.outcome = HttpExchange::Outcome::not_sent;
    out.error = t.timed_out ? "operation timed out" : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return out;
  }
  out.status = t.status;
  if (t.status < 200 || t.status > 299) {
    out.outcome = HttpExchange::Outcome::http_status;
    return out;
  }
  if (rc != CURLE_OK) {
    out.outcome = HttpExchange::Outcome::body_failed;
    out.error = t.timed_out ? "operation timed out while reading the body"
                            : std::string("error reading the body: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return out;
  }
  out.outcome = HttpExchange::Outcome::ok;
  out.body = std::move(t.body);
  return out;
}

}  // namespace qedrin::engines
