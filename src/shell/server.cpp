#include "shell/server.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/dispatcher.h"
#include "app/guarded.h"
#include "core/json.h"
#include "shell/acl.h"
#include "shell/dir_listing.h"
#include "shell/gate.h"
#include "shell/page_message.h"
#include "shell/start_codes.h"

namespace qedrin::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kMaxRangeBytes = 16ull << 20;
constexpr std::size_t kMaxMessageBytes = 64u << 20;
// Messages up to this size are read on the network thread; larger ones on a
// worker, so one page's big message does not hold up the others.
constexpr std::size_t kInlineMessageBytes = 32u << 10;
// File answers go out in chunks read off the network thread, a bounded number
// at a time; the rest wait for a slot.
constexpr std::size_t kFileChunkBytes = 64u << 10;
constexpr std::size_t kMaxFileAnswers = 16;
constexpr auto kFileWriteTimeout = std::chrono::seconds(60);
// Reading, writing and small parses of many pages at once spread over these.
constexpr std::size_t kNetworkThreads = 3;

std::string dump(const json& j) { return dump_reply(j); }

std::optional<std::string_view> field(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

template <class Body>
void security_headers(http::response<Body>& res) {
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "same-origin");
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 128) return false;
  for (unsigned char c : label)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Counts the file answers in flight; a request beyond the bound waits.
class FileSlots {
 public:
  explicit FileSlots(std::size_t count) : free_(count) {}
  void acquire(std::function<void()> granted) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (free_ == 0) {
        waiting_.push_back(std::move(granted));
        return;
      }
      --free_;
    }
    granted();
  }
  // At shutdown: nothing more is granted.
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(waiting_);
    }
  }
  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (waiting_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next();
  }

 private:
  std::mutex mu_;
  std::size_t free_;
  bool closed_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace

class Page;

struct Server::Impl {
  ServerOptions options;
  GateConfig gate;
  std::string page_csp;

  // Declared before the io_context: sessions unregister when it destroys them.
  mutable std::mutex pages_mu;
  std::map<std::uint64_t, std::weak_ptr<Page>> pages;
  std::atomic<std::uint64_t> next_page{1};
  std::atomic<std::uint64_t> next_subscription{1};

  mutable StartCodes start_codes;
  FileSlots file_slots{kMaxFileAnswers};

  // Joined by ~Server before anything goes; destroyed after the io_context,
  // whose pending handlers hold pages with strands on `workers`.
  std::unique_ptr<net::thread_pool> file_reads;
  std::unique_ptr<net::thread_pool> workers;

  // Every connection is on its own strand, so several threads may run it.
  net::io_context ioc{static_cast<int>(kNetworkThreads)};
  tcp::acceptor acceptor{ioc};
  std::optional<net::signal_set> signals;

  void accept();
  void run_command(std::shared_ptr<Page> page, json id, std::string cmd, json args,
                   std::optional<std::vector<std::uint8_t>> bytes);
  void refuse_message(const std::shared_ptr<Page>& page, PageMessageError error);
  std::shared_ptr<Page> find_page(std::uint64_t id) const;
};

