#include "shell/server.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "app/guarded.h"
#include "shell/acl.h"
#include "shell/http_routes.h"
#include "shell/page_socket.h"
#include "shell/server_impl.h"

namespace qedrin::shell {

void Server::Impl::accept() {
  // accept4 rather than async_accept: the connection is close-on-exec from
  // its first moment, so an engine started meanwhile does not keep a page's
  // connection open after the page has gone.
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    } else if (const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
               fd >= 0) {
      tcp::socket socket(net::make_strand(ioc));
      socket.assign(tcp::v4(), fd, ec);  // the listener is 127.0.0.1's
      if (ec) {
        ::close(fd);
      } else {
        // Replies go out at once instead of waiting for the peer's delayed ACK.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), *this)->start();
      }
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The waiting connection stays readable: asking again at once would
      // spin a core until a descriptor is free.
      accept_pause.expires_after(std::chrono::milliseconds(100));
      accept_pause.async_wait([this](beast::error_code wait) {
        if (!wait && acceptor.is_open()) accept();
      });
      return;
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
                               std::optional<std::vector<std::uint8_t>> bytes, std::optional<std::size_t> take) {
  // The reply goes back to the page if it is still open, exactly once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  app::ReplyFn reply = [weak = std::weak_ptr<Page>(page), id, answered](app::CommandReply r) {
    if (answered->exchange(true)) return;
    auto p = weak.lock();
    if (!p) return;
    if (auto* ok = std::get_if<app::ReplyOk>(&r)) {
      p->send(dump(json{{"id", id}, {"ok", true}, {"value", std::move(ok->value)}}));
    } else if (auto* text = std::get_if<app::ReplyText>(&r)) {
      // The same text as the document's; the head goes in front of the value
      // in the value's own buffer, which has room for it.
      std::string frame = std::move(text->json);
      frame.insert(0, "{\"id\":" + dump(id) + ",\"ok\":true,\"value\":");
      frame += '}';
      p->send(std::move(frame));
    } else if (auto* b = std::get_if<app::ReplyBytes>(&r)) {
      p->send(dump(json{{"id", id}, {"ok", true}, {"bytes", b->bytes.size()}}),
              std::string(b->bytes.begin(), b->bytes.end()));
    } else {
      p->send(dump(json{{"id", id}, {"ok", false}, {"error", std::get<app::ReplyError>(r).message}}));
    }
  };
  start_job([this, page = std::move(page), cmd = std::move(cmd), args = std::move(args), bytes = std::move(bytes), take,
             reply = std::move(reply), answered]() mutable {
    app::run_guarded(reply, [&] {
      if (cmd.starts_with("plugin:")) {
        if (!acl_allows(cmd, page->label()) || !options.plugins) return reply(app::ReplyError{acl_refusal_text(cmd)});
        options.plugins(PluginCall{cmd, std::move(args), page->label(), page->id()}, reply);
        return;
      }
      app::CommandRequest req;
      req.name = cmd;
      req.args = std::move(args);
      req.bytes = std::move(bytes);
      req.take = take;
      req.window_label = page->label();
      if (options.windows_for_page) req.windows = options.windows_for_page(page->id());
      const bool handled = options.dispatch && options.dispatch(std::move(req), reply);
      if (!handled && !answered->load()) reply(app::ReplyError{app::command_not_found_text(cmd)});
    });
  });
}

void Server::Impl::start_job(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mu);
    if (free_slots == 0) {
      waiting_jobs.push_back(std::move(job));
      return;
    }
    --free_slots;
  }
  // On the io_context's own threads: its reply is written by the thread that
  // ran it. (Deferring it to the reading thread's own queue left a client
  // without no-delay waiting 150 ms and more per reply.)
  net::post(ioc.get_executor(), [this, job = std::move(job)]() mutable { run_jobs(std::move(job)); });
}

void Server::Impl::run_jobs(std::function<void()> job) {
  std::unique_lock lock(jobs_mu);
  ++running_jobs;
  // The page server's rule: while a page runs a slow command, kFreeThreads of
  // the io_context's threads are outside every command, free for the other
  // pages. Commands run on those threads, so when the ones left free would
  // fall below that, a lender joins the io_context; it leaves in lend() once
  // the others are enough again.
  if (kNetworkThreads + lent < running_jobs + kFreeThreads && lent < max_lent && lenders &&
      lenders->post([this] { lend(); }))
    ++lent;
  for (;;) {
    lock.unlock();
    job();
    job = nullptr;  // lets go of its page before taking the lock
    lock.lock();
    if (waiting_jobs.empty()) break;
    job = std::move(waiting_jobs.front());
    waiting_jobs.pop_front();
  }
  --running_jobs;
  ++free_slots;
  if (stopping && running_jobs == 0) jobs_done.notify_all();
}

