#include "phonelink/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/utf8.h"
#include "phonelink/request.h"
#include "platform/worker_pool.h"
#include "store/settings.h"
#include "store/store.h"

namespace qedrin::phonelink {
namespace {

// What the command side and the server thread share: the stop flag, the
// listening socket (closed by whoever stops first, under the lock) and a pipe
// that wakes the thread's poll.
struct Listener {
  std::atomic<bool> stop{false};
  std::mutex lock;
  int fd = -1;
  int wake[2] = {-1, -1};

  explicit Listener(std::size_t max_readers) : readers({.max_threads = max_readers}) {}

  // Connections being read or waiting for a reader, in all and per client
  // address; the accepting thread waits on `slot_free` at the limit.
  std::mutex pool_lock;
  std::condition_variable slot_free;
  std::unordered_map<std::uint32_t, std::size_t> per_address;
  std::size_t in_flight = 0;
  // Connections are read side by side on these; after a stop they still
  // serve the ones accepted before it.
  platform::WorkerPool readers;

  ~Listener() {
    close_listening();
    for (int w : wake)
      if (w >= 0) ::close(w);
  }
  void close_listening() {
    std::lock_guard<std::mutex> hold(lock);
    if (fd < 0) return;
    // shutdown takes the socket out of listening at once; close alone would
    // wait for the server thread's poll to let go of it, and a start on the
    // same port right after the stop would find it still taken.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
  }
  void release(std::uint32_t addr) {
    std::lock_guard<std::mutex> hold(pool_lock);
    --in_flight;
    if (auto it = per_address.find(addr); it != per_address.end() && --it->second == 0) per_address.erase(it);
    slot_free.notify_one();
  }
};

// An accepted connection and its place among those in flight, given back
// however it ends: served, or dropped for want of a reader.
struct Accepted {
  Accepted(std::shared_ptr<Listener> l, int fd, std::uint32_t a) : listener(std::move(l)), conn(fd), addr(a) {}
  ~Accepted() {
    conn.close(std::chrono::milliseconds(0));
    listener->release(addr);
  }
  Accepted(const Accepted&) = delete;
  Accepted& operator=(const Accepted&) = delete;
  std::shared_ptr<Listener> listener;
  Connection conn;
  std::uint32_t addr;
};

struct RunningServer {
  std::shared_ptr<Listener> listener;
  std::uint16_t port = 0;
};

std::mutex g_state_lock;
std::optional<RunningServer> g_state;

void signal_stop(const RunningServer& s) {
  s.listener->stop.exchange(true);
  s.listener->close_listening();
  char b = 1;
  [[maybe_unused]] ssize_t w = ::write(s.listener->wake[1], &b, 1);
  s.listener->readers.close();
  std::lock_guard<std::mutex> hold(s.listener->pool_lock);
  s.listener->slot_free.notify_all();
}

// Route bodies that write run one at a time in the whole process, whichever
// reader read the request; uploads are one at a time among themselves, so a
// long upload does not hold the other routes. The routes that only read take
// no lock: a phone's caller lookup need not wait behind another's upload
// commit or /ping.
std::mutex g_handling_lock;
std::mutex g_upload_lock;

// Wrong passphrases per client address, for the growing pause.
class Refusals {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Refusals(const ServerOptions& o) : o_(o) {}

  std::chrono::milliseconds refused(std::uint32_t addr) {
    std::lock_guard<std::mutex> hold(lock_);
    auto now = Clock::now();
    auto it = by_addr_.find(addr);
    if (it == by_addr_.end()) {
      if (by_addr_.size() >= kMaxAddresses) forget_oldest();
      it = by_addr_.emplace(addr, Entry{}).first;
    } else if (now - it->second.last > o_.refusal_memory) {
      it->second.count = 0;
    }
    Entry& e = it->second;
    e.last = now;
    if (e.count < 30) ++e.count;
    auto pause = o_.refusal_pause_min * (std::int64_t{1} << (e.count - 1));
    return std::min(pause, o_.refusal_pause_max);
  }
  void accepted(std::uint32_t addr) {
    std::lock_guard<std::mutex> hold(lock_);
    by_addr_.erase(addr);
  }

