/*
 * Drives the running server over real loopback connections and checks what a client sees: the
 * replies, the size limits, the deadlines and the behaviour when it is stopped, replaced or short
 * of descriptors. Tests shape the server through ServerOptions, whose hooks replace accepting and
 * pausing, so that slow or rare events can be recorded instead of waited for. Many tests end with
 * a ping, which shows that the accept loop survived what came before.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "store/settings.h"

namespace qedrin::phonelink {
namespace {

using namespace testing;
using std::chrono::milliseconds;

class ServerTest : public PhoneServerTest {};

// The port is known only while a server runs, and reading it back is how a caller learns which
// free port was chosen.
TEST_F(ServerTest, PortZeroBindsAFreePortAndStopForgetsIt) {
  EXPECT_FALSE(missed_server_port());
  stop_missed_server();  // nothing runs: nothing happens
  std::uint16_t port = start();
  ASSERT_NE(port, 0);
  EXPECT_EQ(missed_server_port(), port);
  EXPECT_TRUE(ping_answers());
  stop_missed_server();
  EXPECT_FALSE(missed_server_port());
}

// Length is counted in characters after trimming, not in bytes: seven Korean syllables take 21
// bytes and are still refused, while eight are enough. The first case has seven letters once its
// spaces and tab are gone.
TEST_F(ServerTest, PassphraseIsTrimmedAndNeedsEightCharacters) {
  std::uint16_t port = start();
  const std::string too_short = "열쇠말이 너무 짧습니다(8자 이상). 설정에서 새로 만드세요.";
  struct Case {
    const char* token;
    bool accepted;
  } cases[] = {
      {"  abcdefg \t", false},
      {"가나다", false},  // nine bytes but three characters
      {"가나다라마바사", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto r = start_missed_server(0, c.token);
    ASSERT_FALSE(r.ok()) << c.token;
    EXPECT_EQ(r.error(), too_short);
  }
  // A refused passphrase left the running server running.
  EXPECT_EQ(missed_server_port(), port);
  EXPECT_TRUE(ping_answers());

  ServerOptions o = options();
  // The ideographic space at the end is trimmed like an ordinary one, so the client sends just the
  // eight syllables. This start also replaces the server that was running.
  auto r = start_missed_server(0, "  가나다라마바사아\u3000", o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      parse_reply(get(*r, "/ping?k=%EA%B0%80%EB%82%98%EB%8B%A4%EB%9D%BC%EB%A7%88%EB%B0%94%EC%82%AC%EC%95%84")).status,
      200);
  EXPECT_EQ(parse_reply(get(*r, "/ping?k=+%EA%B0%80")).status, 403);
}

// The table fixes the order of the checks: an unreadable request line gives 400, then an unknown
// pair of method and path gives 404, and only then does a wrong passphrase give 403. Paths must
// match exactly, including case and a closing slash. The passphrase in the request is compared
// whole and is not trimmed, so a shorter one, a longer one and one with a leading space are all
// refused.
TEST_F(ServerTest, OrderOfChecksAndRoutes) {
  std::uint16_t port = start();
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"GET /nowhere HTTP/1.1\r\n\r\n", 404, "없는 주소입니다"},
      {"GET /nowhere?" + k() + " HTTP/1.1\r\n\r\n", 404, "없는 주소입니다"},
      {"GET /pair HTTP/1.1\r\n\r\n", 404, "없는 주소입니다"},
      {"POST /ping?" + k() + " HTTP/1.1\r\n\r\n", 404, "없는 주소입니다"},
      {"GET /ping/ HTTP/1.1\r\n\r\n", 404, "없는 주소입니다"},
      {"GET /PING HTTP/1.1\r\n\r\n", 404, "없는 주소입니다"},
      {"GET /ping HTTP/1.1\r\n\r\n", 403, "열쇠말이 다릅니다"},
      {"GET /ping?k=correct-hors HTTP/1.1\r\n\r\n", 403, "열쇠말이 다릅니다"},
      {"GET /ping?k=correct-horse2 HTTP/1.1\r\n\r\n", 403, "열쇠말이 다릅니다"},
      {"GET /ping?k=%20correct-horse HTTP/1.1\r\n\r\n", 403, "열쇠말이 다릅니다"},
      {"get /ping?" + k() + " HTTP/1.1\r\n\r\n", 200, "{\"ok\":true,\"name\":\"테스트 PC\",\"ver\":3}"},
      {"GET /ping?" + k() + " HTTP/1.1\n\n", 200, "{\"ok\":true,\"name\":\"테스트 PC\",\"ver\":3}"},
      {"GET /who?phone=010-1234%205678&" + k() + " HTTP/1.1\r\n\r\n", 200, "{\"phone\":\"010-1234 5678\"}"},
      {"GET /todos?" + k() + " HTTP/1.1\r\n\r\n", 200, "{\"items\":[]}"},
      {"GET /ping HTTP/1.1\r\n\r\n\r\n", 403, "열쇠말이 다릅니다"},
      {"GET\r\n\r\n", 400, "요청을 읽지 못했습니다"},
      {"GET /ping\r\n\r\n", 400, "요청을 읽지 못했습니다"},
      {"\r\n\r\n", 400, "요청을 읽지 못했습니다"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_reply(roundtrip(port, c.request));
    EXPECT_EQ(p.status, c.status) << c.request;
    EXPECT_EQ(p.body, c.body) << c.request;
  }
}

// Content-Length counts bytes, not characters. Each Korean syllable takes three, so the seven
// syllables and one space of the 404 text make 22.
TEST_F(ServerTest, RepliesAreExactlyFormed) {
  std::uint16_t port = start();
  EXPECT_EQ(get(port, "/ping?" + k()),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 41\r\n"
            "Connection: close\r\n\r\n{\"ok\":true,\"name\":\"테스트 PC\",\"ver\":3}");
  EXPECT_EQ(get(port, "/x"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 22\r\n"
            "Connection: close\r\n\r\n없는 주소입니다");
}

// The value is percent-decoded first and must then be one optional sign followed by digits.
// "%2B12" becomes +12 and is read as 12, while a bare "+12" becomes a space and 12 and falls back
// to 30. A number too large for the type falls back as well. Negative values are handed on
// unchanged, since limiting the range is left to the route.
TEST_F(ServerTest, StatsDaysIsASignedDecimalOrThirty) {
  std::uint16_t port = start();
  struct Case {
    const char* query;
    const char* days;
  } cases[] = {
      {"", "30"},           {"&days=", "30"},      {"&days=abc", "30"},  {"&days=7", "7"},
      {"&days=-5", "-5"},   {"&days=%2B12", "12"}, {"&days=+12", "30"},  {"&days=%2B-5", "30"},
      {"&days=%207", "30"}, {"&days=1e2", "30"},   {"&days=%2D3", "-3"}, {"&days=99999999999999999999", "30"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_reply(get(port, "/stats?" + k() + c.query));
    EXPECT_EQ(p.body, std::string("{\"days\":") + c.days + "}") << c.query;
  }
}

TEST_F(ServerTest, HeadLimitAndEndings) {
  std::uint16_t port = start();
  std::string line = "GET /ping?" + k() + " HTTP/1.1\r\n";
  // The 4 subtracted is the room for the closing line end and the empty line. The total must be at
  // least as long as the request line, the filler name and those four bytes, or the unsigned
  // subtraction would wrap around.
  auto head_of = [&](std::size_t total) {
    // Filler header padded so that the whole head is `total` bytes.
    std::string filler = "X-Pad: ";
    std::string h = line + filler;
    h.append(total - h.size() - 4, 'a');
    return h + "\r\n\r\n";
  };
  // The limit of 8192 bytes includes the empty line that ends the head, and a head of exactly that
  // size is still accepted.
  std::string exact = head_of(8192);
  ASSERT_EQ(exact.size(), 8192u);
  EXPECT_EQ(parse_reply(roundtrip(port, exact)).status, 200);

  // One byte more is refused, although the head is otherwise well formed.
  std::string over = head_of(8193);
  Parsed p = parse_reply(roundtrip(port, over));
  EXPECT_EQ(p.status, 400);
  EXPECT_EQ(p.body, "머리를 읽지 못했습니다");

  // 8192 bytes without the empty line.
  std::string open = line;
  open.append(8192 - open.size(), 'a');
  EXPECT_EQ(parse_reply(roundtrip(port, open)).body, "머리를 읽지 못했습니다");

  // A head cut off by the end of the stream.
  EXPECT_EQ(parse_reply(roundtrip(port, line, true)).body, "머리를 읽지 못했습니다");
}

// Each length is one byte over its route's limit: 8192 for /pair and /missed, 524288 for the
// others. Only /pair is sent without a passphrase.
TEST_F(ServerTest, BodyLimitsAreCheckedBeforeAnyRead) {
  std::uint16_t port = start();
  struct Case {
    const char* path;
    std::uint64_t length;
    bool with_k;
  } cases[] = {
      {"/pair", 8193, false},  {"/missed", 8193, true}, {"/call", 524289, true},
      {"/done", 524289, true}, {"/memo", 524289, true}, {"/contacts", 524289, true},
  };
  for (const Case& c : cases) {
    // Only the head is sent: an answer that waited for the body would time out.
    auto t0 = std::chrono::steady_clock::now();
    std::string target = std::string(c.path) + (c.with_k ? "?" + k() : "");
    Parsed p = parse_reply(
        roundtrip(port, "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n"));
    EXPECT_EQ(p.status, 413) << c.path;
    EXPECT_EQ(p.body, "내용이 너무 깁니다") << c.path;
    // The time limit is what shows that the refusal came from the header alone.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.path;
  }
  // At the limit the body is read and handed on.
  std::string body(524288, 'x');
  Parsed p = parse_reply(post(port, "/call?" + k(), body));
  EXPECT_EQ(p.status, 200);
  // The letter x needs no JSON escaping, so the reply is longer than an empty echo by exactly the
  // size of the body.
  EXPECT_EQ(p.body.size(), std::string("{\"route\":\"call\",\"body\":\"\"}").size() + body.size());
}

TEST_F(ServerTest, ShortBodyAndGetWithBody) {
  std::uint16_t port = start();
  // Ten bytes are announced but only five arrive before the client ends its side, so the route
  // must not be called with half a body.
  Parsed shortp =
      parse_reply(roundtrip(port, "POST /call?" + k() + " HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", true));
  EXPECT_EQ(shortp.status, 400);
  EXPECT_EQ(shortp.body, "내용을 다 받지 못했습니다");

  // GET routes never read a body, whatever Content-Length says.
  Parsed todos = parse_reply(roundtrip(port, "GET /todos?" + k() + " HTTP/1.1\r\nContent-Length: 100\r\n\r\n"));
  EXPECT_EQ(todos.status, 200);
  // Here the unread bytes really are sent, and the reply must still arrive.
  Parsed ping = parse_reply(roundtrip(port, "GET /ping?" + k() + " HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(ping.status, 200);

  // The body reaches the route as text with U+FFFD for broken UTF-8.
  Parsed memo = parse_reply(post(port, "/memo?" + k(),
                                 "a\xff"
                                 "b"));
  EXPECT_EQ(memo.body,
            "{\"route\":\"memo\",\"body\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_TRUE(ping_answers());
}

// The announced 600000 bytes are above the limit of 524288, so the server answers after the head
// while the client is still sending.
TEST_F(ServerTest, AReplyBeforeTheBodyReachesTheClient) {
  std::uint16_t port = start();
  // The whole oversized body is already on its way when the server refuses
  // it; closing with it unread would reset the connection under the reply.
  for (int round = 0; round < 3; ++round) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    std::string req = "POST /call?" + k() + " HTTP/1.1\r\nContent-Length: 600000\r\n\r\n" + std::string(600000, 'x');
    // Sending runs on its own thread because a body this large can fill the socket buffers and
    // block. Reading the reply at the same time keeps the two sides from waiting for each other.
    std::thread sender([&] { send_all(fd, req); });
    Parsed p = parse_reply(read_reply(fd));
    // The sender must be finished before the descriptor is closed, since it still uses it.
    sender.join();
    ::close(fd);
    EXPECT_EQ(p.status, 413);
  }
  EXPECT_TRUE(ping_answers());
}

TEST_F(ServerTest, AClientThatResetsDoesNotKillTheServer) {
  std::uint16_t port = start();
  for (int i = 0; i < 5; ++i) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    // A large reply would be written into a reset connection: without
    // MSG_NOSIGNAL that raises SIGPIPE and ends the process.
    send_all(fd, "POST /call?" + k() + " HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'y'));
    // Lingering switched on with a time of zero makes close send a reset instead of ending the
    // connection in the normal way.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  EXPECT_TRUE(ping_answers());
}

// The deadline covers the head as a whole. A timeout on each read alone would never fire here,
// because every byte arrives in time.
TEST_F(ServerTest, ADribblingHeadIsCutOffByItsDeadline) {
  ServerOptions o = options();
  // Enough for about eight of the slow bytes, far fewer than the request line needs.
  o.head_deadline = milliseconds(400);
  std::uint16_t port = start(o);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    // One byte every 50 ms: each read is well within the read timeout.
    std::string line = "GET /ping?" + k() + " HTTP/1.1\r\nX-Slow: ";
    // Left alone, 200 bytes would take ten seconds. The loop ends early when the reply has been
    // read or when the server has closed the connection and a send fails.
    for (std::size_t i = 0; i < 200 && !done; ++i) {
      if (::send(fd, i < line.size() ? &line[i] : "a", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  Parsed p = parse_reply(read_reply(fd, std::chrono::seconds(5)));
  done = true;
  dribble.join();
  ::close(fd);
  EXPECT_EQ(p.body, "머리를 읽지 못했습니다");
  // Well below the ten seconds of the full dribble, so passing means that the server cut it off.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(ping_answers());
}

// When accept fails for want of descriptors, the connection stays in the backlog and the listening
// socket stays ready. Without a growing pause the loop would spin.
TEST_F(ServerTest, AFailedAcceptBacksOffDoublingAndASuccessResetsThePause) {
  std::atomic<int> calls{0};
  std::mutex lock;
  std::vector<long> pauses;
  ServerOptions o = options();
  // Tries 10 and 12 take the waiting connection; every other try fails.
  o.accept = [&](int listen_fd) {
    const int n = ++calls;
    if (n == 10 || n == 12) return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Fails the way accept does when the process has no descriptors left.
    errno = EMFILE;
    return -1;
  };
  // Records the pause instead of sleeping, so the test does not spend several seconds waiting.
  o.accept_pause = [&](milliseconds pause) {
    std::lock_guard<std::mutex> hold(lock);
    pauses.push_back(static_cast<long>(pause.count()));
  };
  start(o);
  EXPECT_TRUE(ping_answers());  // waits in the backlog through nine failures
  EXPECT_TRUE(ping_answers());  // one failure, after a pause back at the minimum
  // Stopping first makes the list final before it is compared.
  stop_missed_server();
  std::lock_guard<std::mutex> hold(lock);
  // Nine failures double the pause from 10 up to 640, where the next step of 1280 is held at 1000.
  // The accepted connection resets it, so the failure at try 11 pauses for 10 again. There is no
  // further entry because accept is not tried while no connection is waiting.
  EXPECT_EQ(pauses, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000, 10}));
}

// The accept hook remembers the server's side of the connection and leaves its options alone. The
// route runs while that socket is still open and asks the kernel whether TCP_NODELAY is on, so a
// true answer means that the server set it.
TEST_F(ServerTest, AcceptedSocketsSendWithoutDelay) {
  std::atomic<int> accepted{-1};
  ServerOptions o = options();
  o.accept = [&](int listen_fd) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    accepted = c;
    return c;
  };
  o.routes.who = [&](std::string_view) {
    int on = 0;
    socklen_t len = sizeof on;
    ::getsockopt(accepted.load(), IPPROTO_TCP, TCP_NODELAY, &on, &len);
    return json_reply(on ? "{\"nodelay\":true}" : "{\"nodelay\":false}");
  };
  std::uint16_t port = start(o);
  EXPECT_EQ(parse_reply(get(port, "/who?" + k())).body, "{\"nodelay\":true}");
}

// The pause starts at 100 ms, doubles with each miss from the same address and stops at 800 ms.
// The hook records it without sleeping. Each list is read as soon as the reply is in, so the test
// relies on the pause coming before the reply.
TEST_F(ServerTest, WrongPassphrasesFromOneAddressWaitLongerEachTime) {
  std::mutex lock;
  std::vector<long long> pauses;
  ServerOptions o = options();
  o.refusal_pause_min = milliseconds(100);
  o.refusal_pause_max = milliseconds(800);
  o.pause = [&](milliseconds p) {
    std::lock_guard<std::mutex> hold(lock);
    pauses.push_back(p.count());
  };
  std::uint16_t port = start(o);
  // Hands over the pauses seen so far and empties the list, so each check sees only what happened
  // since the last one.
  auto taken = [&] {
    std::lock_guard<std::mutex> hold(lock);
    auto out = pauses;
    pauses.clear();
    return out;
  };
  // Sends from a chosen local address. A result of 0 means that the address could not be used,
  // which lets the caller skip that check instead of failing.
  auto from = [&](const char* source, const std::string& target) {
    int fd = connect_loopback(port, source);
    if (fd < 0) return 0;
    send_all(fd, "GET " + target + " HTTP/1.1\r\n\r\n");
    int status = parse_reply(read_reply(fd)).status;
    ::close(fd);
    return status;
  };

  for (int i = 0; i < 6; ++i) ASSERT_EQ(parse_reply(get(port, "/ping?k=wrong")).status, 403);
  EXPECT_EQ(taken(), (std::vector<long long>{100, 200, 400, 800, 800, 800}));

  // Another address starts from the beginning; the first keeps its count.
  if (from("127.0.0.2", "/ping?k=wrong") == 403) {
    EXPECT_EQ(taken(), std::vector<long long>{100});
  } else {
    GTEST_LOG_(INFO) << "127.0.0.2 cannot be bound here; the second address is not checked";
  }
  ASSERT_EQ(parse_reply(get(port, "/todos?k=wrong")).status, 403);
  EXPECT_EQ(taken(), std::vector<long long>{800});

  // The right passphrase forgets the misses; unknown paths and /pair never count.
  ASSERT_TRUE(ping_answers());
  // An unknown path is answered before the passphrase is looked at, so a wrong one there is no
  // miss.
  ASSERT_EQ(parse_reply(get(port, "/nowhere?k=wrong")).status, 404);
  post(port, "/pair", "{\"code\":\"000000\",\"device_id\":\"d\"}");
  EXPECT_EQ(taken(), std::vector<long long>{});
  // Back at 100 ms, because the successful ping cleared the count.
  ASSERT_EQ(parse_reply(get(port, "/ping?k=wrong")).status, 403);
  EXPECT_EQ(taken(), std::vector<long long>{100});
}

// With a memory of zero every earlier miss is already too old to count, so the pause stays at its
// minimum instead of growing to 200 and 400.
TEST_F(ServerTest, MissesAreForgottenAfterTheirMemory) {
  std::vector<long long> pauses;
  ServerOptions o = options();
  o.refusal_pause_min = milliseconds(100);
  o.refusal_memory = milliseconds(0);
  o.pause = [&](milliseconds p) { pauses.push_back(p.count()); };
  std::uint16_t port = start(o);
  for (int i = 0; i < 3; ++i) {
    // Lets the clock move on, so that the previous miss is older than the memory of zero.
    std::this_thread::sleep_for(milliseconds(2));
    ASSERT_EQ(parse_reply(get(port, "/ping?k=wrong")).status, 403);
  }
  EXPECT_EQ(pauses, (std::vector<long long>{100, 100, 100}));
}

// Connections that the server closed can keep the port in a waiting state for a while. Starting
// again at once, twenty times over, shows that this does not block the bind.
TEST_F(ServerTest, StopClosesThePortSoTheSamePortStartsAgain) {
  std::uint16_t port = start();
  for (int i = 0; i < 20; ++i) {
    stop_missed_server();
    auto again = start_missed_server(port, kPass, options());
    ASSERT_TRUE(again.ok()) << i << ": " << again.error();
    ASSERT_EQ(*again, port);
    ASSERT_TRUE(ping_answers()) << i;
  }
  // A start over a running server replaces it on the same port too.
  auto replaced = start_missed_server(port, "another-pass", options());
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(parse_reply(get(port, "/ping?k=another-pass")).status, 200);
  EXPECT_EQ(parse_reply(get(port, "/ping?" + k())).status, 403);
}

// No request is made to the first server, so no closed connection lingers on the port and the
// plain socket can bind to it.
TEST_F(ServerTest, BindFailureNamesThePortAndLeavesNothingRunning) {
  std::uint16_t port = start();
  // Hold the port with a plain listening socket after stopping ours.
  stop_missed_server();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  auto r = start_missed_server(port, kPass, options());
  ::close(holder);
  ASSERT_FALSE(r.ok());
  // Only the beginning is fixed. What follows the colon is the reason for the failure, and its
  // wording can differ between systems.
  EXPECT_EQ(r.error().rfind(std::to_string(port) + "번 문을 열지 못했습니다: ", 0), 0u) << r.error();
  EXPECT_FALSE(missed_server_port());
}

// A route whose function was left empty answers 404 even with the right passphrase, instead of
// calling an empty function. The server answers ping itself, so that keeps working.
TEST_F(ServerTest, UnwiredRoutesAnswerAsUnknown) {
  ServerOptions o = options();
  o.routes = RouteBodies{};
  std::uint16_t port = start(o);
  for (const char* r : {"POST /call", "POST /missed", "POST /pair", "GET /who", "GET /todos", "GET /stats"}) {
    Parsed p = parse_reply(roundtrip(port, std::string(r) + "?" + k() + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_EQ(p.status, 404) << r;
  }
  EXPECT_TRUE(ping_answers());
}

// A name made only of spaces, the ideographic one included, falls back to the default. Any other
// name is kept exactly as stored, with its outer spaces.
TEST_F(ServerTest, PcNameAsStoredUnlessBlank) {
  ASSERT_TRUE(store::set_setting(store::db_conn(), "pc_name", " \u3000 ").ok());
  EXPECT_EQ(pc_name_or_default(), "매장 PC");
  ASSERT_TRUE(store::set_setting(store::db_conn(), "pc_name", "  카운터 1 ").ok());
  EXPECT_EQ(pc_name_or_default(), "  카운터 1 ");
  ServerOptions o = options();
  // Without a name function the server uses the stored setting, as the reply below shows.
  o.pc_name = nullptr;
  std::uint16_t port = start(o);
  EXPECT_EQ(parse_reply(get(port, "/ping?" + k())).body, "{\"ok\":true,\"name\":\"  카운터 1 \",\"ver\":3}");
}

// Slashes and letters beyond ASCII pass through unchanged. Control characters use the short escape
// where JSON has one and four hex digits otherwise.
TEST(JsonQuote, EscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_quote("a\"b\\c/é"), "\"a\\\"b\\\\c/é\"");
  EXPECT_EQ(json_quote(std::string("\n\r\t\b\f\x01\x1f", 7)), "\"\\n\\r\\t\\b\\f\\u0001\\u001f\"");
  EXPECT_EQ(json_quote("\xff"), "\"\"");
  EXPECT_EQ(json_quote(""), "\"\"");
}

}  // namespace
}  // namespace qedrin::phonelink
