/*
 * Runs HTTP exchanges over libcurl, with a fresh easy handle per call whose callbacks fill a state
 * struct on the caller's stack. In send_http the header callback records the final status and
 * restarts the deadline, the body callback collects a 2xx body, the progress callback enforces the
 * deadline, and the outcome is then read from that shared state. Downloads and size queries share
 * make_easy, which follows redirects and bounds stalls, and they poll a cancel flag. Curl keeps
 * raw pointers to the state, the error buffer and the POST body, so these must stay alive until
 * curl_easy_perform has returned.
 */
#include "engines/http_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "core/utf8.h"

namespace qedrin::engines {
namespace {

using Clock = std::chrono::steady_clock;

// Both ways of creating a handle go through here first, and call_once makes concurrent first calls
// wait until the global setup has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by the three callbacks of one send_http call. Curl runs them on the thread that is inside
// curl_easy_perform, so no lock is needed.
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

// Curl calls this once per complete header line, including the blank one that ends each head, so
// the blank line is the moment when the status is settled. With a 100 followed by a 200, two blank
// lines arrive and only the second sets headers_done.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // 1xx interim answers are followed by the real one
      t->status = code;
      t->headers_done = true;
      // With a 30 s timeout and a head that ends after 20 s, the deadline moves from 30 s to 50 s
      // after the start.
      t->deadline = Clock::now() + t->timeout;  // the body gets its own limit
    }
  }
  return size * n;
}

// Returning fewer bytes than were offered makes curl fail with a write error. That is the intended
// way to skip the body of a 404, and send_http looks at the status before the curl code so that it
// is not reported as a broken body.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->status < 200 || t->status > 299) {
    t->refused_body = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

// A non-zero return aborts the transfer. Curl also calls this about once a second while nothing
// moves, so a silent server is still caught, though the deadline can be overrun by roughly that
// interval. The flag lets send_http name a timeout instead of a generic abort.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() >= t->deadline) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

// fread counts items and curl wants bytes, hence the multiplication. A result of 0 tells curl that
// the file part has ended.
size_t read_file(char* buffer, size_t size, size_t n, void* arg) {
  return std::fread(buffer, size, n, static_cast<std::FILE*>(arg)) * size;
}

