#include "shell/gate.h"

#include <gtest/gtest.h>

namespace qedrin::shell {
namespace {

const std::string kSecret(64, 'a');
const GateConfig kConfig{4000, kSecret, "qedrin_session_4000"};
const std::string kCookie = "qedrin_session_4000=" + kSecret;
const std::string kOtherSecretCookie = "qedrin_session_4000=" + std::string(63, 'a') + "b";

struct Case {
  const char* name;
  RequestHead head;
  GateVerdict want;
};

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
  const std::string start = "/start?secret=" + kSecret;
  const std::string start_bad = "/start?secret=" + std::string(64, 'b');
  const std::string cookies = "theme=dark; " + kCookie + "; other=1";
  const std::string other_port_cookie = "qedrin_session_4001=" + kSecret;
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
      {"start with secret", head(start, "127.0.0.1:4000", std::nullopt), GateVerdict::start_session},
      {"start with wrong secret", head(start_bad, "127.0.0.1:4000", std::nullopt), GateVerdict::refuse},
      {"start without secret", head("/start", "127.0.0.1:4000", std::nullopt), GateVerdict::refuse},
      {"start on foreign host", head(start, "evil.example", std::nullopt), GateVerdict::refuse},
      {"upgrade same origin", head("/ws?label=main", "127.0.0.1:4000", kCookie, "http://127.0.0.1:4000", {}, true),
       GateVerdict::allow},
      {"upgrade, origin of other host name", head("/ws", "127.0.0.1:4000", kCookie, "http://localhost:4000", {}, true),
       GateVerdict::refuse},
      {"upgrade foreign origin", head("/ws", "127.0.0.1:4000", kCookie, "http://evil.example", {}, true),
       GateVerdict::refuse},
      {"upgrade null origin", head("/ws", "127.0.0.1:4000", kCookie, "null", {}, true), GateVerdict::refuse},
      {"upgrade without cookie", head("/ws", "127.0.0.1:4000", std::nullopt, "http://127.0.0.1:4000", {}, true),
       GateVerdict::refuse},
      {"upgrade by a tool (no origin)", head("/ws", "127.0.0.1:4000", kCookie, {}, {}, true), GateVerdict::allow},
      {"upgrade cross-site fetch metadata", head("/ws", "127.0.0.1:4000", kCookie, {}, "cross-site", true),
       GateVerdict::refuse},
      {"local file same-origin", head("/local-file?path=%2Fa.wav", "127.0.0.1:4000", kCookie, {}, "same-origin"),
       GateVerdict::allow},
      {"local file same-site", head("/local-file?path=%2Fa.wav", "127.0.0.1:4000", kCookie, {}, "same-site"),
       GateVerdict::refuse},
      {"local file foreign origin", head("/local-file?path=%2Fa.wav", "127.0.0.1:4000", kCookie, "http://x.example"),
       GateVerdict::refuse},
      {"page opened by typing", head("/", "127.0.0.1:4000", kCookie, {}, "none"), GateVerdict::allow},
  };
  for (const auto& c : cases) {
    const auto d = check_request(c.head, kConfig);
    EXPECT_EQ(d.verdict, c.want) << c.name << ": " << d.reason;
    if (d.verdict == GateVerdict::refuse) {
      EXPECT_FALSE(d.reason.empty()) << c.name;
    }
  }
}

TEST(Gate, SecretComparison) {
  EXPECT_TRUE(secret_equals("abc", "abc"));
  EXPECT_FALSE(secret_equals("abc", "abd"));
  EXPECT_FALSE(secret_equals("abc", "abcd"));
  EXPECT_FALSE(secret_equals("", ""));  // an unset secret never matches
}

TEST(Gate, SessionCookieIsHttpOnlyAndStrict) {
  const auto c = session_cookie(kConfig);
  EXPECT_EQ(c.rfind("qedrin_session_4000=" + kSecret + ";", 0), 0u);
  EXPECT_NE(c.find("HttpOnly"), std::string::npos);
  EXPECT_NE(c.find("SameSite=Strict"), std::string::npos);
}

TEST(Gate, QueryAndCookieParsing) {
  EXPECT_EQ(query_value("/ws?a=1&label=main", "label"), "main");
  EXPECT_EQ(query_value("/ws?labels=x", "label"), std::nullopt);
  EXPECT_EQ(query_value("/ws?label", "label"), "");
  EXPECT_EQ(cookie_value("a=1;b=2", "b"), "2");
  EXPECT_EQ(cookie_value("xa=1", "a"), std::nullopt);
}

}  // namespace
}  // namespace qedrin::shell
