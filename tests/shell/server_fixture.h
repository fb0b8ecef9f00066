/*
 * Runs a real server on a free loopback port, with a dispatch function that picks its reply by
 * command name, while the test plays the browser through blocking sockets. start makes new
 * secrets, creates the server, attaches it to the window manager and runs it on thread_; finish
 * undoes this in the order the thread and the raw pointer demand. Tests see what the server did
 * through its replies and the atomic counters.
 */
#pragma once
// The server with a fake command table, driven over real loopback sockets.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "shell/plugins.h"
#include "shell/server.h"
#include "shell/window_manager.h"

namespace qedrin::shell::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::ordered_json;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AssetSet assets;
    assets.files["/index.html"] = Asset{"text/html; charset=utf-8", "", "<html>page</html>"};
    assets.script_hash = "'sha256-test='";
    context_ = std::move(build_app_context(std::move(assets)).value());
    windows_ = std::make_shared<WindowManager>(WindowMode::headless);

    // The process id and the object's address keep test runs that overlap out of each other's
    // folder.
    folder_ = std::filesystem::temp_directory_path() / ("qedrin-server-test-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
    start();
  }
  void TearDown() override {
    finish();
    std::filesystem::remove_all(folder_);
  }

  // A fresh start of the server, as a program that was just launched.
  void restart() {
    // Context, windows, folder and counters carry over; the server, its secrets and the cookie are
    // new. A test that counts afresh must reset the counters itself.
    finish();
    start();
  }

  void start() {
    ServerOptions o;
    // Port 0 lets the system pick a free port, which server_->port() then reports.
    o.port = 0;
    o.secret = make_session_secret();
    o.token = make_session_secret();
    secret_ = o.secret;
    token_ = o.token;
    o.file_scope = folder_scope({folder_});
    o.abandon_commands_after = abandon_commands_after_;
    o.context = &context_;
    // Returns false for a name it does not know, which the page sees as a "not found" error.
    // calls_ rises before the name is compared, so unknown commands count too.
    o.dispatch = [this](app::CommandRequest req, app::ReplyFn reply) {
      ++calls_;
      if (req.name == "echo") {
        reply(app::ReplyOk{json{{"args", req.args}, {"label", req.window_label}}});
      } else if (req.name == "take") {
        // A missing take becomes null, which keeps it distinct from a take of 0.
        reply(app::ReplyOk{req.take ? json(*req.take) : json(nullptr)});
      } else if (req.name == "fail") {
        reply(app::ReplyError{"실패했습니다"});
      } else if (req.name == "audio") {
        reply(app::ReplyBytes{{0, 1, 2, 255}});
      } else if (req.name == "sleep") {
        // Blocks the thread that runs the command. slept_ rises only afterwards, so calls_ shows
        // that the command began and slept_ that it ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(req.args.value("ms", 0)));
        ++slept_;
        reply(app::ReplyOk{true});
      } else if (req.name == "labels") {
        reply(app::ReplyOk{req.windows->window_labels()});
      } else if (req.name == "throws") {
        throw std::runtime_error("boom");
      } else if (req.name == "throws_other") {
        // An int carries no what() text, so this reaches the path for exceptions outside
        // std::exception.
        throw 7;
      } else if (req.name == "text") {
        reply(app::ReplyText{"[1,{\"a\":\"가\"}]"});
      } else if (req.name == "not_utf8") {
        // The byte 0xff cannot occur in UTF-8, and a default dump() of this value would throw.
        reply(app::ReplyOk{json{{"name", "a\xff"}}});
      } else {
        return false;
      }
      return true;
    };
    PluginEnv env;
    env.context = &context_;
    // server_ is not set yet, as the plugin handler has to exist before Server::create. The
    // lambdas therefore look it up through this when they are called.
    env.subscribe = [this](std::uint64_t p, std::string e) { return server_->subscribe(p, std::move(e)); };
    env.unsubscribe = [this](std::uint64_t p, const std::string& e, std::uint64_t id) {
      return server_->unsubscribe(p, e, id);
    };
    o.plugins = make_plugin_handler(env);
    o.windows_for_page = [this](std::uint64_t page) { return windows_->for_page(page); };
    auto s = Server::create(std::move(o));
    ASSERT_TRUE(s.ok()) << s.error();
    server_ = std::move(*s);
    windows_->attach(server_.get());
    // Cleared before the thread exists; clearing it later could wipe out the new run's own signal.
    served_out_ = false;
    thread_ = std::thread([this] {
      server_->run();
      served_out_ = true;
    });
    // The cookie's name contains the port, so it can be built only once the server has one.
    cookie_ = "qedrin_session_" + std::to_string(server_->port()) + "=" + secret_;
  }
  void finish() {
    // stop lets run return, so join can finish; the server is destroyed only after that, as the
    // thread uses it until then. The manager is detached first so it keeps no pointer to a dead
    // server. server_ must not be null here: a test that moves it away has to call start again.
    server_->stop();
    thread_.join();
    windows_->attach(nullptr);
    server_.reset();
  }

  // Read by start alone, so a new value takes effect at the next restart.
  std::optional<std::chrono::milliseconds> abandon_commands_after_;

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // A page's socket; throws when the handshake is refused.
  std::unique_ptr<websocket::stream<tcp::socket>> connect(const std::string& label, bool with_cookie = true,
                                                          std::string origin = "",
                                                          std::optional<std::string> token = {}) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc_);
    ws->next_layer().connect({net::ip::make_address("127.0.0.1"), server_->port()});
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (with_cookie) req.set(http::field::cookie, cookie_);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    // An omitted token means the valid one, while an empty string is sent as an empty token. The
    // label goes in unescaped, so the caller encodes it.
    ws->handshake(host(), "/ws?label=" + label + "&token=" + token.value_or(token_));
    return ws;
  }

  // Returns whatever message comes next: an event that arrives before the reply would be taken for
  // it.
  static json call(websocket::stream<tcp::socket>& ws, int id, const std::string& cmd, json args = json::object()) {
    ws.text(true);
    ws.write(net::buffer(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    return read(ws);
  }
  // Blocks without a time limit and parses the message as JSON, so a binary frame has to be read
  // directly.
  static json read(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    ws.read(buf);
    return json::parse(beast::buffers_to_string(buf.data()));
  }

  // The next message, or nothing when none arrives in time (the socket is
  // then closed).
  std::optional<json> read_within(websocket::stream<tcp::socket>& ws, std::chrono::milliseconds limit) {
    beast::flat_buffer buf;
    std::optional<json> out;
    bool done = false;
    ws.async_read(buf, [&](beast::error_code ec, std::size_t) {
      done = true;
      // A failed read leaves out empty as well, so an empty result can also mean a lost
      // connection.
      if (!ec) out = json::parse(beast::buffers_to_string(buf.data()));
    });
    // An earlier run leaves the context stopped, and run_for would then return at once.
    ioc_.restart();
    ioc_.run_for(limit);
    // The pending handler refers to locals of this function. Closing the socket ends the read, and
    // the second run lets the handler finish before they go away.
    if (!done) {
      beast::error_code ignored;
      ws.next_layer().close(ignored);
      ioc_.restart();
      ioc_.run();
    }
    return out;
  }

  // The page's command answers at all (after a scenario that tries to wedge it).
  bool still_answers() {
    // Uses a new connection, as the earlier one may be the one that is stuck.
    auto ws = connect("main");
    return call(*ws, 1, "echo")["ok"] == true;
  }

  // Opens a new connection for each request; an empty cookie sends no Cookie header at all.
  http::response<http::string_body> get(const std::string& target, const std::string& cookie,
                                        std::vector<std::pair<http::field, std::string>> extra = {},
                                        http::verb method = http::verb::get) {
    tcp::socket s(ioc_);
    s.connect({net::ip::make_address("127.0.0.1"), server_->port()});
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, host());
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    for (const auto& [f, v] : extra) req.set(f, v);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> res;
    // Allows bodies up to 64 MiB, so the parser's default limit does not decide a test with a big
    // file.
    res.body_limit(64u << 20);
    res.skip(method == http::verb::head);  // the head's Content-Length promises no body
    http::read(s, buf, res);
    return res.release();
  }
  // Leaves slashes readable and escapes the other special bytes: "/tmp/x 1.wav" becomes
  // "/tmp/x%201.wav". Without the token the target serves to test a refusal.
  std::string file_target(const std::filesystem::path& p, bool with_token = true) const {
    std::string t = "/local-file?path=";
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
        t += static_cast<char>(c);
      else
        t += fmt::format("%{:02X}", c);
    }
    return with_token ? t + "&token=" + token_ : t;
  }

  // Only read_within runs this context; the other helpers make blocking calls, which need no
  // running loop.
  net::io_context ioc_;
  AppContext context_;
  std::shared_ptr<WindowManager> windows_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::string cookie_;
  std::string secret_;
  std::string token_;
  std::filesystem::path folder_;
  // These are atomic because the server's threads write them while the test polls.
  std::atomic<int> calls_{0};
  std::atomic<int> slept_{0};
  std::atomic<bool> served_out_{false};
};

}  // namespace qedrin::shell::testing