// One WebSocket: the page's command and event channel.
class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(tcp::socket&& socket, Server::Impl& server, std::string label)
      : ws_(std::move(socket)),
        server_(server),
        label_(std::move(label)),
        id_(server.next_page++),
        parse_strand_(net::make_strand(server.workers->get_executor())) {}

  ~Page() {
    std::lock_guard lock(server_.pages_mu);
    server_.pages.erase(id_);
  }

  std::uint64_t id() const { return id_; }
  const std::string& label() const { return label_; }

  void start(http::request<http::string_body> req) {
    ws_.read_message_max(kMaxMessageBytes);
    // One frame per message: fragments of a reply would meet delayed ACKs.
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set("X-Content-Type-Options", "nosniff");
      res.set("X-Frame-Options", "DENY");
      res.set("Referrer-Policy", "same-origin");
    }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(self->server_.pages_mu);
        self->server_.pages[self->id_] = self;
      }
      self->read();
    });
  }

  // Thread-safe: queues frames in order; a binary frame right after its header.
  void send(std::string text, std::optional<std::string> binary = std::nullopt) {
    net::post(ws_.get_executor(),
              [self = shared_from_this(), text = std::move(text), binary = std::move(binary)]() mutable {
                self->queue_.push_back({false, std::move(text)});
                if (binary) self->queue_.push_back({true, std::move(*binary)});
                if (!self->writing_) self->write_next();
              });
  }

  bool listens_to(std::string_view event) const {
    std::lock_guard lock(subs_mu_);
    for (const auto& [name, id] : subs_)
      if (name == event) return true;
    return false;
  }
  void add_subscription(std::string event, std::uint64_t id) {
    std::lock_guard lock(subs_mu_);
    subs_.emplace(std::move(event), id);
  }
  bool remove_subscription(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(subs_mu_);
    return subs_.erase({event, id}) > 0;
  }

  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

 private:
  struct Frame {
    bool binary;
    std::string data;
  };

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->on_message();
      self->read();
    });
  }

  // Small messages are read here; big ones, and any that arrive while one is
  // still queued (a byte body must follow its header), in order on a worker.
  void on_message() {
    const bool text = ws_.got_text();
    if (buffer_.size() <= kInlineMessageBytes && queued_.load() == 0) {
      handle(text, buffer_);
      buffer_.consume(buffer_.size());
      return;
    }
    auto data = std::make_shared<beast::flat_buffer>(std::move(buffer_));
    buffer_ = beast::flat_buffer();
    ++queued_;
    net::post(parse_strand_, [self = shared_from_this(), text, data] {
      self->handle(text, *data);
      --self->queued_;
    });
  }

  void handle(bool text, const beast::flat_buffer& buffer) {
    const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (!text) {
      if (!awaiting_bytes_) return;
      auto pending = std::move(*awaiting_bytes_);
      awaiting_bytes_.reset();
      server_.run_command(shared_from_this(), std::move(pending.id), std::move(pending.cmd), json::object(),
                          std::vector<std::uint8_t>(data.begin(), data.end()));
      return;
    }
    auto parsed = parse_page_message(data);
    if (auto* e = std::get_if<PageMessageError>(&parsed))
      return server_.refuse_message(shared_from_this(), std::move(*e));
    auto& msg = std::get<PageMessage>(parsed);
    if (msg.bytes_follow) {
      awaiting_bytes_ = Pending{std::move(msg.id), std::move(msg.cmd)};
      return;
    }
    server_.run_command(shared_from_this(), std::move(msg.id), std::move(msg.cmd), std::move(msg.args), std::nullopt);
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(net::buffer(queue_.front().data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      self->queue_.pop_front();
      self->write_next();
    });
  }

  struct Pending {
    json id;
    std::string cmd;
  };

  websocket::stream<beast::tcp_stream> ws_;
  Server::Impl& server_;
  std::string label_;
  std::uint64_t id_;
  beast::flat_buffer buffer_;
  std::deque<Frame> queue_;
  bool writing_ = false;
  std::optional<Pending> awaiting_bytes_;
  net::strand<net::thread_pool::executor_type> parse_strand_;
  std::atomic<int> queued_{0};
  mutable std::mutex subs_mu_;
  std::set<std::pair<std::string, std::uint64_t>> subs_;
};

