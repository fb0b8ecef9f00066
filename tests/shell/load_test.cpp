// Load and fault scenarios against one page server on 127.0.0.1, each
// bounded in count and time; after every scenario a command must still answer.
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "phonelink/raw_client.h"
#include "shell/server_fixture.h"

namespace qedrin::shell {
namespace {

using namespace testing;
namespace raw = qedrin::phonelink::testing;

class LoadTest : public ServerTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(still_answers());
    ServerTest::TearDown();
  }
  std::string head(const std::string& target, const std::string& extra = "") const {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie_ + "\r\n" + extra + "\r\n";
  }
  std::string upgrade() const {
    return head("/ws?label=main&token=" + token_,
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
  }
};

TEST_F(LoadTest, TwoHundredPagesAtOnceEachGetTheirOwnAnswers) {
  constexpr int kPages = 200;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(connect(i % 2 ? "main" : "consult-x-" + std::to_string(i)));
  for (int i = 0; i < kPages; ++i) {
    pages[i]->text(true);
    pages[i]->write(net::buffer(json{{"id", i}, {"cmd", "echo"}, {"args", {{"n", i}}}}.dump()));
  }
  std::atomic<int> right{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&, t] {
      for (int i = t; i < kPages; i += 8) {
        const json r = read(*pages[i]);
        if (r["id"] == i && r["value"]["args"]["n"] == i) ++right;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(right.load(), kPages);
}

TEST_F(LoadTest, IdleAndHalfOpenConnectionsHoldNothingUp) {
  std::vector<int> fds;
  for (int i = 0; i < 50; ++i) fds.push_back(raw::connect_loopback(server_->port()));  // idle
  for (int i = 0; i < 20; ++i) {                                                       // half a request head
    const int fd = raw::connect_loopback(server_->port());
    raw::send_all(fd, "GET / HTTP/1.1\r\nHost: " + host() + "\r\nCook");
    fds.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {  // an open page that sends half a frame
    const int fd = raw::connect_loopback(server_->port());
    raw::send_all(fd, upgrade());
    raw::send_all(fd, std::string("\x81\xfe\x10", 3));  // masked text frame, length cut short
    fds.push_back(fd);
  }
  for (int i = 0; i < 10; ++i) {  // a range asked for and never read
    const int fd = raw::connect_loopback(server_->port());
    std::ofstream(folder_ / "a.wav", std::ios::binary) << std::string(4 << 20, 'a');
    raw::send_all(fd, head(file_target(folder_ / "a.wav"), "Range: bytes=0-\r\n"));
    fds.push_back(fd);
  }
  EXPECT_TRUE(still_answers());
  // A file answer still gets a slot while those hold theirs.
  const auto r = get(file_target(folder_ / "a.wav"), cookie_, {{http::field::range, "bytes=0-9"}});
  EXPECT_EQ(r.body(), "aaaaaaaaaa");
  for (int fd : fds) ::close(fd);
}

TEST_F(LoadTest, EarlyClosesFreeWhatTheyHeld) {
  std::ofstream(folder_ / "a.wav", std::ios::binary) << std::string(8 << 20, 'a');
  for (int i = 0; i < 60; ++i) {
    const int fd = raw::connect_loopback(server_->port());
    switch (i % 4) {
      case 0:  // a command, gone before its answer
        raw::send_all(fd, upgrade());
        raw::send_all(fd, std::string("\x81\x80\0\0\0\0", 6));  // empty masked text frame
        break;
      case 1:  // a range, gone after the first bytes: more of these than there are file slots
        raw::send_all(fd, head(file_target(folder_ / "a.wav"), "Range: bytes=0-\r\n"));
        raw::read_reply(fd, std::chrono::milliseconds(200));
        break;
      case 2:  // a handshake, gone at once
        raw::send_all(fd, upgrade());
        break;
      default:  // half a head, then gone
        raw::send_all(fd, "GET /ws HTTP/1.1\r\nHo");
        break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  // Every file slot came back: a full answer still goes out.
  const auto r = get(file_target(folder_ / "a.wav"), cookie_, {{http::field::range, "bytes=100-"}});
  EXPECT_EQ(r.body().size(), (8u << 20) - 100);
}

TEST_F(LoadTest, SlowCommandsOnEveryWorkerDoNotStopTheNetwork) {
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> busy;
  for (int i = 0; i < 8; ++i) {
    busy.push_back(connect("main"));
    busy.back()->text(true);
    busy.back()->write(net::buffer(json{{"id", i}, {"cmd", "sleep"}, {"args", {{"ms", 1500}}}}.dump()));
  }
  // The network thread still accepts, reads and refuses while the workers sleep.
  EXPECT_THROW(connect("main", false), boost::system::system_error);
  EXPECT_EQ(get("/", cookie_).result(), http::status::ok);
  for (auto& ws : busy) EXPECT_EQ(read(*ws)["value"], true);
}

// Commands run on the network threads: slow ones, on one page or on
// several, must not hold up a quick command sent after them.
TEST_F(LoadTest, AQuickCommandIsAnsweredWhileSlowOnesRun) {
  struct Case {
    const char* name;
    int slow_pages;  // pages with one slow command each
    bool same_page;  // the quick command goes on the first slow page
  };
  const Case cases[] = {
      {"behind its own page's slow command", 1, true},
      {"beside one slow page", 1, false},
      {"beside more slow pages than network threads", 4, false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> slow;
    for (int i = 0; i < c.slow_pages; ++i) {
      slow.push_back(connect("main"));
      slow.back()->text(true);
      slow.back()->write(net::buffer(json{{"id", 1}, {"cmd", "sleep"}, {"args", {{"ms", 800}}}}.dump()));
    }
    auto other = c.same_page ? nullptr : connect("consult-x-0");
    auto& quick = c.same_page ? *slow.front() : *other;
    EXPECT_EQ(call(quick, 2, "echo")["id"], 2) << c.name;
    // Answered before any slow command: no reply is waiting on their sockets yet.
    for (auto& ws : slow) EXPECT_EQ(ws->next_layer().available(), 0u) << c.name;
    for (auto& ws : slow) EXPECT_EQ(read(*ws)["id"], 1) << c.name;
  }
}

// The dashboard's burst: seven reads sent at once on one page right after the
// start. Each reply is written as soon as its command ends, not when some
// later traffic happens to wake a thread. (Commands of a few milliseconds
// make standby threads join and leave the network threads meanwhile; before,
// about a third of such starts left a reply unsent.)
TEST_F(LoadTest, EveryReplyOfABurstArrivesAtOnceOnFreshStarts) {
  constexpr int kStarts = 20;
  constexpr int kBurst = 7;
  for (int start = 0; start < kStarts; ++start) {
    if (start > 0) restart();
    auto ws = connect("main");
    ws->text(true);
    for (int i = 0; i < kBurst; ++i)
      ws->write(net::buffer(json{{"id", i}, {"cmd", "sleep"}, {"args", {{"ms", 3}}}}.dump()));
    std::set<int> ids;
    for (int i = 0; i < kBurst; ++i) {
      auto r = read_within(*ws, std::chrono::seconds(2));
      if (!r) break;
      ids.insert((*r)["id"].get<int>());
    }
    ASSERT_EQ(ids.size(), std::size_t{kBurst}) << "replies that arrived within 2 s on start " << start + 1;
  }
}

}  // namespace
}  // namespace qedrin::shell