 private:
  static constexpr std::size_t kMaxAddresses = 4096;
  struct Entry {
    unsigned count = 0;
    Clock::time_point last;
  };
  void forget_oldest() {
    auto oldest = by_addr_.begin();
    for (auto it = by_addr_.begin(); it != by_addr_.end(); ++it)
      if (it->second.last < oldest->second.last) oldest = it;
    by_addr_.erase(oldest);
  }
  const ServerOptions& o_;
  std::mutex lock_;
  std::unordered_map<std::uint32_t, Entry> by_addr_;
};

// What every reader of one server shares.
struct Serving {
  Serving(std::string p, ServerOptions o) : passphrase(std::move(p)), options(std::move(o)), refusals(options) {}
  const std::string passphrase;
  const ServerOptions options;
  Refusals refusals;
};

std::uint32_t peer_address(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return 0;
  return ntohl(peer.sin_addr.s_addr);
}

std::string ping_reply(const std::string& name) {
  return fmt::format("{{\"ok\":true,\"name\":{},\"ver\":3}}", json_quote(name));
}

// A signed decimal: an optional sign and digits only.
std::optional<std::int64_t> parse_days(std::string_view v) {
  bool plus = !v.empty() && v.front() == '+';
  if (plus) v.remove_prefix(1);
  std::string_view digits = !plus && !v.empty() && v.front() == '-' ? v.substr(1) : v;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_ascii_digit(c)) return std::nullopt;
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

// What a route's body is handed: the request, its body when the row reads
// one, and the server's state.
struct RouteCall {
  Connection& conn;
  std::string_view head;
  const HttpRequest& req;
  Serving& sv;
  std::string_view body;
};

std::string pc_name_of(const ServerOptions& o) { return o.pc_name ? o.pc_name() : pc_name_or_default(); }

// One route, whole: the server checks the key, the body's length and reads it,
// takes the row's lock, then runs the body.
struct RouteRow {
  std::string_view method, path;
  std::uint64_t body_limit;  // 0: the server reads no body for it
  bool needs_key;
  std::mutex* lock;                   // requests of the same lock run one at a time; none for reads
  bool (*wired)(const RouteBodies&);  // a route without its body answers as an unknown path
  RouteReply (*run)(const RouteCall&);
};

bool always(const RouteBodies&) { return true; }

const RouteRow kRoutes[] = {
    {"GET", "/ping", 0, true, &g_handling_lock, always,
     [](const RouteCall& c) { return json_reply(ping_reply(pc_name_of(c.sv.options))); }},
    {"POST", "/pair", kSmallBodyLimit, false, &g_handling_lock,
     [](const RouteBodies& b) { return static_cast<bool>(b.register_device); },
     [](const RouteCall& c) {
       const ServerOptions& o = c.sv.options;
       return handle_pair(c.body, c.sv.passphrase, o.pairing ? *o.pairing : pair_state(), o.routes, pc_name_of(o));
     }},
    {"POST", "/missed", kSmallBodyLimit, true, &g_handling_lock,
     [](const RouteBodies& b) { return static_cast<bool>(b.missed); },
     [](const RouteCall& c) { return c.sv.options.routes.missed(c.body); }},
    {"POST", "/call", kLargeBodyLimit, true, &g_handling_lock,
     [](const RouteBodies& b) { return static_cast<bool>(b.call); },
     [](const RouteCall& c) { return c.sv.options.routes.call(c.body); }},
    {"POST", "/done", kLargeBodyLimit, true, &g_handling_lock,
     [](const RouteBodies& b) { return static_cast<bool>(b.done); },
     [](const RouteCall& c) { return c.sv.options.routes.done(c.body); }},
    {"POST", "/memo", kLargeBodyLimit, true, &g_handling_lock,
     [](const RouteBodies& b) { return static_cast<bool>(b.memo); },
     [](const RouteCall& c) { return c.sv.options.routes.memo(c.body); }},
    {"POST", "/contacts", kLargeBodyLimit, true, &g_handling_lock,
     [](const RouteBodies& b) { return static_cast<bool>(b.contacts); },
     [](const RouteCall& c) { return c.sv.options.routes.contacts(c.body); }},
    // The upload reads its own body, in pieces, to the disk.
    {"POST", "/rec", 0, true, &g_upload_lock, always,
     [](const RouteCall& c) { return handle_upload(c.conn, c.req, c.sv.options.upload); }},
    {"GET", "/todos", 0, true, nullptr, [](const RouteBodies& b) { return static_cast<bool>(b.todos); },
     [](const RouteCall& c) { return c.sv.options.routes.todos(); }},
    {"GET", "/stats", 0, true, nullptr, [](const RouteBodies& b) { return static_cast<bool>(b.stats); },
     [](const RouteCall& c) {
       return c.sv.options.routes.stats(parse_days(query_param(c.head, "days")).value_or(30));
     }},
    {"GET", "/who", 0, true, nullptr, [](const RouteBodies& b) { return static_cast<bool>(b.who); },
     [](const RouteCall& c) { return c.sv.options.routes.who(query_param(c.head, "phone")); }},
};

const RouteRow* find_route(const HttpRequest& req, const RouteBodies& b) {
  for (const RouteRow& r : kRoutes)
    if (r.method == req.method && r.path == req.path && r.wired(b)) return &r;
  return nullptr;
}

RouteReply serve(Connection& conn, std::string_view head, const HttpRequest& req, Serving& sv, std::uint32_t peer) {
  const ServerOptions& o = sv.options;
  const RouteRow* route = find_route(req, o.routes);
  if (!route) return text_reply(404, "없는 주소입니다");
  if (route->needs_key) {
    if (!secret_equals(req.k, sv.passphrase)) {
      // Only this connection waits; guessing gets slower with every miss.
      auto pause = sv.refusals.refused(peer);
      if (pause.count() > 0) {
        if (o.pause) {
          o.pause(pause);
        } else {
          std::this_thread::sleep_for(pause);
        }
      }
      return text_reply(403, "열쇠말이 다릅니다");
    }
    sv.refusals.accepted(peer);
  }
  std::string body;
  if (route->body_limit > 0) {
    if (req.content_length > route->body_limit) return text_reply(413, "내용이 너무 깁니다");
    conn.set_deadline(Connection::Clock::now() + o.body_deadline);
    auto read = conn.read_body(req.content_length);
    if (!read) return text_reply(400, "내용을 다 받지 못했습니다");
    body = std::move(*read);
  }
  std::unique_lock<std::mutex> hold;
  if (route->lock) hold = std::unique_lock<std::mutex>(*route->lock);
  return route->run(RouteCall{conn, head, req, sv, body});
}

void handle_connection(Connection& conn, Serving& sv, std::uint32_t peer) {
  const ServerOptions& o = sv.options;
  conn.set_read_timeout(o.read_timeout);
  conn.set_write_timeout(o.write_timeout);
  conn.set_deadline(Connection::Clock::now() + o.head_deadline);

  RouteReply reply;
  auto raw = conn.read_head(kMaxHeadBytes);
  if (!raw) {
    reply = text_reply(400, "머리를 읽지 못했습니다");
  } else {
    std::string head = decode_utf8_lossy(*raw);
    auto req = parse_request_head(head);
    if (!req) {
      reply = text_reply(400, "요청을 읽지 못했습니다");
    } else {
      conn.set_body_pending(req->content_length);
      reply = serve(conn, head, *req, sv, peer);
    }
  }
  conn.write_all(format_reply(reply));
  conn.close(o.linger);
}

// Answered on the accepting thread without waiting: a fresh socket takes a
// reply this small at once.
void refuse_busy_address(int c) {
  const std::string reply = format_reply(text_reply(429, "연결이 너무 많습니다"));
  [[maybe_unused]] ssize_t w = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(c);
}

// Hands an accepted connection to the readers, unless its address already
// has its fill.
void hand_over(const std::shared_ptr<Listener>& l, const std::shared_ptr<Serving>& sv, int c) {
  const std::uint32_t addr = peer_address(c);
  {
    std::lock_guard<std::mutex> hold(l->pool_lock);
    std::size_t& of_address = l->per_address[addr];
    if (of_address >= std::max<std::size_t>(sv->options.max_per_address, 1)) {
      refuse_busy_address(c);
      return;
    }
    ++of_address;
    ++l->in_flight;
  }
  auto accepted = std::make_shared<Accepted>(l, c, addr);
  // When no reader can be had the work is dropped, which closes the connection.
  l->readers.post([accepted = std::move(accepted), sv] { handle_connection(accepted->conn, *sv, accepted->addr); });
}

void run_phone_link_server(std::shared_ptr<Listener> l, std::string passphrase, ServerOptions options) {
  auto sv = std::make_shared<Serving>(std::move(passphrase), std::move(options));
  const ServerOptions& o = sv->options;
  const std::size_t max_readers = std::max<std::size_t>(o.max_readers, 1);
  auto backoff = o.accept_backoff_min;
  while (!l->stop.load()) {
    {
      // At the limit the next connections wait in the listen queue.
      std::unique_lock<std::mutex> lk(l->pool_lock);
      l->slot_free.wait(lk, [&] { return l->in_flight < max_readers || l->stop.load(); });
    }
    if (l->stop.load()) break;
    int listen_fd;
    {
      std::lock_guard<std::mutex> hold(l->lock);
      listen_fd = l->fd;
    }
    if (listen_fd < 0) break;
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {l->wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (l->stop.load()) break;
    if (!(p[0].revents & POLLIN)) continue;

    int c = -1;
    int accept_errno = 0;
    {
      std::lock_guard<std::mutex> hold(l->lock);
      if (l->fd < 0) break;
      c = o.accept ? o.accept(l->fd) : ::accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      accept_errno = errno;
    }
    if (l->stop.load()) {
      if (c >= 0) ::close(c);
      break;
    }
    if (c < 0) {
      if (accept_errno == EAGAIN || accept_errno == EWOULDBLOCK || accept_errno == EINTR) continue;
      // Out of descriptors or the like: back off instead of spinning, but
      // wake at once for a stop.
      if (o.accept_pause) {
        o.accept_pause(backoff);
      } else {
        pollfd w{l->wake[0], POLLIN, 0};
        ::poll(&w, 1, static_cast<int>(backoff.count()));
      }
      backoff = std::min(backoff * 2, o.accept_backoff_max);
      continue;
    }
    backoff = o.accept_backoff_min;
    // Replies go out in one write each; without this a small reply could wait
    // for the client's delayed acknowledgement.
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    hand_over(l, sv, c);
  }
}

Result<int> open_listener(std::uint16_t port) {
  auto fail = [port](int e) { return err(fmt::format("{}번 문을 열지 못했습니다: {}", port, std::strerror(e))); };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  return fd;
}

}  // namespace

Result<std::uint16_t> start_missed_server(std::uint16_t port, std::string_view token) {
  return start_missed_server(port, token, ServerOptions{});
}

Result<std::uint16_t> start_missed_server(std::uint16_t port, std::string_view token, ServerOptions options) {
  std::string passphrase(trim(token));
  if (char_count(passphrase) < 8) return err("열쇠말이 너무 짧습니다(8자 이상). 설정에서 새로 만드세요.");
  stop_missed_server();

  auto fd = open_listener(port);
  if (!fd.ok()) return err(fd.error());
  auto listener = std::make_shared<Listener>(std::max<std::size_t>(options.max_readers, 1));
  listener->fd = *fd;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return err(std::strerror(errno));
  if (::pipe2(listener->wake, O_CLOEXEC | O_NONBLOCK) != 0) return err(std::strerror(errno));
  std::uint16_t bound = ntohs(local.sin_port);

  std::lock_guard<std::mutex> hold(g_state_lock);
  // Another start may have run in between: it is stopped like any other.
  if (g_state) signal_stop(*g_state);
  try {
    std::thread(run_phone_link_server, listener, std::move(passphrase), std::move(options)).detach();
  } catch (const std::system_error& e) {
    g_state.reset();
    return err(e.what());
  }
  g_state = RunningServer{listener, bound};
  return bound;
}

void stop_missed_server() {
  std::lock_guard<std::mutex> hold(g_state_lock);
  if (!g_state) return;
  signal_stop(*g_state);
  g_state.reset();
}

std::optional<std::uint16_t> missed_server_port() {
  std::lock_guard<std::mutex> hold(g_state_lock);
  if (!g_state) return std::nullopt;
  return g_state->port;
}

std::string pc_name_or_default() {
  auto v = store::get_setting(store::db_conn(), "pc_name");
  if (v.ok() && v->has_value() && !trim(**v).empty()) return **v;
  return "매장 PC";
}

}  // namespace qedrin::phonelink
