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

// Runs the shell server on its own thread while the benchmark thread acts as the page. The
// constructor builds the context, binds a free port and prepares the cookie and token that
// open_page() presents in the handshake. One benchmark then reuses a single socket, the other
// opens a new one each time. The server and its thread hold pointers into this object, so it must
// stay in place until the destructor has stopped and joined them.
struct Running {
  shell::AppContext context;
  std::unique_ptr<shell::Server> server;
  std::thread thread;
  std::string cookie;
  std::string token;

  Running() {
    setenv("QEDRIN_TEST_COMMANDS", "1", 1);
    shell::AssetSet assets;
    assets.files["/index.html"] = shell::Asset{"text/html", "", "<html></html>"};
    context = std::move(shell::build_app_context(std::move(assets)).value());
    shell::ServerOptions o;
    o.port = 0;
    o.secret = shell::make_session_secret();
    o.token = shell::make_session_secret();
    // The secret is copied now because the options are moved into the server below.
    cookie = "qedrin_session_0=" + o.secret;  // the port is known once bound
    token = o.token;
    o.context = &context;
    o.dispatch = [](app::CommandRequest req, app::ReplyFn reply) {
      return app::dispatch_command(std::move(req), std::move(reply));
    };
    server = std::move(shell::Server::create(std::move(o)).value());
    thread = std::thread([this] { server->run(); });
    // Replaces everything before the equals sign: on port 40123, qedrin_session_0=... becomes
    // qedrin_session_40123=...
    cookie.replace(0, cookie.find('='), "qedrin_session_" + std::to_string(server->port()));
  }
  ~Running() {
    // run() has to return before join can, and destroying a thread that was not joined would end
    // the program.
    server->stop();
    thread.join();
  }
};

void open_page(websocket::stream<tcp::socket>& ws, const Running& r) {
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), r.server->port()});
  // The decorator adds the cookie to the upgrade request, so it must be set before the handshake.
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(beast::http::field::cookie, r.cookie); }));
  ws.handshake("127.0.0.1:" + std::to_string(r.server->port()), "/ws?label=main&token=" + r.token);
}

void BM_CommandRoundTrip(benchmark::State& state) {
  Running r;
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  open_page(ws, r);
  ws.text(true);
  beast::flat_buffer buf;
  int id = 0;
  for (auto _ : state) {
    // One command is under way at a time, so this measures latency rather than throughput.
    ws.write(net::buffer(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"test_echo","args":{"text":"x"}})"));
    ws.read(buf);
    // read appends to the buffer; without this it would grow with each reply.
    buf.consume(buf.size());
  }
  ws.close(websocket::close_code::normal);
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

// A page opening its socket: connect, handshake (where the gate runs), one command.
void BM_ConnectAndFirstCommand(benchmark::State& state) {
  // The server is started once, outside the loop, so its startup is not timed.
  Running r;
  net::io_context ioc;
  for (auto _ : state) {
    websocket::stream<tcp::socket> ws(ioc);
    open_page(ws, r);
    ws.text(true);
    ws.write(net::buffer(std::string(R"({"id":1,"cmd":"test_echo","args":{"text":"x"}})")));
    beast::flat_buffer buf;
    ws.read(buf);
    // The closing handshake falls inside the loop and is timed as well.
    ws.close(websocket::close_code::normal);
  }
}
BENCHMARK(BM_ConnectAndFirstCommand)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
