// Round trip of a trivial command over the page socket: frame in, worker
// pool, dispatcher, reply frame out, on real loopback sockets.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <thread>

#include "app/dispatcher.h"
#include "shell/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace qedrin;

struct Running {
  shell::AppContext context;
  std::unique_ptr<shell::Server> server;
  std::thread thread;
  std::string cookie;

  Running() {
    setenv("QEDRIN_TEST_COMMANDS", "1", 1);
    shell::AssetSet assets;
    assets.files["/index.html"] = shell::Asset{"text/html", "", "<html></html>"};
    context = std::move(shell::build_app_context(std::move(assets)).value());
    shell::ServerOptions o;
    o.port = 0;
    o.secret = shell::make_session_secret();
    o.context = &context;
    o.dispatch = [](app::CommandRequest req, app::ReplyFn reply) {
      return app::dispatch_command(std::move(req), std::move(reply));
    };
    server = std::move(shell::Server::create(std::move(o)).value());
    thread = std::thread([this] { server->run(); });
    cookie = "qedrin_session_" + std::to_string(server->port()) + "=" +
             server->start_url().substr(server->start_url().find("secret=") + 7);
  }
  ~Running() {
    server->stop();
    thread.join();
  }
};

void BM_CommandRoundTrip(benchmark::State& state) {
  Running r;
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), r.server->port()});
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(beast::http::field::cookie, r.cookie); }));
  ws.handshake("127.0.0.1:" + std::to_string(r.server->port()), "/ws?label=main");
  ws.text(true);
  beast::flat_buffer buf;
  int id = 0;
  for (auto _ : state) {
    ws.write(net::buffer(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"test_echo","args":{"text":"x"}})"));
    ws.read(buf);
    buf.consume(buf.size());
  }
  ws.close(websocket::close_code::normal);
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
