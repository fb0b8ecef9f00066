#pragma once
// One WebSocket per page: the page's command and event channel. Frames go out
// in the order they were sent, a byte body right after its header; messages
// are handled in the order they came.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/server_impl.h"

namespace qedrin::shell {

// The window label a page may name itself by.
bool valid_label(std::string_view label);

class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(tcp::socket&& socket, Server::Impl& server, std::string label);
  ~Page();

  std::uint64_t id() const { return id_; }
  const std::string& label() const { return label_; }

  // Completes the upgrade; the page is found by its id from then on.
  void start(http::request<http::string_body> req);

  // Thread-safe: queues frames in order; a binary frame right after its header.
  void send(std::string text, std::optional<std::string> binary = std::nullopt);

  bool listens_to(std::string_view event) const;
  void add_subscription(std::string event, std::uint64_t id);
  bool remove_subscription(const std::string& event, std::uint64_t id);

  void close();

 private:
  struct Frame {
    bool binary;
    std::string data;
  };
  struct Pending {
    json id;
    std::string cmd;
  };

  void read();
  void on_message();
  void handle(bool text, const beast::flat_buffer& buffer);
  void write_next();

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

}  // namespace qedrin::shell
