/*
 * Runs one connection as a loop: read() takes in a whole request, handle() puts it through the
 * gate and picks a route, and the answer's completion handler goes to written(), which reads again
 * or shuts down the sending side. A WebSocket upgrade leaves the loop, since its socket moves to a
 * Page. Nothing else owns the session here: each pending operation holds it through
 * shared_from_this(), so it ends when a handler returns without starting another. head_request_
 * carries the method from handle() to write() and has to be set before any answer is built.
 */
#include "shell/http_routes.h"

#include <cstdio>

#include "core/url.h"
#include "shell/dir_listing.h"
#include "shell/page_socket.h"
#include "shell/system_open.h"

namespace qedrin::shell {

void HttpSession::read() {
  // A Beast parser takes one message, so each request gets a fresh one. buffer_ stays, because it
  // may already hold the first bytes of the next request.
  parser_.emplace();
  // 1 << 20 is 1,048,576 bytes; a longer body ends the read with an error, and the connection with
  // it.
  parser_->body_limit(1u << 20);
  // write() sets no deadline of its own, so these 60 seconds cover waiting for the request,
  // reading it and sending an answer through write().
  stream_.expires_after(std::chrono::seconds(60));
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return;
    self->handle(parser_release(*self));
  });
}

void HttpSession::write(std::shared_ptr<http::response<http::string_body>> res) {
  security_headers(*res);
  res->prepare_payload();
  // The length stays what a GET would have been given.
  if (head_request_) res->body().clear();
  // async_write keeps a reference to the message, not a copy; the handler's copy of `res` holds it
  // in memory until the write is over.
  http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
    self->written(ec, res->keep_alive());
  });
}

void HttpSession::written(beast::error_code ec, bool keep_alive) {
  if (!ec && keep_alive) return read();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void HttpSession::text(const http::request<http::string_body>& req, http::status status, std::string body) {
  auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->set(http::field::cache_control, "no-store");
  res->keep_alive(req.keep_alive());
  res->body() = std::move(body);
  write(res);
}

void HttpSession::handle(http::request<http::string_body> req) {
  // The views in `head`, and `path` further down, point into this copy or into `req`, so neither
  // may go away while they are in use.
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
  // Set ahead of the gate, because a refusal is written too and must also leave out its body for
  // HEAD.
  head_request_ = req.method() == http::verb::head;

  const GateDecision gate = check_request(head, server_.gate);
  if (gate.verdict == GateVerdict::refuse) {
    std::fprintf(stderr, "요청 거부 (%s %s): %s\n", std::string(head.method).c_str(),
                 std::string(target_path(target)).c_str(), gate.reason.c_str());
    // A refused client keeps no connection to hold.
    req.keep_alive(false);
    return text(req, http::status::forbidden, "접근이 거부되었습니다: " + gate.reason);
  }
  // The cookie is handed out only after redeem() has accepted the code; otherwise the answer is
  // 403 and sets none.
  if (gate.verdict == GateVerdict::start_session) {
    if (!server_.start_codes.redeem(gate.start_code)) {
      std::fprintf(stderr, "요청 거부 (%s %s): 쓰였거나 만료된 시작 코드\n", std::string(head.method).c_str(),
                   std::string(kStartPath).c_str());
      return text(req, http::status::forbidden,
                  "접근이 거부되었습니다: 시작 주소는 한 번만, 잠시 동안만 쓸 수 있습니다. 이미 쓰였거나 "
                  "만료되었습니다");
    }
    // Browser mode comes here from the start file, another site: on no
    // navigation that site began, redirected or not, does the browser send
    // the SameSite=Strict cookie, so a page of this origin goes on to the
    // landing instead. The window and an address typed in go straight on.
    const bool from_another_site = head.sec_fetch_site == "cross-site";
    auto res = std::make_shared<http::response<http::string_body>>(
        from_another_site ? http::status::ok : http::status::see_other, req.version());
    if (from_another_site) {
      res->set(http::field::content_type, "text/html; charset=utf-8");
      // This policy blocks scripts and styles, inline ones too, so the forwarding page has to work
      // without them.
      res->set("Content-Security-Policy", "default-src 'none'");
      res->body() = forwarding_page(session_landing(server_.gate));
    } else {
      res->set(http::field::location, session_landing(server_.gate));
    }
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
    // Lifts the request's 60-second deadline before the socket leaves the stream. After the
    // release this session must not write, hence the bare return.
    stream_.expires_never();
    std::make_shared<Page>(stream_.release_socket(), server_, *label)->start(std::move(req));
    return;
  }
  const bool head_only = head_request_;
  if (req.method() != http::verb::get && !head_only)
    return text(req, http::status::method_not_allowed, "허용되지 않는 요청 방식입니다");
  if (path == "/" || path == "/index.html" || path.starts_with("/assets/")) return asset(req, path, head_only);
  if (path == kLocalFilePath) return local_file(req, target, head_only);
  if (path == kDirListPath) return dir_listing(req, target);
  return text(req, http::status::not_found, "없는 주소입니다");
}

void HttpSession::asset(const http::request<http::string_body>& req, std::string_view path, bool head_only) {
  const bool is_page = path == "/" || path == "/index.html";
  const Asset* a = server_.options.context->assets.find(is_page ? "/index.html" : path);
  if (!a) return text(req, http::status::not_found, "없는 주소입니다");
  auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
  res->set(http::field::content_type, a->mime);
  if (is_page) {
    res->set("Content-Security-Policy", server_.page_csp);
    res->set(http::field::cache_control, "no-store");
  } else {
    // 31,536,000 seconds are 365 days, and "immutable" tells the browser not to ask again
    // meanwhile. A changed asset therefore needs a new path, which the page can name at once
    // because it is itself not stored.
    res->set(http::field::cache_control, "public, max-age=31536000, immutable");
  }
  const auto accept = field(req, http::field::accept_encoding).value_or("");
  const bool brotli = accept.find("br") != std::string_view::npos;
  // Sent with both variants, so that a cache keeps the brotli and the raw body apart.
  res->set(http::field::vary, "Accept-Encoding");
  if (brotli) res->set(http::field::content_encoding, "br");
  const std::string& body = brotli ? a->brotli : a->raw;
  res->keep_alive(req.keep_alive());
  if (head_only) {
    // The length is set by hand from the chosen variant, which spares copying the asset;
    // write_head_only() does not call prepare_payload(), which would count the empty body.
    res->content_length(body.size());
    return write_head_only(res);
  }
  res->body() = body;
  write(res);
}

void HttpSession::dir_listing(const http::request<http::string_body>& req, std::string_view target) {
  // A query as a form writes it (URLSearchParams): "+" is a space there, and
  // a "+" of a folder's name comes as %2B.
  auto path = percent_decode_bytes(query_value(target, "path").value_or(""), PercentMode::form);
  auto exts = percent_decode_bytes(query_value(target, "ext").value_or(""), PercentMode::form);
  if (!path || !exts) return text(req, http::status::bad_request, "경로가 올바르지 않습니다");
  // Only the exact value "1" turns the flag on; files=true or no value leaves it off.
  auto listing = list_directory(*path, query_value(target, "files") == "1", split_extensions(*exts));
  if (!listing) return text(req, http::status::not_found, listing.error());
  auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
  res->set(http::field::content_type, "application/json; charset=utf-8");
  res->set(http::field::cache_control, "no-store");
  res->keep_alive(req.keep_alive());
  res->body() = dump(listing_json(*listing));
  write(res);
}

}  // namespace qedrin::shell