namespace {

// One HTTP connection; hands WebSocket upgrades over to a Page.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(1u << 20);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->handle(parser_release(*self));
    });
  }

  static http::request<http::string_body> parser_release(HttpSession& s) { return s.parser_->release(); }

  template <class Body>
  void write(std::shared_ptr<http::response<Body>> res) {
    security_headers(*res);
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  void text(const http::request<http::string_body>& req, http::status status, std::string body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    res->keep_alive(req.keep_alive());
    res->body() = std::move(body);
    write(res);
  }

  void handle(http::request<http::string_body> req) {
    const std::string target(req.target());
    RequestHead head;
    head.method = std::string_view(req.method_string().data(), req.method_string().size());
    head.target = target;
    head.host = field(req, http::field::host);
    head.origin = field(req, http::field::origin);
    if (auto it = req.find("Sec-Fetch-Site"); it != req.end())
      head.sec_fetch_site = std::string_view(it->value().data(), it->value().size());
    head.cookie = field(req, http::field::cookie);
    head.websocket_upgrade = websocket::is_upgrade(req);

    const GateDecision gate = check_request(head, server_.gate);
    if (gate.verdict == GateVerdict::refuse) {
      std::fprintf(stderr, "요청 거부 (%s %s): %s\n", std::string(head.method).c_str(),
                   std::string(target_path(target)).c_str(), gate.reason.c_str());
      return text(req, http::status::forbidden, "접근이 거부되었습니다: " + gate.reason);
    }
    if (gate.verdict == GateVerdict::start_session) {
      if (!server_.start_codes.redeem(gate.start_code)) {
        std::fprintf(stderr, "요청 거부 (%s %s): 쓰였거나 만료된 시작 코드\n", std::string(head.method).c_str(),
                     std::string(kStartPath).c_str());
        return text(req, http::status::forbidden,
                    "접근이 거부되었습니다: 시작 주소는 한 번만, 잠시 동안만 쓸 수 있습니다. 이미 쓰였거나 "
                    "만료되었습니다");
      }
      auto res = std::make_shared<http::response<http::string_body>>(http::status::see_other, req.version());
      res->set(http::field::location, session_landing(server_.gate));
      res->set(http::field::set_cookie, session_cookie(server_.gate));
      res->set(http::field::cache_control, "no-store");
      res->keep_alive(req.keep_alive());
      return write(res);
    }

    const std::string_view path = target_path(target);
    if (head.websocket_upgrade) {
      if (path != kSocketPath) return text(req, http::status::not_found, "없는 주소입니다");
      auto label = percent_decode(query_value(target, "label").value_or("main"));
      if (!label || !valid_label(*label)) return text(req, http::status::bad_request, "창 이름이 올바르지 않습니다");
      stream_.expires_never();
      std::make_shared<Page>(stream_.release_socket(), server_, *label)->start(std::move(req));
      return;
    }
    const bool head_only = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head_only)
      return text(req, http::status::method_not_allowed, "허용되지 않는 요청 방식입니다");
    if (path == "/" || path == "/index.html" || path.starts_with("/assets/")) return asset(req, path, head_only);
    if (path == kLocalFilePath) return local_file(req, target, head_only);
    if (path == kDirListPath) return dir_listing(req, target);
    return text(req, http::status::not_found, "없는 주소입니다");
  }

  void asset(const http::request<http::string_body>& req, std::string_view path, bool head_only) {
    const bool is_page = path == "/" || path == "/index.html";
    const Asset* a = server_.options.context->assets.find(is_page ? "/index.html" : path);
    if (!a) return text(req, http::status::not_found, "없는 주소입니다");
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->set(http::field::content_type, a->mime);
    if (is_page) {
      res->set("Content-Security-Policy", server_.page_csp);
      res->set(http::field::cache_control, "no-store");
    } else {
      res->set(http::field::cache_control, "public, max-age=31536000, immutable");
    }
    const auto accept = field(req, http::field::accept_encoding).value_or("");
    const bool brotli = accept.find("br") != std::string_view::npos;
    res->set(http::field::vary, "Accept-Encoding");
    if (brotli) res->set(http::field::content_encoding, "br");
    const std::string& body = brotli ? a->brotli : a->raw;
    res->keep_alive(req.keep_alive());
    if (head_only) {
      res->content_length(body.size());
      security_headers(*res);
      http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
        if (!ec) self->read();
      });
      return;
    }
    res->body() = body;
    write(res);
  }

  void local_file(const http::request<http::string_body>& req, std::string_view target, bool head_only) {
    const auto encoded = query_value(target, "path");
    if (!encoded) return text(req, http::status::bad_request, "파일 경로가 없습니다");
    auto resolved = resolve_local_file(*encoded, server_.options.file_scope);
    if (auto* e = std::get_if<LocalFileError>(&resolved))
      return text(req, static_cast<http::status>(e->status), e->message);
    const auto& file = std::get<ResolvedFile>(resolved);
    const ByteRange range = parse_range(field(req, http::field::range).value_or(""), file.size, kMaxRangeBytes);
    const std::string mime = mime_for_path(file.path);

    if (range.kind == ByteRange::unsatisfiable) {
      auto res =
          std::make_shared<http::response<http::string_body>>(http::status::range_not_satisfiable, req.version());
      res->set(http::field::content_range, "bytes */" + std::to_string(file.size));
      res->set(http::field::accept_ranges, "bytes");
      res->keep_alive(req.keep_alive());
      return write(res);
    }
    const bool partial = range.kind == ByteRange::partial;
    const std::uint64_t first = partial ? range.first : 0;
    const std::uint64_t len = partial ? range.last - range.first + 1 : file.size;
    auto res = std::make_shared<http::response<http::empty_body>>(
        partial ? http::status::partial_content : http::status::ok, req.version());
    res->set(http::field::content_type, mime);
    res->set(http::field::accept_ranges, "bytes");
    res->set(http::field::cache_control, "no-store");
    if (partial)
      res->set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                               "/" + std::to_string(file.size));
    res->keep_alive(req.keep_alive());
    res->content_length(len);
    security_headers(*res);
    if (head_only) {
      http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
        if (!ec) self->read();
      });
      return;
    }
    server_.file_slots.acquire([self = shared_from_this(), res, path = file.path, first, len]() mutable {
      net::post(self->stream_.get_executor(), [self, res = std::move(res), path = std::move(path), first, len] {
        self->send_file(res, path, first, len);
      });
    });
  }

  // One file answer in flight: owns the slot, the descriptor and one chunk.
  struct FileAnswer {
    explicit FileAnswer(Server::Impl& s) : server(s) {}
    ~FileAnswer() {
      if (fd >= 0) ::close(fd);
      server.file_slots.release();
    }
    Server::Impl& server;
    std::shared_ptr<http::response<http::empty_body>> head;
    std::optional<http::response_serializer<http::empty_body>> serializer;
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t remain = 0;
    std::vector<char> chunk;
  };

  // Holds a slot (taken by the caller); the head, then the bytes in chunks.
  void send_file(std::shared_ptr<http::response<http::empty_body>> head, const std::filesystem::path& path,
                 std::uint64_t first, std::uint64_t len) {
    auto answer = std::make_shared<FileAnswer>(server_);
    answer->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (answer->fd < 0) {
      answer.reset();
      http::request<http::string_body> req(http::verb::get, "", head->version());
      req.keep_alive(head->keep_alive());
      return text(req, http::status::not_found, "파일을 열지 못했습니다");
    }
    answer->head = std::move(head);
    answer->offset = first;
    answer->remain = len;
    answer->serializer.emplace(*answer->head);
    stream_.expires_after(kFileWriteTimeout);
    http::async_write_header(stream_, *answer->serializer,
                             [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                               if (ec) return self->drop();
                               self->next_chunk(answer);
                             });
  }

  void next_chunk(std::shared_ptr<FileAnswer> answer) {
    if (answer->remain == 0) {
      const bool keep = answer->head->keep_alive();
      answer.reset();  // frees the slot before this connection reads again
      if (keep) return read();
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    net::post(*server_.file_reads, [self = shared_from_this(), answer = std::move(answer)]() mutable {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(answer->remain, kFileChunkBytes));
      answer->chunk.resize(want);
      const ssize_t got = ::pread(answer->fd, answer->chunk.data(), want, static_cast<off_t>(answer->offset));
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer), got]() mutable {
        // The file shrank or failed: the promised length cannot be kept.
        if (got <= 0) return self->drop();
        answer->chunk.resize(static_cast<std::size_t>(got));
        answer->offset += static_cast<std::uint64_t>(got);
        answer->remain -= static_cast<std::uint64_t>(got);
        self->stream_.expires_after(kFileWriteTimeout);
        net::async_write(self->stream_, net::buffer(answer->chunk),
                         [self, answer](beast::error_code ec, std::size_t) mutable {
                           if (ec) return self->drop();
                           self->next_chunk(std::move(answer));
                         });
      });
    });
  }

  void drop() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  // The in-page picker's folder view: names only, never file contents.
  void dir_listing(const http::request<http::string_body>& req, std::string_view target) {
    auto path = percent_decode(query_value(target, "path").value_or(""));
    auto exts = percent_decode(query_value(target, "ext").value_or(""));
    if (!path || !exts) return text(req, http::status::bad_request, "경로가 올바르지 않습니다");
    auto listing = list_directory(*path, query_value(target, "files") == "1", split_extensions(*exts));
    if (!listing) return text(req, http::status::not_found, listing.error());
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    res->keep_alive(req.keep_alive());
    res->body() = dump(listing_json(*listing));
    write(res);
  }

  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    } else {
      // Replies go out at once instead of waiting for the peer's delayed ACK.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), *this)->start();
    }
    accept();
  });
}

