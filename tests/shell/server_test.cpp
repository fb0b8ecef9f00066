// The server with a fake command table, driven over real loopback sockets.
#include "shell/server.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>

#include "phonelink/raw_client.h"
#include "platform/process.h"
#include "shell/server_fixture.h"

namespace qedrin::shell {
namespace {

using namespace testing;
namespace raw = phonelink::testing;

// What the server sends until `done` holds for it, it closes (`closed`) or
// the time is up.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done, bool* closed) {
  std::string out;
  char buf[65536];
  *closed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done(out)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) {
      *closed = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

TEST_F(ServerTest, CommandRoundTripsAndErrors) {
  auto ws = connect("main");
  EXPECT_EQ(call(*ws, 1, "echo", {{"a", 1}}),
            (json{{"id", 1}, {"ok", true}, {"value", {{"args", {{"a", 1}}}, {"label", "main"}}}}));
  EXPECT_EQ(call(*ws, 2, "fail"), (json{{"id", 2}, {"ok", false}, {"error", "실패했습니다"}}));
  EXPECT_EQ(call(*ws, 3, "get_cal"), (json{{"id", 3}, {"ok", false}, {"error", "Command get_cal not found"}}));
  ws->write(net::buffer(std::string("{\"cmd\": \"echo\"}")));
  EXPECT_FALSE(read(*ws)["ok"].get<bool>());
}

// The main window closed: its page sent its last save as it went. The
// server stops once that page is gone and what it asked is done, and stops
// anyway after the limit while another page stays.
TEST_F(ServerTest, AStopForAClosedWindowWaitsForThePagesLastCommand) {
  using namespace std::chrono_literals;
  const auto served_out_within = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!served_out_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return served_out_.load();
  };
  {
    auto ws = connect("main");
    ws->text(true);
    ws->write(net::buffer(json{{"id", 1}, {"cmd", "sleep"}, {"args", {{"ms", 300}}}}.dump()));
    beast::error_code ignored;
    ws->next_layer().close(ignored);  // the window is gone with its page
  }
  const auto asked = std::chrono::steady_clock::now();
  server_->stop_when_pages_gone(5000ms);
  ASSERT_TRUE(served_out_within(4000ms));
  EXPECT_EQ(slept_, 1) << "the page's last command was cut off";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2000ms);

  restart();
  auto open = connect("consult-1");
  ASSERT_EQ(call(*open, 1, "echo")["ok"], true);
  server_->stop_when_pages_gone(200ms);
  EXPECT_TRUE(served_out_within(3000ms)) << "a page left open held the program past the limit";
}

// The program ends: a scan of a big folder or a re-parse of the whole archive
// still running is abandoned with the process after a short grace, so a new
// start is not sent to a program that answers nobody; a short command ends
// inside the grace.
TEST_F(ServerTest, AStoppedServerLeavesALongCommandBehindAfterItsGrace) {
  using namespace std::chrono_literals;
  const auto within = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
  };
  abandon_commands_after_ = 300ms;
  for (const auto& [ms, finished] : {std::pair{50, true}, std::pair{3000, false}}) {
    SCOPED_TRACE(std::to_string(ms) + " ms command");
    restart();
    slept_ = 0;
    auto ws = connect("main");
    ws->text(true);
    ws->write(net::buffer(json{{"id", 1}, {"cmd", "sleep"}, {"args", {{"ms", ms}}}}.dump()));
    ASSERT_TRUE(within(2000ms, [&] { return calls_ > 0; }));
    calls_ = 0;
    server_->stop();
    ASSERT_TRUE(within(2000ms, [&] { return served_out_.load(); })) << "the stop waited for the command";
    EXPECT_EQ(slept_ == 1, finished);
    if (finished) continue;
    // A thread of the server is still in the command: it is left to finish
    // with the server kept, as the process that ends would keep it.
    ASSERT_TRUE(within(5000ms, [&] { return slept_ == 1; }));
    thread_.join();
    windows_->attach(nullptr);
    static auto* kept = new std::vector<std::unique_ptr<Server>>;  // reachable: no leak to report
    kept->push_back(std::move(server_));
    abandon_commands_after_.reset();
    start();
  }
}

