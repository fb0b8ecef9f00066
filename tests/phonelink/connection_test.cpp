// The head reader of one connection, over a socket pair: where the head ends,
// its limit, and the bytes that came with it.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "phonelink/connection.h"

namespace qedrin::phonelink {
namespace {

using std::chrono::milliseconds;

// A connected pair of stream sockets standing in for a phone and the server. Each test gives ours
// to a Connection and writes through theirs. The destructor closes theirs alone, so ours is left
// to the Connection built on it.
struct Pair {
  int ours = -1;
  int theirs = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~Pair() {
    if (theirs >= 0) ::close(theirs);
  }
  void send(std::string_view bytes) const {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed send, which this check reports,
    // where a plain send would raise SIGPIPE and kill the test binary.
    ASSERT_EQ(::send(theirs, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void end() {
    ::close(theirs);
    // The -1 tells the destructor that this end is already closed. A second close could hit an
    // unrelated descriptor that has since been given the same number.
    theirs = -1;
  }
};

// Everything after the head, read through read_some in small pieces.
std::string rest_of(Connection& conn) {
  std::string out;
  // Three bytes force several reads: the 12 bytes of "body\r\n\r\nmore" take at least four calls,
  // so bytes buffered along with the head must be handed out across calls.
  char buf[3];
  while (true) {
    std::ptrdiff_t r = conn.read_some(buf, sizeof buf);
    // Zero and negative results both stop the loop, so an error looks like the end of the stream
    // here and shows up as missing text in the caller's comparison.
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

TEST(ConnectionHead, EndsAtTheFirstEmptyLineAndKeepsWhatFollows) {
  struct Case {
    std::string sent;
    std::optional<std::string> head;
    std::string rest;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\nbody", "GET / HTTP/1.1\r\n\r\n", "body"},
      {"GET / HTTP/1.1\n\nbody\r\n\r\nmore", "GET / HTTP/1.1\n\n", "body\r\n\r\nmore"},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\n\r\n\r\n", "GET / HTTP/1.1\r\nA: b\r\n\r\n", "\r\n\r\n"},
      // LF CR LF is no empty line; the head goes on to the LF LF.
      {"GET / HTTP/1.1\n\r\nA: b\n\nx", "GET / HTTP/1.1\n\r\nA: b\n\n", "x"},
      {"\n\n", "\n\n", ""},
      {"GET / HTTP/1.1\r\n", std::nullopt, ""},  // the stream ends first
  };
  for (const Case& c : cases) {
    Pair p;
    Connection conn(p.ours);
    conn.set_read_timeout(milliseconds(2000));
    p.send(c.sent);
    // Bytes already sent stay readable after the close, and then the stream ends. That gives the
    // unfinished head its nullopt and lets rest_of stop without waiting out the 2000 ms read
    // timeout.
    p.end();
    EXPECT_EQ(conn.read_head(8192), c.head) << c.sent;
    if (c.head) {
      EXPECT_EQ(rest_of(conn), c.rest) << c.sent;
    }
  }
}

TEST(ConnectionHead, LimitCountsTheWholeHead) {
  const std::string line = "GET / HTTP/1.1\r\nX: ";
  // The filler makes the head exactly total bytes long: line has 19 bytes and the ending 4, so
  // head_of(64) holds 41 letters. A total below 23 would wrap the unsigned subtraction.
  auto head_of = [&](std::size_t total) { return line + std::string(total - line.size() - 4, 'a') + "\r\n\r\n"; };
  struct Case {
    std::string sent;
    bool accepted;
  } cases[] = {
      {head_of(64) + "tail", true},
      {head_of(65), false},
      {line + std::string(64 - line.size(), 'a'), false},  // 64 bytes, no end
  };
  for (const Case& c : cases) {
    Pair p;
    Connection conn(p.ours);
    conn.set_read_timeout(milliseconds(2000));
    // The sending end stays open, so a refusal here cannot come from the end of the stream.
    p.send(c.sent);
    auto head = conn.read_head(64);
    EXPECT_EQ(head.has_value(), c.accepted) << c.sent;
    if (head) {
      EXPECT_EQ(*head, head_of(64));
    }
  }
}

TEST(ConnectionHead, PiecesSplitAnywhereGiveTheSameHeadAndBody) {
  const std::string head = "POST /call HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  const std::string body = "0123456789";
  const std::string whole = head + body;
  // The head is 43 bytes and the whole 53, so the cuts fall at 1, 40, 42, 43, 44 and 52: after the
  // first CR of the ending, before its last LF, exactly between head and body, one byte into the
  // body, and one byte short of the end.
  for (std::size_t cut :
       {std::size_t{1}, head.size() - 3, head.size() - 1, head.size(), head.size() + 1, whole.size() - 1}) {
    Pair p;
    Connection conn(p.ours);
    conn.set_read_timeout(milliseconds(2000));
    std::thread sender([&] {
      p.send(whole.substr(0, cut));
      // The pause makes it likely that the reader sees the two pieces in separate reads; sent back
      // to back they could arrive as one.
      std::this_thread::sleep_for(milliseconds(20));
      p.send(whole.substr(cut));
    });
    auto got = conn.read_head(8192);
    auto rest = conn.read_body(body.size());
    sender.join();
    EXPECT_EQ(got, head) << cut;
    EXPECT_EQ(rest, body) << cut;
  }
}

TEST(ConnectionHead, ADribblingHeadMeetsItsDeadline) {
  Pair p;
  Connection conn(p.ours);
  conn.set_read_timeout(milliseconds(1000));
  // A byte arrives about every 20 ms, so the 1000 ms read timeout does not run out while the
  // dribble lasts. The dribble takes at least 400 ms, so finishing in under 350 ms shows that the
  // 150 ms deadline ended the read.
  conn.set_deadline(Connection::Clock::now() + milliseconds(150));
  std::thread dribble([&] {
    for (int i = 0; i < 20; ++i) {
      if (::send(p.theirs, "a", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(conn.read_head(8192));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(350));
  // The thread uses p by reference, so it has to finish before p is destroyed.
  dribble.join();
}

}  // namespace
}  // namespace qedrin::phonelink
