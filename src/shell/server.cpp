#include "shell/server.h"

#include <fcntl.h>
#include <openssl/rand.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/dispatcher.h"
#include "shell/acl.h"
#include "shell/dir_listing.h"
#include "shell/gate.h"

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

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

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

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::optional<net::signal_set> signals;
  // Declared last: joined first, while the rest still exists.
  std::unique_ptr<net::thread_pool> workers;

  void accept();
  void run_command(std::shared_ptr<Page> page, json id, std::string cmd, json args,
                   std::optional<std::vector<std::uint8_t>> bytes);
  std::shared_ptr<Page> find_page(std::uint64_t id) const;
};

// One WebSocket: the page's command and event channel.
class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(tcp::socket&& socket, Server::Impl& server, std::string label)
      : ws_(std::move(socket)), server_(server), label_(std::move(label)), id_(server.next_page++) {}

  ~Page() {
    std::lock_guard lock(server_.pages_mu);
    server_.pages.erase(id_);
  }

  std::uint64_t id() const { return id_; }
  const std::string& label() const { return label_; }

  void start(http::request<http::string_body> req) {
    ws_.read_message_max(kMaxMessageBytes);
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
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text), binary = std::move(binary)]() mutable {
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

  void on_message() {
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!ws_.got_text()) {
      if (!awaiting_bytes_) return;
      auto pending = std::move(*awaiting_bytes_);
      awaiting_bytes_.reset();
      server_.run_command(shared_from_this(), std::move(pending.id), std::move(pending.cmd), json::object(),
                          std::vector<std::uint8_t>(data.begin(), data.end()));
      return;
    }
    json msg = json::parse(data, nullptr, false);
    json id = msg.is_object() && msg.contains("id") ? msg["id"] : json();
    const auto refuse = [&](const std::string& why) {
      send(dump(json{{"id", id}, {"ok", false}, {"error", "잘못된 요청입니다: " + why}}));
    };
    if (!msg.is_object()) return refuse("JSON 객체가 아닙니다");
    if (!id.is_number_integer() && !id.is_string()) return refuse("id가 없습니다");
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) return refuse("cmd가 없습니다");
    json args = msg.contains("args") ? msg["args"] : json::object();
    if (args.is_null()) args = json::object();
    std::string cmd = msg["cmd"].get<std::string>();
    if (msg.value("bytes", false) == true) {
      awaiting_bytes_ = Pending{std::move(id), std::move(cmd)};
      return;
    }
    server_.run_command(shared_from_this(), std::move(id), std::move(cmd), std::move(args), std::nullopt);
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
      auto res = std::make_shared<http::response<http::string_body>>(http::status::see_other, req.version());
      res->set(http::field::location, "/");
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
      auto res = std::make_shared<http::response<http::string_body>>(http::status::range_not_satisfiable, req.version());
      res->set(http::field::content_range, "bytes */" + std::to_string(file.size));
      res->set(http::field::accept_ranges, "bytes");
      res->keep_alive(req.keep_alive());
      return write(res);
    }
    if (range.kind == ByteRange::partial || head_only) {
      const std::uint64_t first = range.kind == ByteRange::partial ? range.first : 0;
      const std::uint64_t len = range.kind == ByteRange::partial ? range.last - range.first + 1 : file.size;
      auto res = std::make_shared<http::response<http::string_body>>(
          range.kind == ByteRange::partial ? http::status::partial_content : http::status::ok, req.version());
      res->set(http::field::content_type, mime);
      res->set(http::field::accept_ranges, "bytes");
      res->set(http::field::cache_control, "no-store");
      if (range.kind == ByteRange::partial)
        res->set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" + std::to_string(file.size));
      res->keep_alive(req.keep_alive());
      if (head_only) {
        res->content_length(len);
        security_headers(*res);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
          if (!ec) self->read();
        });
        return;
      }
      std::ifstream in(file.path, std::ios::binary);
      std::string body(len, '\0');
      in.seekg(static_cast<std::streamoff>(first));
      in.read(body.data(), static_cast<std::streamsize>(len));
      if (static_cast<std::uint64_t>(in.gcount()) != len)
        return text(req, http::status::internal_server_error, "파일을 읽지 못했습니다");
      res->body() = std::move(body);
      return write(res);
    }
    auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, req.version());
    beast::error_code ec;
    res->body().open(file.path.c_str(), beast::file_mode::scan, ec);
    if (ec) return text(req, http::status::not_found, "파일을 열지 못했습니다");
    res->set(http::field::content_type, mime);
    res->set(http::field::accept_ranges, "bytes");
    res->set(http::field::cache_control, "no-store");
    res->keep_alive(req.keep_alive());
    write(res);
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
    } catch (const std::exception& e) {
      reply(app::ReplyError{e.what()});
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
  if (ec) return err("127.0.0.1:" + std::to_string(impl->options.port) + "에서 접속을 받을 수 없습니다: " + ec.message());
  impl->gate.port = impl->acceptor.local_endpoint().port();
  impl->gate.secret = impl->options.secret;
  impl->gate.cookie_name = session_cookie_name(impl->gate.port);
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
  impl_->workers->join();
}

std::uint16_t Server::port() const { return impl_->gate.port; }

std::string Server::start_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(kStartPath) + "?secret=" + impl_->gate.secret;
}

void Server::run() {
  impl_->ioc.run();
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
