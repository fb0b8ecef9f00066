// The server with a fake command table, driven over real loopback sockets.
#include "shell/server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

#include "shell/plugins.h"
#include "shell/window_manager.h"

namespace qedrin::shell {
namespace {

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

    ServerOptions o;
    o.port = 0;
    o.secret = make_session_secret();
    o.context = &context_;
    o.dispatch = [this](app::CommandRequest req, app::ReplyFn reply) {
      ++calls_;
      if (req.name == "echo") {
        reply(app::ReplyOk{json{{"args", req.args}, {"label", req.window_label}}});
      } else if (req.name == "fail") {
        reply(app::ReplyError{"실패했습니다"});
      } else if (req.name == "audio") {
        reply(app::ReplyBytes{{0, 1, 2, 255}});
      } else if (req.name == "labels") {
        reply(app::ReplyOk{req.windows->window_labels()});
      } else {
        return false;
      }
      return true;
    };
    PluginEnv env;
    env.context = &context_;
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
    thread_ = std::thread([this] { server_->run(); });
    const auto url = server_->start_url();
    cookie_ = "qedrin_session_" + std::to_string(server_->port()) + "=" + url.substr(url.find("secret=") + 7);
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // A page's socket; throws when the handshake is refused.
  std::unique_ptr<websocket::stream<tcp::socket>> connect(const std::string& label, bool with_cookie = true,
                                                          std::string origin = "") {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc_);
    ws->next_layer().connect({net::ip::make_address("127.0.0.1"), server_->port()});
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (with_cookie) req.set(http::field::cookie, cookie_);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws->handshake(host(), "/ws?label=" + label);
    return ws;
  }

  static json call(websocket::stream<tcp::socket>& ws, int id, const std::string& cmd, json args = json::object()) {
    ws.text(true);
    ws.write(net::buffer(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    return read(ws);
  }
  static json read(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    ws.read(buf);
    return json::parse(beast::buffers_to_string(buf.data()));
  }

  http::response<http::string_body> get(const std::string& target, const std::string& cookie) {
    tcp::socket s(ioc_);
    s.connect({net::ip::make_address("127.0.0.1"), server_->port()});
    http::request<http::string_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host());
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
  }

  net::io_context ioc_;
  AppContext context_;
  std::shared_ptr<WindowManager> windows_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::string cookie_;
  std::atomic<int> calls_{0};
};

TEST_F(ServerTest, CommandRoundTripsAndErrors) {
  auto ws = connect("main");
  EXPECT_EQ(call(*ws, 1, "echo", {{"a", 1}}),
            (json{{"id", 1}, {"ok", true}, {"value", {{"args", {{"a", 1}}}, {"label", "main"}}}}));
  EXPECT_EQ(call(*ws, 2, "fail"), (json{{"id", 2}, {"ok", false}, {"error", "실패했습니다"}}));
  EXPECT_EQ(call(*ws, 3, "get_cal"), (json{{"id", 3}, {"ok", false}, {"error", "Command get_cal not found"}}));
  ws->write(net::buffer(std::string("{\"cmd\": \"echo\"}")));
  EXPECT_FALSE(read(*ws)["ok"].get<bool>());
}

TEST_F(ServerTest, BytesAnswerIsAHeaderThenOneBinaryFrame) {
  auto ws = connect("main");
  EXPECT_EQ(call(*ws, 7, "audio"), (json{{"id", 7}, {"ok", true}, {"bytes", 4}}));
  beast::flat_buffer buf;
  ws->read(buf);
  EXPECT_TRUE(ws->got_binary());
  EXPECT_EQ(beast::buffers_to_string(buf.data()), std::string("\0\1\2\xff", 4));
}

TEST_F(ServerTest, PluginCommandsPassTheAcl) {
  auto main = connect("main");
  auto odd = connect("consultation");
  EXPECT_EQ(call(*odd, 1, "plugin:event|listen", {{"event", "x"}})["error"],
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(call(*main, 1, "plugin:window|close")["error"], "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(call(*main, 2, "plugin:app|version")["value"], "0.2.22");
  // Program commands need no grant, whatever the label.
  EXPECT_TRUE(call(*odd, 2, "echo")["ok"].get<bool>());
}

TEST_F(ServerTest, EventsReachEveryListeningPageOnly) {
  auto a = connect("main");
  auto b = connect("consult-x-0");
  auto quiet = connect("consult-x-1");
  const auto id_a = call(*a, 1, "plugin:event|listen", {{"event", "batch-progress"}})["value"];
  call(*b, 1, "plugin:event|listen", {{"event", "batch-progress"}});
  call(*quiet, 1, "plugin:event|listen", {{"event", "other"}});
  server_->broadcast("batch-progress", {{"index", 1}});
  const json want = {{"event", "batch-progress"}, {"payload", {{"index", 1}}}};
  EXPECT_EQ(read(*a), want);
  EXPECT_EQ(read(*b), want);
  EXPECT_TRUE(call(*a, 2, "plugin:event|unlisten", {{"event", "batch-progress"}, {"eventId", id_a}})["ok"].get<bool>());
  server_->broadcast("batch-progress", {{"index", 2}});
  EXPECT_EQ(read(*b)["payload"]["index"], 2);
  // `a` got nothing more: its next frame is the answer to its next request.
  EXPECT_EQ(call(*a, 3, "echo")["id"], 3);
  EXPECT_EQ(call(*quiet, 2, "echo")["id"], 2);
}

TEST_F(ServerTest, WindowLabelsAreTheConnectedPages) {
  auto a = connect("main");
  auto b = connect("consult-01012345678-0");
  auto labels = call(*a, 1, "labels")["value"].get<std::vector<std::string>>();
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"consult-01012345678-0", "main"}));
}

TEST_F(ServerTest, RefusedHandshakesRunNothing) {
  EXPECT_THROW(connect("main", false), boost::system::system_error);
  EXPECT_THROW(connect("main", true, "http://evil.example"), boost::system::system_error);
  EXPECT_THROW(connect("bad%20label"), boost::system::system_error);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerTest, PageNeedsTheCookieAndCarriesThePolicy) {
  EXPECT_EQ(get("/", "").result(), http::status::forbidden);
  const auto res = get("/", cookie_);
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), "<html>page</html>");
  EXPECT_TRUE(std::string(res["Content-Security-Policy"]).ends_with("script-src 'self' 'sha256-test='"));
  EXPECT_EQ(res["X-Frame-Options"], "DENY");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res["Access-Control-Allow-Origin"], "");
  const auto start = get(server_->start_url().substr(server_->start_url().find("/start")), "");
  EXPECT_EQ(start.result(), http::status::see_other);
  EXPECT_NE(std::string(start[http::field::set_cookie]).find(cookie_), std::string::npos);
}

TEST(ServerPort, TakenPortIsAClearError) {
  AssetSet assets;
  assets.files["/index.html"] = Asset{"text/html", "", "x"};
  auto ctx = build_app_context(std::move(assets)).value();
  net::io_context ioc;
  tcp::acceptor holder(ioc, {net::ip::make_address("127.0.0.1"), 0});
  ServerOptions o;
  o.port = holder.local_endpoint().port();
  o.context = &ctx;
  auto s = Server::create(std::move(o));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("다른 프로그램이 이미 쓰고 있습니다"), std::string::npos) << s.error();
}

}  // namespace
}  // namespace qedrin::shell