// A thread lent to the io_context while commands hold the others; it goes
// back to the pool once it is no longer needed (the rule in run_jobs).
void Server::Impl::lend() {
  std::unique_lock lock(jobs_mu);
  while (!stopping && !ioc.stopped()) {
    lock.unlock();
    // run_one_for returns after one handler and moves what that handler
    // queued as its continuation (the next frame of a reply, the page's
    // next read) to the shared queue without waking anyone: a network
    // thread asleep in epoll would leave it there until unrelated traffic.
    // poll() runs those before this thread looks at the lock again.
    if (ioc.run_one_for(std::chrono::milliseconds(20)) > 0) ioc.poll();
    lock.lock();
    if (kNetworkThreads + lent >= running_jobs + kFreeThreads + 1) break;
  }
  --lent;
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
  // A connection gone before it is accepted must not block a network thread.
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (ec)
    return err("127.0.0.1:" + std::to_string(impl->options.port) + "에서 접속을 받을 수 없습니다: " + ec.message());
  impl->gate.port = impl->acceptor.local_endpoint().port();
  impl->gate.secret = impl->options.secret;
  impl->gate.cookie_name = session_cookie_name(impl->gate.port);
  impl->gate.token = impl->options.token.empty() ? make_session_secret() : impl->options.token;
  impl->file_reads = std::make_unique<net::thread_pool>(2);
  impl->big_reads = std::make_unique<net::thread_pool>(2);
  impl->free_slots = std::max<std::size_t>(1, impl->options.workers);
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
  impl_->big_reads->join();
  impl_->file_reads->join();
}

std::uint16_t Server::port() const { return impl_->gate.port; }

std::string Server::start_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(kStartPath) + "?code=" + impl_->start_codes.mint();
}

void Server::run() {
  {
    std::lock_guard lock(impl_->jobs_mu);
    impl_->max_lent = std::max<std::size_t>(1, impl_->options.workers);
    impl_->lenders =
        std::make_unique<platform::WorkerPool>(platform::WorkerPool::Options{.max_threads = impl_->max_lent});
  }
  // Every network thread is one of these, never the caller: a command running
  // on the caller would hold the stop until it ends. Shared, as a thread left
  // in a command outlives this call.
  struct Returned {
    std::mutex mu;
    std::condition_variable cv;
    bool any = false;
  };
  auto returned = std::make_shared<Returned>();
  std::vector<std::thread> helpers;
  for (std::size_t i = 0; i < kNetworkThreads; ++i)
    helpers.emplace_back([this, returned] {
      impl_->ioc.run();
      std::lock_guard lock(returned->mu);
      returned->any = true;
      returned->cv.notify_all();
    });
  {
    std::unique_lock lock(returned->mu);
    returned->cv.wait(lock, [&] { return returned->any; });
  }
  {
    std::unique_lock lock(impl_->jobs_mu);
    impl_->stopping = true;
    if (const auto limit = impl_->options.abandon_commands_after;
        limit && !impl_->jobs_done.wait_for(lock, *limit, [&] { return impl_->running_jobs == 0; })) {
      // A scan or a re-parse of the whole archive is abandoned at exit, as
      // the process ends: its transaction is rolled back at the next open.
      for (auto& t : helpers) t.detach();
      impl_->lenders->close();
      return;
    }
  }
  for (auto& t : helpers) t.join();
  impl_->lenders->close();
  impl_->lenders->join();
}

void Server::stop() { impl_->ioc.stop(); }

void Server::stop_when_pages_gone(std::chrono::milliseconds limit) {
  Impl* impl = impl_.get();
  auto timer = std::make_shared<net::steady_timer>(impl->ioc);
  const auto until = std::chrono::steady_clock::now() + limit;
  auto check = std::make_shared<std::function<void()>>();
  *check = [impl, timer, until, weak = std::weak_ptr<std::function<void()>>(check)] {
    bool gone = false;
    {
      std::lock_guard lock(impl->pages_mu);
      gone = impl->pages.empty();
    }
    if (gone || std::chrono::steady_clock::now() >= until) {
      impl->ioc.stop();
      return;
    }
    // Whoever runs this holds it: the next wait holds it in turn.
    timer->expires_after(std::chrono::milliseconds(10));
    timer->async_wait([again = weak.lock()](beast::error_code ec) {
      if (again && !ec) (*again)();
    });
  };
  net::post(impl->ioc, [check] { (*check)(); });
}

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
