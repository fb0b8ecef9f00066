#include "shell/page_socket.h"

#include <cctype>

namespace qedrin::shell {

namespace {

constexpr std::size_t kMaxMessageBytes = 64u << 20;
// Messages up to this size are read on the network thread; larger ones on a
// thread of their own, so one page's big message does not hold up the others.
constexpr std::size_t kInlineMessageBytes = 32u << 10;

// Marks a completion handler as the continuation of the work at hand, so the
// thread that started the operation runs it instead of waking another.
template <class Handler>
struct Continued {
  Handler handler;
  template <class... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continued*) { return true; }
};
template <class Handler>
Continued(Handler) -> Continued<Handler>;

}  // namespace

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 128) return false;
  for (unsigned char c : label)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

Page::Page(tcp::socket&& socket, Server::Impl& server, std::string label)
    : ws_(std::move(socket)),
      server_(server),
      label_(std::move(label)),
      id_(server.next_page++),
      parse_strand_(net::make_strand(server.big_reads->get_executor())) {}

Page::~Page() {
  std::lock_guard lock(server_.pages_mu);
  server_.pages.erase(id_);
}

void Page::start(http::request<http::string_body> req) {
  ws_.read_message_max(kMaxMessageBytes);
  // One frame per message: fragments of a reply would meet delayed ACKs.
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) { security_headers(res); }));
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(self->server_.pages_mu);
      self->server_.pages[self->id_] = self;
    }
    self->read();
  });
}

void Page::send(std::string text, std::optional<std::string> binary) {
  // On a network thread with the page's strand free (a command's reply), the
  // write starts here and now.
  net::dispatch(ws_.get_executor(),
                [self = shared_from_this(), text = std::move(text), binary = std::move(binary)]() mutable {
                  self->queue_.push_back({false, std::move(text)});
                  if (binary) self->queue_.push_back({true, std::move(*binary)});
                  if (!self->writing_) self->write_next();
                });
}

bool Page::listens_to(std::string_view event) const {
  std::lock_guard lock(subs_mu_);
  for (const auto& [name, id] : subs_)
    if (name == event) return true;
  return false;
}

void Page::add_subscription(std::string event, std::uint64_t id) {
  std::lock_guard lock(subs_mu_);
  subs_.emplace(std::move(event), id);
}

bool Page::remove_subscription(const std::string& event, std::uint64_t id) {
  std::lock_guard lock(subs_mu_);
  return subs_.erase({event, id}) > 0;
}

void Page::close() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    beast::get_lowest_layer(self->ws_).socket().close(ec);
  });
}

void Page::read() {
  ws_.async_read(buffer_, Continued{[self = shared_from_this()](beast::error_code ec, std::size_t) {
                   if (ec) return;
                   self->on_message();
                   self->read();
                 }});
}

// Small messages are read here; big ones, and any that arrive while one is
// still queued (a byte body must follow its header), in order off the network
// threads.
void Page::on_message() {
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

void Page::handle(bool text, const beast::flat_buffer& buffer) {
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
  server_.run_command(shared_from_this(), std::move(msg.id), std::move(msg.cmd), std::move(msg.args), std::nullopt,
                      msg.take);
}

void Page::write_next() {
  if (queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.binary(queue_.front().binary);
  ws_.async_write(net::buffer(queue_.front().data),
                  Continued{[self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec) {
                      self->queue_.clear();
                      self->writing_ = false;
                      return;
                    }
                    self->queue_.pop_front();
                    self->write_next();
                  }});
}

}  // namespace qedrin::shell
