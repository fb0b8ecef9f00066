/*
 * Holds the page server's request check to a table of request heads and their verdicts. Each head
 * is made by a helper and passed to check_request with one shared configuration; the answer is
 * allow, refuse with a reason, or start a session with the code from the address. The remaining
 * tests cover the pieces around that decision: secret comparison, the session cookie, the landing
 * address and the parsing of queries and cookies.
 */
#include "shell/gate.h"

#include <gtest/gtest.h>

namespace qedrin::shell {
namespace {

// These constants are initialized from top to bottom, so the secret and token have to stand before
// the configuration and cookies built from them.
const std::string kSecret(64, 'a');
const std::string kToken(64, 'c');
const GateConfig kConfig{4000, kSecret, "qedrin_session_4000", kToken};
// The port is part of the cookie's name because browsers do not keep cookies apart by port;
// servers on 4000 and 4001 would otherwise overwrite each other's.
const std::string kCookie = "qedrin_session_4000=" + kSecret;
// Right length and 63 right characters: only a comparison reaching the last one tells it from the
// real secret.
const std::string kOtherSecretCookie = "qedrin_session_4000=" + std::string(63, 'a') + "b";

struct Case {
  const char* name;
  RequestHead head;
  GateVerdict want;
};

// Builds a GET head from views without copying any text. std::nullopt, or {} in the table, means
// the header was not sent, which differs from one sent empty.
RequestHead head(std::string_view target, std::optional<std::string_view> host, std::optional<std::string_view> cookie,
                 std::optional<std::string_view> origin = std::nullopt,
                 std::optional<std::string_view> site = std::nullopt, bool upgrade = false) {
  RequestHead h;
  h.method = "GET";
  h.target = target;
  h.host = host;
  h.cookie = cookie;
  h.origin = origin;
  h.sec_fetch_site = site;
  h.websocket_upgrade = upgrade;
  return h;
}

TEST(Gate, TableOfHeads) {
  const std::string start = "/start?code=" + std::string(64, 'b');
  const std::string ws = "/ws?label=main&token=" + kToken;
  // Differs from the real token in its last character only.
  const std::string ws_bad_token = "/ws?label=main&token=" + std::string(63, 'c') + "d";
  const std::string file = "/local-file?path=%2Fa.wav&token=" + kToken;
  const std::string file_no_token = "/local-file?path=%2Fa.wav";
  const std::string cookies = "theme=dark; " + kCookie + "; other=1";
  const std::string other_port_cookie = "qedrin_session_4001=" + kSecret;
  const std::string old_start = "/start?secret=" + kSecret;  // heads hold views: the text must outlive the table
  // Host has to be a loopback name with the server's own port, and apart from /start the session
  // cookie is required. /ws and /local-file need the token as well. An Origin, if sent, has to
  // match the Host exactly, so localhost does not pass for 127.0.0.1. Sec-Fetch-Site may be
  // absent, "same-origin" or "none" (an address typed by the user); "same-site" is refused because
  // another port on the same host counts as that.
  const Case cases[] = {
      {"page with cookie", head("/", "127.0.0.1:4000", kCookie), GateVerdict::allow},
      {"asset via localhost", head("/assets/index-x.js", "localhost:4000", kCookie), GateVerdict::allow},
      {"ipv6 loopback host", head("/", "[::1]:4000", kCookie), GateVerdict::allow},
      {"cookie among others", head("/", "127.0.0.1:4000", cookies), GateVerdict::allow},
      {"no cookie", head("/", "127.0.0.1:4000", std::nullopt), GateVerdict::refuse},
      {"wrong secret in cookie", head("/", "127.0.0.1:4000", kOtherSecretCookie), GateVerdict::refuse},
      {"cookie of another port", head("/", "127.0.0.1:4000", other_port_cookie), GateVerdict::refuse},
      {"empty cookie value", head("/", "127.0.0.1:4000", "qedrin_session_4000="), GateVerdict::refuse},
      {"no host", head("/", std::nullopt, kCookie), GateVerdict::refuse},
      {"foreign host", head("/", "evil.example:4000", kCookie), GateVerdict::refuse},
      {"rebinding name", head("/", "127.0.0.1.evil.example:4000", kCookie), GateVerdict::refuse},
      {"other port in host", head("/", "127.0.0.1:4001", kCookie), GateVerdict::refuse},
      {"host without port", head("/", "127.0.0.1", kCookie), GateVerdict::refuse},
      // The code itself is redeemed (once) by the server.
      {"start with a code", head(start, "127.0.0.1:4000", std::nullopt), GateVerdict::start_session},
      {"start with an empty code", head("/start?code=", "127.0.0.1:4000", std::nullopt), GateVerdict::refuse},
      {"start without code", head("/start", "127.0.0.1:4000", std::nullopt), GateVerdict::refuse},
      {"start with the cookie secret as old form", head(old_start, "127.0.0.1:4000", std::nullopt),
       GateVerdict::refuse},
      {"start on foreign host", head(start, "evil.example", std::nullopt), GateVerdict::refuse},
      {"upgrade same origin", head(ws, "127.0.0.1:4000", kCookie, "http://127.0.0.1:4000", {}, true),
       GateVerdict::allow},
      // A cookie alone: any server on another loopback port the browser visits receives it.
      {"upgrade with the cookie only",
       head("/ws?label=main", "127.0.0.1:4000", kCookie, "http://127.0.0.1:4000", {}, true), GateVerdict::refuse},
      {"upgrade by a tool with the cookie only", head("/ws?label=main", "127.0.0.1:4000", kCookie, {}, {}, true),
       GateVerdict::refuse},
      {"upgrade with a wrong token", head(ws_bad_token, "127.0.0.1:4000", kCookie, {}, {}, true), GateVerdict::refuse},
      {"upgrade with an empty token", head("/ws?token=", "127.0.0.1:4000", kCookie, {}, {}, true), GateVerdict::refuse},
      {"upgrade with the token but no cookie", head(ws, "127.0.0.1:4000", std::nullopt, {}, {}, true),
       GateVerdict::refuse},
      {"local file with the cookie only", head(file_no_token, "127.0.0.1:4000", kCookie, {}, "same-origin"),
       GateVerdict::refuse},
      {"upgrade, origin of other host name", head(ws, "127.0.0.1:4000", kCookie, "http://localhost:4000", {}, true),
       GateVerdict::refuse},
      {"upgrade foreign origin", head(ws, "127.0.0.1:4000", kCookie, "http://evil.example", {}, true),
       GateVerdict::refuse},
      {"upgrade null origin", head(ws, "127.0.0.1:4000", kCookie, "null", {}, true), GateVerdict::refuse},
      {"upgrade without cookie", head("/ws", "127.0.0.1:4000", std::nullopt, "http://127.0.0.1:4000", {}, true),
       GateVerdict::refuse},
      {"upgrade by a tool (no origin)", head(ws, "127.0.0.1:4000", kCookie, {}, {}, true), GateVerdict::allow},
      {"upgrade cross-site fetch metadata", head(ws, "127.0.0.1:4000", kCookie, {}, "cross-site", true),
       GateVerdict::refuse},
      {"local file same-origin", head(file, "127.0.0.1:4000", kCookie, {}, "same-origin"), GateVerdict::allow},
      {"local file same-site", head(file, "127.0.0.1:4000", kCookie, {}, "same-site"), GateVerdict::refuse},
      {"local file foreign origin", head(file, "127.0.0.1:4000", kCookie, "http://x.example"), GateVerdict::refuse},
      {"page opened by typing", head("/", "127.0.0.1:4000", kCookie, {}, "none"), GateVerdict::allow},
  };
  for (const auto& c : cases) {
    const auto d = check_request(c.head, kConfig);
    EXPECT_EQ(d.verdict, c.want) << c.name << ": " << d.reason;
    if (d.verdict == GateVerdict::start_session) {
      // The code is handed on unchanged, without the "code=" before it, for the server to redeem.
      EXPECT_EQ(d.start_code, std::string(64, 'b')) << c.name;
    }
    if (d.verdict == GateVerdict::refuse) {
      // Each refusal has to say why, though the wording is left open.
      EXPECT_FALSE(d.reason.empty()) << c.name;
    }
  }
}

TEST(Gate, SecretComparison) {
  EXPECT_TRUE(secret_matches("abc", "abc"));
  EXPECT_FALSE(secret_matches("abc", "abd"));
  // A matching beginning is not enough; the lengths have to agree too.
  EXPECT_FALSE(secret_matches("abc", "abcd"));
  EXPECT_FALSE(secret_matches("", ""));  // an unset secret never matches
}

TEST(Gate, SessionCookieIsHttpOnlyAndStrict) {
  const auto c = session_cookie(kConfig);
  // The semicolon in the expected text shows that the value ends right after the secret.
  EXPECT_EQ(c.rfind("qedrin_session_4000=" + kSecret + ";", 0), 0u);
  EXPECT_NE(c.find("HttpOnly"), std::string::npos);
  EXPECT_NE(c.find("SameSite=Strict"), std::string::npos);
}

// Browsers keep the part after # to themselves, so the token reaches the page's script without
// being sent in the request for "/".
TEST(Gate, LandingCarriesTheTokenOnlyInTheFragment) { EXPECT_EQ(session_landing(kConfig), "/#token=" + kToken); }

TEST(Gate, QueryAndCookieParsing) {
  EXPECT_EQ(query_value("/ws?a=1&label=main", "label"), "main");
  // Names are compared whole: "labels" does not answer for "label", nor "xa" for "a" below.
  EXPECT_EQ(query_value("/ws?labels=x", "label"), std::nullopt);
  // A name without "=" is present with an empty value, which callers can tell from std::nullopt
  // for a missing one.
  EXPECT_EQ(query_value("/ws?label", "label"), "");
  // The space after the semicolon is optional; the table above has cookies with it.
  EXPECT_EQ(cookie_value("a=1;b=2", "b"), "2");
  EXPECT_EQ(cookie_value("xa=1", "a"), std::nullopt);
}

}  // namespace
}  // namespace qedrin::shell