TEST_F(ServerTest, AThrowingCommandAnswersTheInternalErrorAndTheNextCommandRuns) {
  auto ws = connect("main");
  EXPECT_EQ(call(*ws, 1, "throws"), (json{{"id", 1}, {"ok", false}, {"error", "내부 오류: boom"}}));
  EXPECT_EQ(call(*ws, 2, "throws_other"), (json{{"id", 2}, {"ok", false}, {"error", "내부 오류"}}));
  EXPECT_EQ(call(*ws, 3, "not_utf8"), (json{{"id", 3}, {"ok", true}, {"value", {{"name", "a\uFFFD"}}}}));
  EXPECT_TRUE(still_answers());
}

// A value already written as text goes out in the frame a document would.
TEST_F(ServerTest, TextAnswerIsFramedLikeADocument) {
  auto ws = connect("main");
  for (const char* id : {"7", "\"x\""}) {
    ws->write(net::buffer("{\"id\":" + std::string(id) + ",\"cmd\":\"text\"}"));
    beast::flat_buffer buf;
    ws->read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()),
              "{\"id\":" + std::string(id) + ",\"ok\":true,\"value\":[1,{\"a\":\"가\"}]}");
  }
}

// How many items the page takes reaches the command beside its arguments; a
// count the page could not mean is refused with the message's id.
TEST_F(ServerTest, TakeReachesTheCommandAndABadOneIsRefused) {
  auto ws = connect("main");
  struct Case {
    const char* message;
    json answer;  // the value, or the reply when refused
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"take","args":{},"take":8})", 8},
      {R"({"id":2,"cmd":"take","args":{},"take":0})", 0},
      {R"({"id":3,"cmd":"take","args":{}})", nullptr},
      {R"({"id":4,"cmd":"take","args":{},"take":null})", nullptr},
      {R"({"id":5,"cmd":"take","args":{},"take":-1})", json{{"id", 5}, {"ok", false}}},
      {R"({"id":6,"cmd":"take","args":{},"take":2.5})", json{{"id", 6}, {"ok", false}}},
      {R"({"id":7,"cmd":"take","args":{},"take":"8"})", json{{"id", 7}, {"ok", false}}},
  };
  for (const Case& c : cases) {
    ws->write(net::buffer(std::string(c.message)));
    const json reply = read(*ws);
    if (c.answer.is_object()) {
      EXPECT_EQ(reply["id"], c.answer["id"]) << c.message;
      EXPECT_EQ(reply["ok"], false) << c.message;
      EXPECT_EQ(reply["error"], "잘못된 요청입니다: take는 0 이상의 정수여야 합니다") << c.message;
    } else {
      EXPECT_EQ(reply, (json{{"id", json::parse(c.message)["id"]}, {"ok", true}, {"value", c.answer}})) << c.message;
    }
  }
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
  // The server lists a page once its side of the handshake has finished,
  // which may come a moment after the client's.
  std::vector<std::string> labels;
  for (int id = 1; id < 200 && labels.size() < 2; ++id) {
    if (id > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    labels = call(*a, id, "labels")["value"].get<std::vector<std::string>>();
  }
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
}

TEST_F(ServerTest, StartAddressesWorkOnceAndLandWithTheTokenInTheFragment) {
  const auto url = server_->start_url();
  const auto other = server_->start_url();
  EXPECT_NE(url, other) << "each call mints its own code";
  const std::string target = url.substr(url.find("/start"));
  const auto start = get(target, "");
  EXPECT_EQ(start.result(), http::status::see_other);
  EXPECT_NE(std::string(start[http::field::set_cookie]).find(cookie_), std::string::npos);
  EXPECT_EQ(start[http::field::location], "/#token=" + token_);
  const auto again = get(target, "");
  EXPECT_EQ(again.result(), http::status::forbidden);
  EXPECT_EQ(again[http::field::set_cookie], "");
  EXPECT_EQ(get(other.substr(other.find("/start")), "").result(), http::status::see_other);

  // From another site (browser mode's start file): a page of ours goes on to
  // the landing, as the browser withholds the Strict cookie from a redirect.
  const auto third = server_->start_url();
  const int fd = raw::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  raw::send_all(fd,
                fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nSec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n",
                            third.substr(third.find("/start")), host()));
  bool closed = false;
  const std::string page = read_until(
      fd, [](const std::string&) { return false; }, &closed);
  ::close(fd);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page;
  EXPECT_NE(page.find(cookie_), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("content=\"0;url=/#token=" + token_ + "\""), std::string::npos) << page;
}

