#pragma once
// One HTTP connection of the loopback server: the gate, the page and its
// assets, local files and the folder listing; a WebSocket upgrade is handed
// over to a Page.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/server_impl.h"

namespace qedrin::shell {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {}

  void start() { read(); }

 private:
  void read();
  static http::request<http::string_body> parser_release(HttpSession& s) { return s.parser_->release(); }

  // A whole answer; to a HEAD request, its head only.
  void write(std::shared_ptr<http::response<http::string_body>> res);
  // A HEAD answer: the head as the body's answer would have it, no body.
  template <class Body>
  void write_head_only(std::shared_ptr<http::response<Body>> res);
  // After an answer: the next request, or the end of our sending side.
  void written(beast::error_code ec, bool keep_alive);
  void text(const http::request<http::string_body>& req, http::status status, std::string body);
  void handle(http::request<http::string_body> req);
  void asset(const http::request<http::string_body>& req, std::string_view path, bool head_only);

  // The in-page picker's folder view: names only, never file contents.
  void dir_listing(const http::request<http::string_body>& req, std::string_view target);

  // Ranged local files, in file_answers.cpp.
  struct FileAnswer;
  void local_file(const http::request<http::string_body>& req, std::string_view target, bool head_only);
  // The head, then the bytes in chunks, each read under a slot.
  void send_file(std::shared_ptr<http::response<http::empty_body>> head, const std::filesystem::path& path,
                 std::uint64_t first, std::uint64_t len);
  void next_chunk(std::shared_ptr<FileAnswer> answer);
  void read_chunk(std::shared_ptr<FileAnswer> answer);
  void drop();

  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool head_request_ = false;  // the request being answered
};

template <class Body>
void HttpSession::write_head_only(std::shared_ptr<http::response<Body>> res) {
  security_headers(*res);
  http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
    self->written(ec, res->keep_alive());
  });
}

}  // namespace qedrin::shell
