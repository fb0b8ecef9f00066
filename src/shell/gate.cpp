/*
 * Judges a request in a fixed order, where the first failed check refuses it. Host must be a
 * loopback name with this port; the start path then needs only a code, and anything else needs the
 * session cookie. The socket, file and folder paths also need the token, and an origin header that
 * is sent must agree.
 */
#include "shell/gate.h"

#include <array>

#include "platform/secret.h"

namespace qedrin::shell {

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const auto eq = part.find('=');
    // The whole name must match and the first match wins. The split is at the first '=', so "a=1;
    // b=x=y" gives "x=y" for b. The result points into header and must not outlive it.
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

bool secret_matches(std::string_view given, std::string_view expected) {
  return !expected.empty() && platform::secret_equals(given, expected);
}

std::string session_cookie_name(std::uint16_t port) { return "qedrin_session_" + std::to_string(port); }

std::string session_cookie(const GateConfig& config) {
  return config.cookie_name + "=" + config.secret + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string session_landing(const GateConfig& config) { return "/#token=" + config.token; }

GateDecision check_request(const RequestHead& head, const GateConfig& config) {
  const auto refuse = [](std::string reason) { return GateDecision{GateVerdict::refuse, std::move(reason), {}}; };
  const std::string port = std::to_string(config.port);
  const std::array<std::string, 3> own_hosts = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};

  if (!head.host) return refuse("Host 헤더가 없습니다");
  bool own_host = false;
  for (const auto& h : own_hosts) own_host |= (*head.host == h);
  if (!own_host) return refuse("Host 헤더가 이 프로그램의 주소가 아닙니다");

  const std::string_view path = target_path(head.target);
  // An upgrade request on this path gets no exception and goes on to the cookie check.
  if (path == kStartPath && !head.websocket_upgrade) {
    const auto given = query_value(head.target, "code");
    if (!given || given->empty()) return refuse("시작 주소에 시작 코드가 없습니다");
    return {GateVerdict::start_session, {}, std::string(*given)};
  }

  const auto cookie = head.cookie ? cookie_value(*head.cookie, config.cookie_name) : std::nullopt;
  if (!cookie) return refuse("세션 쿠키가 없습니다");
  if (!secret_matches(*cookie, config.secret)) return refuse("세션 쿠키가 맞지 않습니다");

  // Commands (the socket) and local files must come from our own page.
  const bool command_like =
      head.websocket_upgrade || path == kSocketPath || path == kLocalFilePath || path == kDirListPath;
  if (command_like) {
    const auto token = query_value(head.target, "token");
    if (!token) return refuse("세션 토큰이 없습니다");
    if (!secret_matches(*token, config.token)) return refuse("세션 토큰이 맞지 않습니다");
    if (head.origin) {
      if (*head.origin != "http://" + std::string(*head.host)) return refuse("다른 출처(Origin)의 요청입니다");
    } else if (head.sec_fetch_site && *head.sec_fetch_site != "same-origin") {
      return refuse("다른 출처(Sec-Fetch-Site)의 요청입니다");
    }
  }
  return {GateVerdict::allow, {}, {}};
}

}  // namespace qedrin::shell