TEST_F(ServerTest, TheCookieAloneRunsNoCommandAndReadsNoFile) {
  std::filesystem::path f = folder_ / "a.wav";
  std::ofstream(f) << "RIFF";
  EXPECT_THROW(connect("main", true, "", ""), boost::system::system_error);
  EXPECT_THROW(connect("main", true, "", std::string(64, '0')), boost::system::system_error);
  EXPECT_EQ(get(file_target(f, false), cookie_).result(), http::status::forbidden);
  EXPECT_EQ(get(file_target(f), "").result(), http::status::forbidden) << "the token without the cookie";
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_EQ(get(file_target(f), cookie_).body(), "RIFF");
}

TEST_F(ServerTest, DeepOrMalformedMessagesGetAnErrorReplyWithTheirId) {
  auto ws = connect("main");
  const auto deep = [](std::size_t n) {
    return R"({"id":5,"cmd":"echo","args":)" + std::string(n, '[') + std::string(n, ']') + "}";
  };
  struct Case {
    std::string message;
    json id;
  };
  const Case cases[] = {
      {deep(100000), 5},
      {R"({"id":"a","cmd":"echo","args":)" + std::string(70000, '[') + "}", "a"},  // deep and cut short
      {std::string(1000000, '['), nullptr},
      {R"({"id":6,"cmd":"echo","args":)" + std::string(62, '[') + std::string(62, ']') + "}", 6},  // allowed depth
      {"[1,2]", nullptr},
      {R"({"id":7})", 7},
      {"not json", nullptr},
  };
  for (const auto& c : cases) {
    ws->text(true);
    ws->write(net::buffer(c.message));
    const json reply = read(*ws);
    EXPECT_EQ(reply["id"], c.id) << c.message.substr(0, 40);
    if (c.id == 6) {
      EXPECT_EQ(reply["ok"], true);
    } else {
      EXPECT_EQ(reply["ok"], false) << c.message.substr(0, 40);
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with("잘못된 요청입니다: ")) << reply.dump();
    }
  }
  EXPECT_EQ(call(*ws, 8, "echo")["id"], 8);
}

TEST_F(ServerTest, ABigReplyIsOneFrame) {
  auto ws = connect("main");
  ws->text(true);
  ws->write(net::buffer(json{{"id", 1}, {"cmd", "echo"}, {"args", {{"pad", std::string(64 << 10, 'x')}}}}.dump()));
  beast::flat_buffer buf;
  ws->read_some(buf, 1u << 20);
  while (!ws->is_message_done() && buf.size() < (64u << 10)) ws->read_some(buf, 1u << 20);
  // A fragmented message would end its first frame at 4 KiB.
  EXPECT_TRUE(ws->is_message_done());
  EXPECT_GT(buf.size(), 64u << 10);
}

