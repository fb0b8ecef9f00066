// Load and fault scenarios against one server on 127.0.0.1, each bounded in
// count and time; after every scenario /ping must still answer.
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server_fixture.h"
#include "store/settings.h"

namespace qedrin::phonelink {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Used with "HTTP/1.1 " including the trailing space, which a status line contains, so the result
// is the number of replies in what one connection received.
int count_of(const std::string& s, std::string_view what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Runs the scenarios with deadlines below a second, so that stalled clients are dropped within the
// test's time. Scenarios that need slow clients to stay connected raise these values again.
class LoadTest : public PhoneServerTest {
 protected:
  ServerOptions options() override {
    ServerOptions o = PhoneServerTest::options();
    o.read_timeout = milliseconds(400);
    o.head_deadline = milliseconds(600);
    o.body_deadline = milliseconds(600);
    o.linger = milliseconds(200);
    return o;
  }
  void TearDown() override {
    // The ping comes before the base class is torn down, while the scenario's server should still
    // be running.
    EXPECT_TRUE(ping_answers());
    PhoneServerTest::TearDown();
  }
};

// Opens all connections first, then sends every request, then collects every
// answer, on one thread with non-blocking sockets. The clients come from
// 127.0.0.1 to 127.0.0.50, a few per address as phones on a LAN do.
std::vector<std::string> many_at_once(std::uint16_t port, const std::vector<std::string>& requests) {
  std::vector<int> fds;
  // With 200 requests the addresses repeat every 50, so each one holds four connections. A failed
  // connect keeps its slot, so that reply i still belongs to request i.
  for (std::size_t i = 0; i < requests.size(); ++i)
    fds.push_back(connect_loopback(port, ("127.0.0." + std::to_string(1 + i % 50)).c_str()));
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (fds[i] >= 0) send_all(fds[i], requests[i]);
  std::vector<std::string> out(fds.size());
  std::vector<bool> open(fds.size(), true);
  // The sockets turn non-blocking after the sends, so sending does not have to cope with partial
  // writes.
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) {
      open[i] = false;
    } else {
      ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
  }
  // A limit for the whole collection. If a connection never closes, the loop still ends and
  // returns what has arrived by then.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    // The poll set is rebuilt from the connections still open each round, so its positions shift;
    // idx maps a position back to the request number.
    std::vector<pollfd> ps;
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (open[i]) {
        ps.push_back({fds[i], POLLIN, 0});
        idx.push_back(i);
      }
    if (ps.empty()) break;
    // A timeout or an interrupted call just goes back to the clock check.
    if (::poll(ps.data(), ps.size(), 1000) <= 0) continue;
    for (std::size_t j = 0; j < ps.size(); ++j) {
      // Hang-ups and errors count as well as data, because recv is what finds out that the
      // connection is finished and takes it out of the set.
      if (!ps[j].revents) continue;
      std::size_t i = idx[j];
      ssize_t r = ::recv(fds[i], buf, sizeof buf, 0);
      // Reading goes on until the server closes, not until one reply looks complete. A second
      // reply on the same connection would therefore be collected too and be counted by the
      // caller.
      if (r > 0) {
        out[i].append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        open[i] = false;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  return out;
}

TEST_F(LoadTest, TwoHundredClientsAtOnceEachGetExactlyOneReply) {
  std::uint16_t port = start();
  std::vector<std::string> reqs;
  for (int i = 0; i < 200; ++i) {
    // Four kinds of request take turns: ping, lookup, write and a wrong passphrase. The last kind,
    // i % 4 == 3, must get 403 and the others 200.
    switch (i % 4) {
      case 0:
        reqs.push_back("GET /ping?" + k() + " HTTP/1.1\r\n\r\n");
        break;
      case 1:
        reqs.push_back("GET /who?phone=0101234" + std::to_string(i) + "&" + k() + " HTTP/1.1\r\n\r\n");
        break;
      case 2:
        reqs.push_back("POST /call?" + k() + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
        break;
      default:
        reqs.push_back("GET /ping?k=wrong HTTP/1.1\r\n\r\n");
        break;
    }
  }
  auto replies = many_at_once(port, reqs);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(count_of(replies[i], "HTTP/1.1 "), 1) << i << ": " << replies[i];
    Parsed p = parse_reply(replies[i]);
    EXPECT_EQ(p.status, i % 4 == 3 ? 403 : 200) << i;
    // The number looked up contains i, for example 01012345 for i = 5, so a reply delivered to the
    // wrong connection would show.
    if (i % 4 == 1) {
      EXPECT_EQ(p.body, "{\"phone\":\"0101234" + std::to_string(i) + "\"}");
    }
  }
}

TEST_F(LoadTest, IdleDribblingHalfSentAndEarlyClosingClients) {
  std::uint16_t port = start();
  std::vector<int> idle;
  // These clients connect and send nothing at all.
  for (int i = 0; i < 4; ++i) idle.push_back(connect_loopback(port, "127.0.0.3"));
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    int fd = connect_loopback(port, "127.0.0.4");
    std::string line = "GET /ping?" + k() + " HTTP/1.1\r\nX: ";
    // One byte every 40 ms stays well inside the 400 ms read timeout, and the empty line that ends
    // a head is never sent, so the 600 ms head deadline is what stops this client. The loop could
    // run for 2.4 s and breaks off once a send fails.
    for (std::size_t i = 0; i < 60 && !stop; ++i) {
      if (::send(fd, i < line.size() ? &line[i] : "a", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(40));
    }
    ::close(fd);
  });
  // Half-sent head, half-sent body, and clients that close before the reply.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parse_reply(roundtrip(port, "GET /ping?" + k() + " HTT", true)).body, "머리를 읽지 못했습니다");
    // Forty bytes are announced and four arrive. The head was complete, so the message speaks of
    // the body, unlike the one for the cut-off head above.
    EXPECT_EQ(
        parse_reply(roundtrip(port, "POST /memo?" + k() + " HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"a\"", true)).body,
        "내용을 다 받지 못했습니다");
    int fd = connect_loopback(port);
    ::close(fd);
    fd = connect_loopback(port);
    // A full request whose sender is gone before reading the answer, so the server may find the
    // connection closed while it replies.
    send_all(fd, "GET /ping?" + k() + " HTTP/1.1\r\n\r\n");
    ::close(fd);
  }
  // Every idle client gets its one refusal once its head deadline passes.
  for (int fd : idle) {
    Parsed p = parse_reply(read_reply(fd, std::chrono::seconds(10)));
    EXPECT_EQ(p.body, "머리를 읽지 못했습니다");
    ::close(fd);
  }
  stop = true;
  dribbler.join();
}

TEST_F(LoadTest, WrongPassphrasesAndPairingGuesses) {
  PairState state(system_millis, secure_uniform);
  ServerOptions o = options();
  o.pairing = &state;
  std::uint16_t port = start(o);
  for (int i = 0; i < 100; ++i) {
    // Wrong passphrases of different lengths: a prefix of 0 to 12 characters of the right one with
    // an x behind it, so near misses are refused like everything else.
    std::string wrong = std::string(kPass).substr(0, static_cast<std::size_t>(i % 13)) + "x";
    ASSERT_EQ(parse_reply(get(port, "/ping?k=" + wrong)).status, 403) << wrong;
  }
  std::string code = state.issue();
  int guesses = 0;
  for (int g = 0; g < 60 && guesses < 40; ++g) {
    // Counts up from the real code and wraps at a million: after 999999 comes 000000. At most 60
    // steps are possible, so a guess never equals the code, and the format keeps leading zeros.
    std::string guess = fmt::format("{:06}", (std::stoi(code) + 1 + g) % 1000000);
    ASSERT_EQ(parse_reply(post(port, "/pair", "{\"code\":\"" + guess + "\",\"device_id\":\"d\"}")).status, 403);
    ++guesses;
  }
  // Ten wrong codes cleared it: the right one comes too late.
  EXPECT_EQ(parse_reply(post(port, "/pair", "{\"code\":\"" + code + "\",\"device_id\":\"d\"}")).status, 403);
  // The code is gone from the state itself, so the refusal above was not just a pause or a block
  // on the sender.
  EXPECT_FALSE(state.pending());
}

TEST_F(LoadTest, StopStartCyclesOnOnePortUnderTraffic) {
  // The first start settles the port, and the restarts below must get the same one again while the
  // client keeps connecting to it.
  std::uint16_t port = start();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> bad{0};
  std::thread client([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::string r = get(port, "/ping?" + k());
      if (r == "<no connection>" || r.empty()) continue;  // between a stop and a start
      // During a restart a request may find nobody or get nothing, but once bytes arrive they must
      // be one whole 200 reply. A cut-off or doubled reply counts as bad.
      if (count_of(r, "HTTP/1.1 ") == 1 && parse_reply(r).status == 200) {
        ++answered;
      } else {
        ++bad;
      }
    }
  });
  // Thirty restarts with 10 ms of service between them, so stops are likely to fall in the middle
  // of requests.
  for (int i = 0; i < 30; ++i) {
    stop_missed_server();
    auto again = start_missed_server(port, kPass, options());
    ASSERT_TRUE(again.ok()) << i << ": " << again.error();
    std::this_thread::sleep_for(milliseconds(10));
  }
  stop = true;
  client.join();
  EXPECT_EQ(bad.load(), 0);
  // Without this the test would also pass if no request had ever been answered.
  EXPECT_GT(answered.load(), 0);
}