std::shared_ptr<Page> Server::Impl::find_page(std::uint64_t id) const {
  std::lock_guard lock(pages_mu);
  auto it = pages.find(id);
  return it == pages.end() ? nullptr : it->second.lock();
}

void Server::Impl::refuse_message(const std::shared_ptr<Page>& page, PageMessageError error) {
  page->send(dump(json{{"id", std::move(error.id)}, {"ok", false}, {"error", std::move(error.text)}}));
}

void Server::Impl::run_command(std::shared_ptr<Page> page, json id, std::string cmd, json args,
                               std::optional<std::vector<std::uint8_t>> bytes) {
  // The reply goes back to the page if it is still open, exactly once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  app::ReplyFn reply = [weak = std::weak_ptr<Page>(page), id, answered](app::CommandReply r) {
    if (answered->exchange(true)) return;
    auto p = weak.lock();
    if (!p) return;
    if (auto* ok = std::get_if<app::ReplyOk>(&r)) {
      p->send(dump(json{{"id", id}, {"ok", true}, {"value", std::move(ok->value)}}));
    } else if (auto* b = std::get_if<app::ReplyBytes>(&r)) {
      p->send(dump(json{{"id", id}, {"ok", true}, {"bytes", b->bytes.size()}}),
              std::string(b->bytes.begin(), b->bytes.end()));
    } else {
      p->send(dump(json{{"id", id}, {"ok", false}, {"error", std::get<app::ReplyError>(r).message}}));
    }
  };
  net::post(*workers, [this, page = std::move(page), cmd = std::move(cmd), args = std::move(args),
                       bytes = std::move(bytes), reply = std::move(reply), answered]() mutable {
    try {
      if (cmd.starts_with("plugin:")) {
        if (!acl_allows(cmd, page->label())) return reply(app::ReplyError{acl_refusal_text(cmd)});
        if (!options.plugins) return reply(app::ReplyError{acl_refusal_text(cmd)});
        options.plugins(PluginCall{cmd, std::move(args), page->label(), page->id()}, reply);
        return;
      }
      app::CommandRequest req;
      req.name = cmd;
      req.args = std::move(args);
      req.bytes = std::move(bytes);
      req.window_label = page->label();
      if (options.windows_for_page) req.windows = options.windows_for_page(page->id());
      const bool handled = options.dispatch && options.dispatch(std::move(req), reply);
      if (!handled && !answered->load()) reply(app::ReplyError{app::command_not_found_text(cmd)});
    } catch (...) {
      reply(app::ReplyError{app::internal_error_text(std::current_exception())});
    }
  });
}