// An engine started while pages are open must not hold their connections:
// a page that closes would stay connected until the engine ends.
TEST_F(ServerTest, AChildStartedWhilePagesAreOpenHoldsNoneOfTheirSockets) {
  auto page = connect("main");
  ASSERT_EQ(call(*page, 1, "echo")["ok"], true);
  tcp::socket plain(ioc_);
  plain.connect({net::ip::make_address("127.0.0.1"), server_->port()});
  ASSERT_EQ(get("/index.html", cookie_).result(), http::status::ok);
  // The test's own ends would show up in the child otherwise.
  for (int fd : {page->next_layer().native_handle(), plain.native_handle()}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  platform::SpawnSpec spec;
  spec.program = "/bin/ls";
  spec.args = {"-l", "/proc/self/fd"};
  auto listing = platform::run_captured(spec);
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_TRUE(listing->status.success()) << listing->err;
  EXPECT_EQ(listing->out.find("socket:"), std::string::npos) << listing->out;
  EXPECT_EQ(call(*page, 2, "echo")["ok"], true);
}

TEST_F(ServerTest, ABigMessageIsReadOffTheNetworkThread) {
  auto big = connect("main");
  auto other = connect("consult-x-0");
  // Many small objects: slow to read, quick to send.
  std::string args = "[";
  for (int i = 0; i < 40000; ++i) args += R"({"a":[1,2,{"b":"c"}]},)";
  args += "0]";
  big->text(true);
  big->write(net::buffer(R"({"id":1,"cmd":"echo","args":{"list":)" + args + "}}"));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call(*other, 2, "fail")["id"], 2);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(read(*big)["id"], 1);
  // Not a timing goal: the other page must not wait for the whole read.
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(ServerTest, RangesAndWholeFilesAreStreamedWithTheRightBytes) {
  const std::filesystem::path f = folder_ / "big.wav";
  {
    std::ofstream out(f, std::ios::binary);
    for (int i = 0; i < (3 << 20) / 4; ++i) out.write(reinterpret_cast<const char*>(&i), 4);
  }
  const auto word_at = [](const std::string& body, std::size_t at) {
    int v = 0;
    std::memcpy(&v, body.data() + at, 4);
    return v;
  };
  const auto part = get(file_target(f), cookie_, {{http::field::range, "bytes=1000000-"}});
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part[http::field::content_range], fmt::format("bytes 1000000-{}/{}", (3 << 20) - 1, 3 << 20));
  ASSERT_EQ(part.body().size(), (3u << 20) - 1000000);
  EXPECT_EQ(word_at(part.body(), 0), 250000);
  EXPECT_EQ(word_at(part.body(), part.body().size() - 4), (3 << 20) / 4 - 1);
  const auto whole = get(file_target(f), cookie_);
  EXPECT_EQ(whole.result(), http::status::ok);
  ASSERT_EQ(whole.body().size(), 3u << 20);
  EXPECT_EQ(word_at(whole.body(), 4 * 123456), 123456);
  const auto small = get(file_target(f), cookie_, {{http::field::range, "bytes=4-11"}});
  EXPECT_EQ(small.body().size(), 8u);
  EXPECT_EQ(word_at(small.body(), 4), 2);
}

