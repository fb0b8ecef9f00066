/*
 * Runs an accept loop on one thread and hands each connection to a worker thread, which reads one
 * request, looks up its route and replies. Tests fill the route table with route(), fetch from
 * url(), then inspect the recorded requests. A connection carries a single exchange and is then
 * closed. Clients must hang up before the server is destroyed, because the destructor waits for
 * the workers.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: per-path bodies,
// Range honoured or ignored, fixed statuses, no Content-Length, slow bodies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qedrin::testing {

struct Route {
  std::string body;
  int status = 200;          // any status but 200 is sent with an empty body
  bool honour_range = true;  // false: a Range request gets the whole body with 200
  bool content_length = true;
  size_t chunk = 0;        // >0: the body goes out in pieces of this size...
  int chunk_delay_ms = 0;  // ...with this pause between them
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string range;  // value of the Range header, empty when absent
};

class LoopbackHttp {
 public:
  // Port 0 lets the kernel pick a free port, and getsockname reads it back for url(). The socket
  // is listening before the thread starts, so a client may connect as soon as the constructor
  // returns.
  LoopbackHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    // Set before the socket is shut down, so that when accept fails serve() sees the flag and
    // leaves instead of trying again.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The accept thread is joined first: it alone adds to workers_, so afterwards the list can be
    // walked without the lock.
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  void route(const std::string& path, Route r) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  // Goes through requests(), which takes mu_ itself; locking it here as well would deadlock.
  size_t count(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : requests()) n += r.method == method;
    return n;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::lock_guard<std::mutex> l(mu_);
      workers_.emplace_back([this, c] { handle(c); });
    }
  }

  // send may take just part of the data, so the loop continues from the offset reached.
  // MSG_NOSIGNAL turns a client that hung up into a false return rather than a SIGPIPE that would
  // end the test process.
  static bool send_all(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t w = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  void handle(int c) {
    std::string head;
    char buf[4096];
    // Searches the whole text gathered so far, since the blank line that ends the head can be
    // split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) {
        ::close(c);
        return;
      }
      head.append(buf, static_cast<size_t>(got));
    }
    SeenRequest req;
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    // Steps from one line break to the next, starting after the request line. The empty line at
    // the end leaves pos two bytes short of the size, which stops the loop.
    for (size_t pos = head.find("\r\n"); pos != std::string::npos && pos + 2 < head.size();) {
      size_t end = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, end - pos - 2);
      if (line.size() > 6 && (line.compare(0, 6, "Range:") == 0 || line.compare(0, 6, "range:") == 0)) {
        // "Range:" is six characters, so the search for the value starts at index 6: "Range:
        // bytes=5-" gives "bytes=5-".
        req.range = line.substr(line.find_first_not_of(' ', 6));
      }
      pos = end;
    }
    // A copy, so a slow body goes out without holding the lock and route() can replace the entry
    // meanwhile.
    Route r;
    bool found = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before the reply is sent, so a client that has its answer will find its request
      // in requests(), even for an unknown path.
      seen_.push_back(req);
      auto it = routes_.find(req.path);
      if (it != routes_.end()) {
        r = it->second;
        found = true;
      }
    }
    if (!found) r.status = 404;
    respond(c, req, r);
    ::shutdown(c, SHUT_WR);
    // Drains input until the client closes; closing with unread data could reset the connection
    // and lose the end of the reply.
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  void respond(int c, const SeenRequest& req, const Route& r) {
    const bool head_only = req.method == "HEAD";
    if (r.status != 200) {
      send_all(c, "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string body = r.body;
    std::string status_line = "HTTP/1.1 200 OK\r\n";
    std::string extra;
    if (!head_only && r.honour_range && req.range.rfind("bytes=", 0) == 0) {
      // Parsing stops at the dash, so an end position is ignored and the reply runs to the end of
      // the body. For a 10-byte body, "bytes=4-" sends 4-9/10, while "bytes=10-" gets 416.
      size_t from = std::stoull(req.range.substr(6));
      if (from >= r.body.size()) {
        send_all(c, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(r.body.size()) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      body = r.body.substr(from);
      status_line = "HTTP/1.1 206 Partial Content\r\n";
      extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(r.body.size() - 1) + "/" +
              std::to_string(r.body.size()) + "\r\n";
    }
    std::string h = status_line + extra + "Connection: close\r\n";
    // Without this header the client can tell the end of the body just by the connection closing.
    // A HEAD reply carries the full length too.
    if (r.content_length) h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    h += "\r\n";
    send_all(c, h);
    if (head_only) return;
    if (r.chunk == 0) {
      send_all(c, body);
      return;
    }
    // Looking at stop_ between pieces keeps the destructor from waiting for the rest of a slow
    // body. A body of 10 with chunk 4 goes out as 4, 4 and 2.
    for (size_t off = 0; off < body.size() && !stop_; off += r.chunk) {
      if (!send_all(c, body.substr(off, r.chunk))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(r.chunk_delay_ms));
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards workers_, routes_ and seen_ while threads run; mutable so that the const requests() can
  // lock it.
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::map<std::string, Route> routes_;
  std::vector<SeenRequest> seen_;
};

}  // namespace qedrin::testing
