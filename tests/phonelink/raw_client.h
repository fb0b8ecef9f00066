#pragma once
// Raw-socket clients for the phone link server, on 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::phonelink::testing {

// A connected socket to 127.0.0.1:port, or -1; from another loopback
// address such as "127.0.0.2" when `source` names one.
inline int connect_loopback(std::uint16_t port, const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// One reply: its head and as many body bytes as its Content-Length says, or
// whatever came before the server closed or the timeout.
inline std::string read_reply(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    std::size_t end = out.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t cl = out.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) {
        std::size_t want = end + 4 + std::stoul(out.substr(cl + 16));
        if (out.size() >= want) return out;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// Sends the bytes, optionally half-closes, and reads the reply.
inline std::string roundtrip(std::uint16_t port, std::string_view request, bool half_close = false) {
  int fd = connect_loopback(port);
  if (fd < 0) return "<no connection>";
  send_all(fd, request);
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string reply = read_reply(fd);
  ::close(fd);
  return reply;
}

struct Parsed {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Status, Content-Type and body of one reply ("status 0" when unreadable).
inline Parsed parse_reply(const std::string& raw) {
  Parsed p;
  std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return p;
  p.status = std::stoi(raw.substr(9, 3));
  std::size_t ct = raw.find("Content-Type: ");
  if (ct != std::string::npos && ct < end) p.content_type = raw.substr(ct + 14, raw.find("\r\n", ct) - ct - 14);
  p.body = raw.substr(end + 4);
  return p;
}

inline std::string get(std::uint16_t port, std::string_view target) {
  return roundtrip(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
}

inline std::string post(std::uint16_t port, std::string_view target, std::string_view body) {
  return roundtrip(port, "POST " + std::string(target) + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + std::string(body));
}

}  // namespace qedrin::phonelink::testing