TEST_F(ServerTest, MoreFileAnswersThanSlotsAllComplete) {
  const std::filesystem::path f = folder_ / "a.wav";
  std::ofstream(f, std::ios::binary) << std::string(200000, 'a');
  std::vector<std::thread> clients;
  std::atomic<int> complete{0};
  for (int i = 0; i < 40; ++i)
    clients.emplace_back([&, i] {
      const auto r = get(file_target(f), cookie_, {{http::field::range, fmt::format("bytes={}-", i * 1000)}});
      if (r.body().size() == 200000u - i * 1000u) ++complete;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(complete.load(), 40);
}

// Every kind of answer carries the same security headers; a HEAD answer is
// the GET answer's head with no body after it.
TEST_F(ServerTest, EveryAnswerCarriesTheSecurityHeadersAndHeadIsGetsHead) {
  const std::filesystem::path f = folder_ / "b.wav";
  std::ofstream(f, std::ios::binary) << "RIFF0123";
  const auto secured = [](const auto& res) {
    return res["X-Content-Type-Options"] == "nosniff" && res["X-Frame-Options"] == "DENY" &&
           res["Referrer-Policy"] == "same-origin";
  };
  struct Case {
    std::string target;
    std::string range;
    http::status status;
    std::string body;
  };
  const Case cases[] = {
      {"/", "", http::status::ok, "<html>page</html>"},
      {file_target(f), "", http::status::ok, "RIFF0123"},
      {file_target(f), "bytes=2-5", http::status::partial_content, "FF01"},
      {file_target(f), "bytes=100-", http::status::range_not_satisfiable, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<http::field, std::string>> extra;
    if (!c.range.empty()) extra.emplace_back(http::field::range, c.range);
    const auto full = get(c.target, cookie_, extra);
    EXPECT_EQ(full.result(), c.status) << c.target << " " << c.range;
    EXPECT_EQ(full.body(), c.body) << c.target << " " << c.range;
    EXPECT_TRUE(secured(full)) << c.target << " " << c.range;
    const auto head = get(c.target, cookie_, extra, http::verb::head);
    EXPECT_EQ(head.result(), c.status) << "HEAD " << c.target << " " << c.range;
    EXPECT_EQ(head[http::field::content_length], full[http::field::content_length]) << "HEAD " << c.target;
    EXPECT_EQ(head[http::field::content_range], full[http::field::content_range]) << "HEAD " << c.target;
    EXPECT_TRUE(secured(head)) << "HEAD " << c.target << " " << c.range;
  }
  EXPECT_TRUE(secured(get("/nowhere", cookie_)));
  EXPECT_TRUE(secured(get("/", "")));

  websocket::stream<tcp::socket> ws(ioc_);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), server_->port()});
  ws.set_option(
      websocket::stream_base::decorator([&](websocket::request_type& req) { req.set(http::field::cookie, cookie_); }));
  websocket::response_type upgrade;
  ws.handshake(upgrade, host(), "/ws?label=main&token=" + token_);
  EXPECT_TRUE(secured(upgrade));
}

// A HEAD answer to an error is a head only, so the next answer on the same
// connection is intact; with `Connection: close` the server ends the connection.
TEST_F(ServerTest, HeadAnswersToErrorsLeaveTheConnectionUsable) {
  struct Case {
    std::string target;
    bool cookie;
    int status;
  };
  const Case cases[] = {
      {"/nowhere", true, 404},
      {"/local-file?token=" + token_, true, 400},
      {"/local-dir?token=" + token_ + "&path=%2Fno%2Fsuch%2Ffolder", true, 404},
      {"/", false, 403},
      {"/", true, 200},
  };
  const auto request = [&](const char* method, const Case& c, const char* extra = "") {
    return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}{}\r\n", method, c.target, host(),
                       c.cookie ? "Cookie: " + cookie_ + "\r\n" : "", extra);
  };
  for (const auto& c : cases) {
    const auto full = get(c.target, c.cookie ? cookie_ : "");
    ASSERT_EQ(static_cast<int>(full.result()), c.status) << c.target;
    ASSERT_FALSE(full.body().empty()) << c.target;

    const int fd = raw::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    raw::send_all(fd, request("HEAD", c) + request("GET", c));
    bool closed = false;
    const std::string got = read_until(
        fd, [&](const std::string& d) { return d.ends_with("\r\n\r\n" + full.body()); }, &closed);
    ::close(fd);
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.target;
    EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << c.target;
    const std::string second = got.substr(head_end + 4);
    if (c.status == 403) {
      // A refused client keeps no connection: the head alone, then the end.
      EXPECT_TRUE(closed) << c.target;
      EXPECT_EQ(second, "") << c.target;
      continue;
    }
    // Right after the head: the GET's own answer, ending with its whole body.
    EXPECT_TRUE(second.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << c.target << ": " << second.substr(0, 60);
    EXPECT_TRUE(second.ends_with("\r\n\r\n" + full.body())) << c.target;

    const int once = raw::connect_loopback(server_->port());
    ASSERT_GE(once, 0);
    raw::send_all(once, request("HEAD", c, "Connection: close\r\n"));
    const std::string alone = read_until(
        once, [](const std::string&) { return false; }, &closed);
    ::close(once);
    EXPECT_TRUE(closed) << c.target << ": the server kept the connection open";
    EXPECT_TRUE(alone.ends_with("\r\n\r\n")) << c.target << ": " << alone;
  }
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
