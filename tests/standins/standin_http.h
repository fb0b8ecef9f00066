#pragma once
// A small blocking HTTP server for the stand-in engine servers, bound to
// 127.0.0.1 only. One thread per connection, so a slow answer does not hold
// up readiness probes. Every request is logged.
//
// Control keys of the servers (besides "delay_ms", applied before each answer
// on the work path):
//   "ready_after_ms"  the readiness path answers 503 until then
//   "never_ready"     the readiness path always answers 503
//   "no_listen"       never open the port
//   "exit_after_ms"   the process ends by itself after that long
//   "exit_at_start"   true: write "stderr" and end with "exit_code" at once,
//                     as a server that cannot load a library or its model
//   "status"          status of the work path's answer (default 200)
//   "body"            raw body of the work path's answer (replaces the usual one)
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <regex>

#include "standin.h"

namespace standin {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Answer {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

inline Json log_request(const Context& c, const Request& req) {
  Json e;
  e["event"] = "request";
  e["method"] = std::string(req.method_string());
  e["target"] = std::string(req.target());
  auto auth = req.find(http::field::authorization);
  e["authorization"] = auth == req.end() ? Json(nullptr) : Json(std::string(auth->value()));
  auto ct = req.find(http::field::content_type);
  e["content_type"] = ct == req.end() ? "" : std::string(ct->value());
  const std::string& body = req.body();
  e["body_size"] = body.size();
  if (e["content_type"].get<std::string>().rfind("multipart/", 0) == 0) {
    Json fields = Json::array();
    std::regex name_re("name=\"([^\"]*)\"(; filename=\"([^\"]*)\")?(\r\nContent-Type: ([^\r\n]*))?");
    for (std::sregex_iterator it(body.begin(), body.end(), name_re), end; it != end; ++it) {
      Json f;
      f["name"] = (*it)[1].str();
      if ((*it)[3].matched) f["filename"] = (*it)[3].str();
      if ((*it)[5].matched) f["content_type"] = (*it)[5].str();
      fields.push_back(f);
    }
    e["form"] = fields;
    for (const char* field : {"response_format", "language"}) {
      std::regex value_re(std::string("name=\"") + field + "\"\r\n(?:[^\r\n]*\r\n)*?\r\n([^\r\n]*)");
      std::smatch m;
      if (std::regex_search(body, m, value_re)) e[field] = m[1].str();
    }
  } else {
    e["body"] = body.size() > 65536 ? body.substr(0, 65536) : body;
  }
  c.log(e);
  return e;
}

// Serves until killed. `readiness` is the path that tells whether the model is
// loaded; `work` answers every other request.
[[noreturn]] inline void serve(const Context& c, const std::string& readiness,
                               const std::function<Answer(const Request&, const Json& ctl)>& work) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  Json ctl = c.start_control;
  auto started = std::chrono::steady_clock::now();
  if (ctl.contains("stderr")) write_all(2, ctl["stderr"].get<std::string>());
  if (ctl.value("exit_at_start", false)) std::_Exit(ctl.value("exit_code", 1));
  if (long ms = ctl.value("exit_after_ms", 0L); ms > 0) {
    std::thread([ms, code = ctl.value("exit_code", 1)] {
      sleep_ms(ms);
      std::_Exit(code);
    }).detach();
  }
  if (ctl.value("no_listen", false)) {
    for (;;) ::pause();
  }
  std::string host = c.arg_after("--host");
  if (host != "127.0.0.1") {
    write_all(2, "stand-in servers listen on 127.0.0.1 only\n");
    std::_Exit(2);
  }
  unsigned short port = static_cast<unsigned short>(std::stoi(c.arg_after("--port")));
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  for (;;) {
    tcp::socket sock(io);
    boost::system::error_code ec;
    acceptor.accept(sock, ec);
    if (ec) continue;
    std::thread([&c, &readiness, &work, started, s = std::move(sock)]() mutable {
      boost::beast::flat_buffer buf;
      for (;;) {
        Request req;
        boost::system::error_code ec2;
        http::read(s, buf, req, ec2);
        if (ec2) return;
        log_request(c, req);
        Json ctl2 = c.control();
        Answer a;
        if (req.target() == readiness && req.method() == http::verb::get) {
          auto elapsed =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
          bool ready = !ctl2.value("never_ready", false) && elapsed >= ctl2.value("ready_after_ms", 0L);
          a.status = ready ? 200 : 503;
          a.body = ready ? R"({"status":"ok"})" : R"({"error":{"code":503,"message":"Loading model"}})";
        } else {
          sleep_ms(ctl2.value("delay_ms", 0L));
          a = work(req, ctl2);
          if (ctl2.contains("status")) a.status = ctl2["status"].get<unsigned>();
          if (ctl2.contains("body")) a.body = ctl2["body"].get<std::string>();
        }
        Response res{static_cast<http::status>(a.status), req.version()};
        res.set(http::field::content_type, a.content_type);
        res.keep_alive(req.keep_alive());
        res.body() = a.body;
        res.prepare_payload();
        http::write(s, res, ec2);
        if (ec2 || !req.keep_alive()) return;
      }
    }).detach();
  }
}

}  // namespace standin
