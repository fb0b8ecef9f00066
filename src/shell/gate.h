#pragma once
// Session security: decides from a request head alone whether a request may
// reach the page, a file or a command. Pure: no I/O, no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace qedrin::shell {

inline constexpr std::string_view kStartPath = "/start";
inline constexpr std::string_view kSocketPath = "/ws";
inline constexpr std::string_view kLocalFilePath = "/local-file";
inline constexpr std::string_view kDirListPath = "/local-dir";

struct RequestHead {
  std::string_view method;
  std::string_view target;  // path and query as sent
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> sec_fetch_site;
  std::optional<std::string_view> cookie;
  bool websocket_upgrade = false;
};

struct GateConfig {
  std::uint16_t port = 0;
  std::string secret;       // per launch, hex: the cookie's value
  std::string cookie_name;  // carries the port: cookies do not tell ports apart
  // Per launch, hex. Browsers send a cookie to every port of 127.0.0.1, so the
  // socket and local files also need this token, which the page keeps in its
  // own origin's storage and puts in the address ("token=").
  std::string token;
};

enum class GateVerdict { allow, start_session, refuse };

struct GateDecision {
  GateVerdict verdict;
  std::string reason;      // why it was refused (for the 403 body and the log)
  std::string start_code;  // start_session: the code to redeem (single use, checked by the caller)
};

GateDecision check_request(const RequestHead& head, const GateConfig& config);

// `given` equals `expected` (compared in constant time); an unset secret never matches.
bool secret_matches(std::string_view given, std::string_view expected);
// The value of cookie `name` in a Cookie header, if present.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);
using qedrin::query_value;
std::string_view target_path(std::string_view target);

std::string session_cookie_name(std::uint16_t port);
// Set-Cookie value that starts a session.
std::string session_cookie(const GateConfig& config);
// Where a redeemed start address goes on to: the page, with the token in the
// fragment (never sent to a server; the page moves it to its storage).
std::string session_landing(const GateConfig& config);

}  // namespace qedrin::shell