TEST_F(LoadTest, SlowClientsWithoutThePassphraseDoNotHoldAPhone) {
  // The limits are long enough that the slow clients are not timed out while the three pings below
  // are measured.
  ServerOptions o = options();
  o.read_timeout = milliseconds(5000);
  o.head_deadline = milliseconds(10000);
  o.body_deadline = milliseconds(30000);
  o.refusal_pause_min = milliseconds(3000);
  o.pause = nullptr;  // the wrong passphrase really waits
  std::uint16_t port = start(o);

  // Three dribble a head, two a pairing body (open without the passphrase),
  // one waits out the pause of a wrong passphrase.
  std::vector<int> slow;
  for (int i = 0; i < 5; ++i) {
    int fd = connect_loopback(port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    // Three heads lack their empty line. The two bodies announce 8000 bytes and receive one per
    // 100 ms, so they would need over 13 minutes to complete.
    send_all(fd, i < 3 ? "GET /ping HTTP/1.1\r\nX-Slow: a" : "POST /pair HTTP/1.1\r\nContent-Length: 8000\r\n\r\n{");
    slow.push_back(fd);
  }
  int wrong = connect_loopback(port, "127.0.0.2");
  send_all(wrong, "GET /ping?k=wrong HTTP/1.1\r\n\r\n");
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    while (!stop) {
      // The result is ignored, since a connection the server has already refused may fail here.
      // MSG_NOSIGNAL keeps that from ending the process.
      for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  std::this_thread::sleep_for(milliseconds(300));  // all of them are being read

  for (int i = 0; i < 3; ++i) {
    // The time covers connect, request and reply. Having to wait behind the 3000 ms pause or one
    // of the slow readers would go far beyond the 100 ms bound.
    auto t0 = std::chrono::steady_clock::now();
    int fd = connect_loopback(port);
    send_all(fd, "GET /ping?" + k() + " HTTP/1.1\r\n\r\n");
    Parsed p = parse_reply(read_reply(fd, std::chrono::seconds(3)));
    auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
    ::close(fd);
    EXPECT_EQ(p.status, 200) << i;
    EXPECT_LT(took.count(), 100) << i;
  }
  stop = true;
  dribbler.join();
  // Closed after the dribbler has been joined. Earlier, it could write to a descriptor number that
  // had meanwhile been given to another socket.
  for (int fd : slow) ::close(fd);
  ::close(wrong);
}

TEST_F(LoadTest, OneAddressWithAHundredConnectionsLeavesThePhoneItsReaders) {
  ServerOptions o = PhoneServerTest::options();
  o.pause = nullptr;  // wrong passphrases really wait; deadlines as shipped
  std::uint16_t port = start(o);

  // From 127.0.0.2: half dribble a head that never ends, half send a wrong
  // passphrase; all stay open.
  std::vector<int> held;
  for (int i = 0; i < 100; ++i) {
    int fd = connect_loopback(port, "127.0.0.2");
    ASSERT_GE(fd, 0) << i;
    // Odd connections never finish their head, and even ones are complete requests that end in the
    // pause for a wrong passphrase.
    send_all(fd, i % 2 ? "GET /ping HTTP/1.1\r\nX-Slow: a" : "GET /ping?k=wrong HTTP/1.1\r\n\r\n");
    held.push_back(fd);
  }
  std::this_thread::sleep_for(milliseconds(300));  // all of them accepted

  std::vector<long long> took;
  for (int i = 0; i < 10; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // These pings run one after another while all the held sockets stay open, so each has to get a
    // reader in spite of them.
    Parsed p = parse_reply(get(port, "/ping?" + k()));
    took.push_back(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(p.status, 200) << i;
  }
  // Sorted so that took[5], the upper of the two middle values out of ten, can be logged as the
  // median and the last one as the slowest.
  std::sort(took.begin(), took.end());
  GTEST_LOG_(INFO) << "phone /ping beside 100 connections of one address: median " << took[5] << " ms, slowest "
                   << took.back() << " ms";
  // The goal is 100 ms; the bound leaves room for a loaded test machine.
  EXPECT_LT(took.back(), 1000);

  // Beyond its few the address was turned away at once.
  int refused = 0;
  // Refusals were sent long ago and are waiting to be read, so 50 ms is enough for them. A
  // connection that is still being served yields no 429 in that time and is not counted.
  for (int fd : held)
    if (parse_reply(read_reply(fd, milliseconds(50))).status == 429) ++refused;
  // At most max_per_address connections may have been kept, so the rest of the hundred must show
  // the 429.
  EXPECT_GE(refused, 100 - static_cast<int>(o.max_per_address));
  for (int fd : held) ::close(fd);
}

TEST_F(LoadTest, WritesReadSideBySideAreHandledOneAtATimeAndReadsDoNotWaitForThem) {
  // inside is the number of write handlers running at this moment, and most the highest number
  // seen so far.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  ServerOptions o = options();
  auto write = [&](std::string_view) {
    int now = ++inside;
    int seen = most.load();
    // Raises most to now unless it is already as high. A failed exchange reloads seen with the
    // current value, so the loop ends when either this thread or another has stored enough.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the handler open for a while, so that a second write let in too early would overlap
    // and push most to 2.
    std::this_thread::sleep_for(milliseconds(5));
    --inside;
    return json_reply("{}");
  };
  // Two routes share one handler, so the check covers a /call beside a /done as well as two
  // requests for the same route.
  o.routes.call = write;
  o.routes.done = write;
  o.routes.who = [](std::string_view) { return json_reply("{}"); };
  std::uint16_t port = start(o);
  std::vector<std::string> reqs;
  for (int i = 0; i < 40; ++i)
    reqs.push_back(i % 3 == 0   ? "GET /who?" + k() + " HTTP/1.1\r\n\r\n"
                   : i % 3 == 1 ? "POST /call?" + k() + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"
                                : "POST /done?" + k() + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  auto replies = many_at_once(port, reqs);
  for (const auto& r : replies) EXPECT_EQ(parse_reply(r).status, 200) << r;
  // Exactly 1: a 2 would mean overlapping writes, and a 0 that no write handler had run.
  EXPECT_EQ(most.load(), 1);
}

TEST_F(LoadTest, ACallerLookupIsAnsweredWhileAWriteRuns) {
  std::atomic<bool> release{false};
  std::atomic<bool> writing{false};
  ServerOptions o = options();
  // The fixture's deadlines are well below a second; longer ones keep them from cutting in while
  // the write is held.
  o.body_deadline = std::chrono::seconds(10);
  o.read_timeout = std::chrono::seconds(10);
  o.routes.call = [&](std::string_view) {
    // Tells the main thread that the write is now in its handler, so that the lookup is sent
    // during it and not before.
    writing = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    return json_reply("{}");
  };
  o.routes.who = [](std::string_view) { return json_reply("{\"name\":\"\"}"); };
  std::uint16_t port = start(o);
  std::thread upload([&] { EXPECT_EQ(parse_reply(post(port, "/call?" + k(), "{}")).status, 200); });
  while (!writing) std::this_thread::sleep_for(milliseconds(1));
  // The write is released after this reply has been read. If lookups waited for writes, this one
  // could not be answered, because nothing else lets the write go on.
  EXPECT_EQ(parse_reply(get(port, "/who?phone=01012345678&" + k())).status, 200);
  release = true;
  upload.join();
}

TEST_F(LoadTest, AWriterHoldingTheDatabaseOnlyDelaysReplies) {
  ServerOptions o = options();
  o.pc_name = nullptr;  // /ping reads pc_name through the database lock
  std::uint16_t port = start(o);
  ASSERT_TRUE(store::set_setting(store::db_conn(), "pc_name", "카운터").ok());
  std::atomic<bool> holding{false};
  std::thread writer([&] {
    (void)store::db_conn().with([&](store::Database& db) -> Status {
      // Set from inside with(), so when the main thread sees it the writer already has the
      // connection and the requests below arrive during the hold.
      holding = true;
      auto until = std::chrono::steady_clock::now() + milliseconds(500);
      // Keeps writing for 500 ms within a single with() call, so the connection is not given up
      // between the inserts.
      while (std::chrono::steady_clock::now() < until)
        QEDRIN_TRY_STATUS(db.exec("INSERT OR REPLACE INTO app_settings(key, value) VALUES('load_probe', 'x')"));
      return ok_status();
    });
  });
  while (!holding) std::this_thread::yield();
  // Twenty identical pings, each of which has to read the name through the connection the writer
  // is using.
  std::vector<std::string> reqs(20, "GET /ping?" + k() + " HTTP/1.1\r\n\r\n");
  auto replies = many_at_once(port, reqs);
  writer.join();
  for (const auto& r : replies) {
    ASSERT_EQ(count_of(r, "HTTP/1.1 "), 1) << r;
    // The delayed replies are complete, with the stored name in them; none was replaced by an
    // error or left empty.
    EXPECT_EQ(parse_reply(r).body, "{\"ok\":true,\"name\":\"카운터\",\"ver\":3}");
  }
}

}  // namespace
}  // namespace qedrin::phonelink