// Curl uses this to rewind a file part when it has to send a body again that it has already begun
// to read.
int seek_file(void* arg, curl_off_t offset, int origin) {
  return std::fseek(static_cast<std::FILE*>(arg), static_cast<long>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                          : CURL_SEEKFUNC_FAIL;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// --- downloads ---

// One wait for an answer head, or one body read, may take this long.
constexpr long kTimeoutSeconds = 3600;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The caller's errbuf needs CURL_ERROR_SIZE bytes and must outlive the returned handle, while curl
// copies the url. The result is empty when curl cannot create a handle, so callers test it before
// setting further options.
Easy make_easy(const std::string& url, char* errbuf) {
  global_init();
  Easy h(curl_easy_init());
  if (!h) return h;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  // No bound on the whole transfer, only on a stalled one.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit of 1 byte per second this ends a transfer only after an hour below
  // that rate. A slow download that keeps moving may run for many hours.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  return h;
}

// Curl fills the buffer with details for some failures only. Callers zero it beforehand, so an
// empty buffer means that the general text for the code has to do.
std::string curl_error(CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

// The caller must have cut off the line end already, because the first loop rejects CR and LF like
// other control characters. Tabs and spaces around the number are accepted, so " 1048576 " gives
// 1048576.
bool parse_content_length(std::string_view v, uint64_t& out) {
  for (char ch : v) {
    auto u = static_cast<unsigned char>(ch);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
  }
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  // from_chars accepts no plus sign, so one is dropped: "+42" gives 42, while "++42" still fails.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // from_chars stops at the first character that is not a digit, so "12, 12" reads 12 but leaves p
  // at the comma and is refused. 18446744073709551616, one above the largest uint64_t, fails
  // through ec.
  return ec == std::errc() && p == v.data() + v.size();
}

struct HeadState {
  // 0 stands for unknown, so a stated length of 0 cannot be told apart from a missing one.
  uint64_t size = 0;
  const RunFlag* cancel = nullptr;
};

// Sees the heads of all answers in a redirect chain, and the reset at each status line leaves just
// the last one to count. A 302 with length 154 followed by a 200 without a length gives 0, not
// 154.
size_t head_header(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<HeadState*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    st->size = 0;  // a new answer after a redirect
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::string_view raw = line.substr(15);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    uint64_t v = 0;
    // A repeated header overwrites the earlier value, and one that does not parse sets the size
    // back to unknown.
    st->size = parse_content_length(raw, v) ? v : 0;
  }
  return size * n;
}

// Without a write callback curl would print body bytes to standard output. Claiming the full count
// lets the transfer go on.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// A null flag means that the request cannot be cancelled. An abort makes curl_easy_perform fail,
// which http_head_size turns into 0.
int head_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* st = static_cast<const HeadState*>(user);
  return st->cancel && st->cancel->load() ? 1 : 0;
}

// The pointers are borrowed from the arguments of http_get and are valid only while that call
// runs.
struct GetState {
  CURL* curl = nullptr;
  const std::function<bool(long)>* on_head = nullptr;
  const std::function<bool(const char*, size_t)>* on_data = nullptr;
  const RunFlag* cancel = nullptr;
  // Set by whichever comes first, the first body block or the end of an answer without a body, so
  // that on_head is not asked twice.
  bool head_done = false;
  // Separates a wanted stop from a network failure, since curl reports both as errors.
  bool stopped = false;
};

// Curl does not deliver the body of a redirect it follows, so the first call belongs to the final
// answer and its status can go to on_head. A refusal there returns before on_data has seen a byte.
size_t get_write(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<GetState*>(user);
  if (!st->head_done) {
    st->head_done = true;
    long status = 0;
    curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*st->on_head)(status)) {
      st->stopped = true;
      return 0;
    }
  }
  if (st->cancel && st->cancel->load()) {
    st->stopped = true;
    return 0;
  }
  // The block is not null-terminated and belongs to curl, so on_data must use or copy it before
  // returning.
  if (!(*st->on_data)(data, size * n)) {
    st->stopped = true;
    return 0;
  }
  return size * n;
}

// Covers the time when no data arrives and get_write is not called, such as while connecting or
// during a stall.
int get_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<GetState*>(user);
  if (st->cancel && st->cancel->load()) {
    st->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Decides by the extension alone and does not open the file. A file named just ".wav" has no
// extension for std::filesystem and gets the fallback type.
std::string content_type_for(const std::filesystem::path& file) {
  std::string ext = to_lower(file.extension().string());
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

// Redirects are not followed here, so a 302 comes back as http_status. A method other than "POST"
// is sent as a GET, and its body and form are ignored.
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
  // The first window covers connecting, sending and waiting for the head. Callers have to set a
  // timeout: with the default of 0 the deadline is already reached when on_progress first runs.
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
  // Curl skips the progress callback unless this is 0, and the deadline would then go unchecked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  struct curl_slist* headers = nullptr;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(nullptr, &curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    headers = curl_slist_append(headers, line.c_str());
    // After the first append the head of the list stays the same, so a reset without this release
    // would free the very list the guard is about to hold.
    header_guard.release();
    header_guard.reset(headers);
  };
  // A pair with an empty value becomes a name, a colon and a blank, which curl takes as leaving
  // the header out.
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  // Curl reads the files during curl_easy_perform, so they stay open here until the function
  // returns.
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
          // The size is asked for only when the file opened, so errno still holds the reason of a
          // failed fopen, and a failed size query reports through ec.
          if (!f || ec) {
            out.outcome = HttpExchange::Outcome::attach_failed;
            out.error = f ? ec.message() : std::strerror(errno);
            return out;
          }
          // The size lets curl announce the length of the whole form in advance. The null argument
          // is the free callback: curl closes nothing and the handle stays with the files vector.
          curl_mime_data_cb(p, static_cast<curl_off_t>(size), read_file, seek_file, nullptr, f.get());
          curl_mime_filename(p, part.file->filename().c_str());
          curl_mime_type(p, part.content_type.c_str());
          files.push_back(std::move(f));
        } else {
          // The explicit length keeps zero bytes inside the value, and curl makes its own copy.
          curl_mime_data(p, part.value.data(), part.value.size());
        }
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
      if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
      // The length has to be given because curl would otherwise stop at the first zero byte.
      // POSTFIELDS also turns the request into a POST and does not copy, so request.body is read
      // in place during the transfer.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // In curl a name and colon with nothing after it removes the header curl would add by itself.
    add_header("Expect:");  // no 100-continue round trip
  }
  // Set after the last add_header, as the list can still be empty before. A null list leaves
  // curl's default headers in place.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  // The order of the checks matters. Without a complete head there is no status to report; a
  // status outside 2xx comes next, because refusing its body makes rc an error too; only then does
  // rc speak about the body.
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

