#pragma once
// The server's shared state, for the files that make it up: the page socket
// (page_socket), the HTTP routes (http_routes) and the file answers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/json.h"
#include "platform/worker_pool.h"
#include "shell/file_answers.h"
#include "shell/gate.h"
#include "shell/page_message.h"
#include "shell/server.h"
#include "shell/start_codes.h"

namespace qedrin::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::ordered_json;

// Reading, writing and small parses of many pages at once spread over these,
// beside the threads that run commands.
inline constexpr std::size_t kNetworkThreads = 2;
// Threads of the io_context never inside a command, kept by lending threads.
inline constexpr std::size_t kFreeThreads = 1;

inline std::string dump(const json& j) { return dump_reply(j); }

inline std::optional<std::string_view> field(const http::request<http::string_body>& req, http::field f) {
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

  // Commands run on the io_context's own threads, so the reply is written by
  // the thread that ran the command, with no hand-over back. While commands
  // run, threads of `lenders` join the io_context so that kFreeThreads always
  // serve the other pages' reads and writes (run_jobs). At most
  // `options.workers` commands run at once; the rest wait here and are run by
  // the thread that finishes one.
  std::mutex jobs_mu;
  std::size_t free_slots = 0;
  std::size_t running_jobs = 0;
  std::size_t lent = 0;  // lenders asked to run the io_context
  std::size_t max_lent = 0;
  bool stopping = false;
  std::condition_variable jobs_done;  // running_jobs fell to 0 while stopping
  std::deque<std::function<void()>> waiting_jobs;
  // Made and joined by run(): a lender uses the io_context.
  std::unique_ptr<platform::WorkerPool> lenders;

  // Joined by ~Server before anything goes; destroyed after the io_context,
  // whose pending handlers hold pages with strands on `big_reads`.
  std::unique_ptr<net::thread_pool> file_reads;
  std::unique_ptr<net::thread_pool> big_reads;

  // Every connection is on its own strand, so several threads may run it.
  net::io_context ioc{static_cast<int>(kNetworkThreads)};
  tcp::acceptor acceptor{ioc};
  // Waits out a moment without descriptors before accepting again.
  net::steady_timer accept_pause{ioc};
  std::optional<net::signal_set> signals;

  void accept();
  void run_command(std::shared_ptr<Page> page, json id, std::string cmd, json args,
                   std::optional<std::vector<std::uint8_t>> bytes, std::optional<std::size_t> take = std::nullopt);
  void start_job(std::function<void()> job);
  void run_jobs(std::function<void()> job);
  void lend();
  void refuse_message(const std::shared_ptr<Page>& page, PageMessageError error);
  std::shared_ptr<Page> find_page(std::uint64_t id) const;
};

}  // namespace qedrin::shell