Result<std::unique_ptr<Server>> Server::create(ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  if (!options.context) return err("화면 구성이 없습니다");
  impl->page_csp = page_policy(*options.context);
  impl->options = std::move(options);
  beast::error_code ec;
  const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), impl->options.port);
  impl->acceptor.open(ep.protocol(), ec);
  // Children (engines, the opener) must not keep the port; a restart binds it again.
  if (!ec) ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (ec == net::error::address_in_use)
    return err("포트 " + std::to_string(impl->options.port) +
               "을(를) 다른 프로그램이 이미 쓰고 있습니다. 이미 실행 중인지 확인하거나 --port 또는 QEDRIN_PORT로 "
               "다른 포트를 지정하세요");
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    return err("127.0.0.1:" + std::to_string(impl->options.port) + "에서 접속을 받을 수 없습니다: " + ec.message());
  impl->gate.port = impl->acceptor.local_endpoint().port();
  impl->gate.secret = impl->options.secret;
  impl->gate.cookie_name = session_cookie_name(impl->gate.port);
  impl->gate.token = impl->options.token.empty() ? make_session_secret() : impl->options.token;
  impl->file_reads = std::make_unique<net::thread_pool>(2);
  impl->workers = std::make_unique<net::thread_pool>(std::max<std::size_t>(1, impl->options.workers));
  if (impl->options.handle_signals) {
    impl->signals.emplace(impl->ioc, SIGINT, SIGTERM);
    impl->signals->async_wait([io = &impl->ioc](const beast::error_code& e, int) {
      if (!e) io->stop();
    });
  }
  impl->accept();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->ioc.stop();
  impl_->file_slots.close();
  impl_->workers->join();
  impl_->file_reads->join();
}