uint64_t http_head_size(const std::string& url, const RunFlag* cancel) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  Easy h = make_easy(url, errbuf);
  if (!h) return 0;
  HeadState st;
  st.cancel = cancel;
  // Makes curl send a HEAD request and not wait for the body that the Content-Length announces.
  curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, head_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, discard);
  // A server that takes the request and never answers holds the HEAD for the
  // stall bound (an hour); a cancel must not wait for it.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, head_progress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &st);
  if (curl_easy_perform(h.get()) != CURLE_OK) return 0;
  return st.size;
}

// A server may ignore the range and answer 200 with the whole file, so a caller that resumes has
// to check for 206 in on_head before it appends anything.
GetOutcome http_get(const std::string& url, uint64_t offset, const std::function<bool(long)>& on_head,
                    const std::function<bool(const char*, size_t)>& on_data, const RunFlag* cancel,
                    const GetLimits& limits) {
  GetOutcome out;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Easy h = make_easy(url, errbuf);
  if (!h) {
    out.error = "HTTP 클라이언트를 만들 수 없습니다";
    return out;
  }
  GetState st;
  st.curl = h.get();
  st.on_head = &on_head;
  st.on_data = &on_data;
  st.cancel = cancel;
  std::string range;
  if (offset > 0) {
    // An offset of 1024 gives "1024-", sent as "Range: bytes=1024-": everything from the byte at
    // index 1024 on.
    range = fmt::format("{}-", offset);
    curl_easy_setopt(h.get(), CURLOPT_RANGE, range.c_str());
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, get_write);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, get_progress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &st);
  if (limits.total.count() > 0) curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Replaces the hour set by make_easy. A stall of 30 allows 30 s to connect and, after that, 30 s
  // below 1 byte per second.
  if (limits.stall.count() > 0) {
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  }
  CURLcode code = curl_easy_perform(h.get());
  out.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &out.status);
  // Curl reports status 0 when no answer arrived, as after a refused connection.
  out.responded = out.status != 0;
  out.aborted_by_us = st.stopped;
  // A 204 or an empty 200 never reaches get_write. If the transfer fails before the first body
  // byte, on_head is not called at all.
  if (code == CURLE_OK && !st.head_done) {
    // An answer without a body: the head decision still has to be made.
    st.head_done = true;
    if (!on_head(out.status)) out.aborted_by_us = true;
  }
  // A wanted stop leaves error empty although curl returned a failure, so callers look at
  // aborted_by_us as well.
  if (code != CURLE_OK && !st.stopped) out.error = curl_error(code, errbuf);
  return out;
}

// Searches the table from the top and keeps the number in either case: 299 has no entry and gives
// "299 <unknown status code>".
std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace qedrin::engines