std::uint16_t Server::port() const { return impl_->gate.port; }

std::string Server::start_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(kStartPath) + "?code=" + impl_->start_codes.mint();
}

void Server::run() {
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < kNetworkThreads; ++i) helpers.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : helpers) t.join();
}

void Server::stop() { impl_->ioc.stop(); }

void Server::release_port() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

void Server::broadcast(std::string_view event, const nlohmann::ordered_json& payload) {
  std::vector<std::shared_ptr<Page>> targets;
  {
    std::lock_guard lock(impl_->pages_mu);
    for (const auto& [id, weak] : impl_->pages)
      if (auto p = weak.lock()) targets.push_back(std::move(p));
  }
  std::string text;
  for (const auto& p : targets) {
    if (!p->listens_to(event)) continue;
    if (text.empty()) text = dump(json{{"event", event}, {"payload", payload}});
    p->send(text);
  }
}

std::uint64_t Server::subscribe(std::uint64_t page_id, std::string event) {
  auto page = impl_->find_page(page_id);
  if (!page) return 0;
  const auto id = impl_->next_subscription++;
  page->add_subscription(std::move(event), id);
  return id;
}

bool Server::unsubscribe(std::uint64_t page_id, const std::string& event, std::uint64_t subscription) {
  auto page = impl_->find_page(page_id);
  return page && page->remove_subscription(event, subscription);
}

bool Server::send_to_page(std::uint64_t page_id, const nlohmann::ordered_json& message) {
  auto page = impl_->find_page(page_id);
  if (!page) return false;
  page->send(dump(message));
  return true;
}

std::vector<std::string> Server::page_labels() const {
  std::vector<std::string> labels;
  std::lock_guard lock(impl_->pages_mu);
  for (const auto& [id, weak] : impl_->pages)
    if (auto p = weak.lock()) labels.push_back(p->label());
  return labels;
}

std::string make_session_secret() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace qedrin::shell
