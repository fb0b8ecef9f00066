/*
 * Tests the six-digit pairing code, from PairState alone up to the /pair route of a running
 * server. Clock and random numbers are passed in, so most tests know their codes beforehand and
 * move time by hand; one test draws from the real source. In the route tests the server and the
 * test share one PairState: the test issues a code, posts it, then looks at the reply, the pending
 * code and the devices registered.
 */
#include "phonelink/pairing.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace qedrin::phonelink {
namespace {

using namespace testing;

// The function from fn() reads now through this at each call, so setting now moves time for a
// PairState that already exists. The clock must outlive that function and stay in place.
struct FakeClock {
  std::optional<std::uint64_t> now = 1'700'000'000'000ull;
  MillisClock fn() {
    return [this] { return now; };
  }
};

// Hands out the queued numbers, so codes are known in advance.
UniformRandom fixed(std::vector<std::uint32_t> values) {
  // The queue is shared, so copies of the function go on with one sequence instead of each
  // starting it again.
  auto q = std::make_shared<std::vector<std::uint32_t>>(std::move(values));
  return [q](std::uint32_t bound) {
    // An empty queue gives 0. The remainder keeps the result below bound, which must not be 0.
    std::uint32_t v = q->empty() ? 0 : q->front();
    if (!q->empty()) q->erase(q->begin());
    return v % bound;
  };
}

TEST(PairState, CodeIsSixDigitsAndWorksOnce) {
  FakeClock clock;
  PairState s(clock.fn(), fixed({42, 654321}));
  EXPECT_FALSE(s.pending());
  EXPECT_EQ(s.issue(), "000042");  // leading zeros kept
  EXPECT_EQ(s.pending(), "000042");
  // A blank guess is refused without using up the code, and blanks or tabs around a right one are
  // trimmed.
  EXPECT_FALSE(s.check("   "));
  EXPECT_TRUE(s.check(" 000042\t"));
  EXPECT_FALSE(s.check("000042"));  // used up
  EXPECT_FALSE(s.pending());

  EXPECT_EQ(s.issue(), "654321");
  s.clear();
  EXPECT_FALSE(s.pending());
  EXPECT_FALSE(s.check("654321"));
}

TEST(PairState, ExpiryAtTheLastMillisecond) {
  FakeClock clock;
  PairState s(clock.fn(), fixed({111111, 222222}));
  s.issue();
  // The end is inclusive: the code still works exactly kPairValidityMs after its issue and is gone
  // one millisecond later.
  clock.now = *clock.now + kPairValidityMs;
  EXPECT_EQ(s.pending(), "111111");
  EXPECT_TRUE(s.check("111111"));

  s.issue();
  clock.now = *clock.now + kPairValidityMs + 1;
  EXPECT_FALSE(s.pending());
  EXPECT_FALSE(s.check("222222"));
  // Found expired and cleared: moving the clock back does not revive it.
  clock.now = *clock.now - kPairValidityMs;
  EXPECT_FALSE(s.pending());

  // A clock before 1970 issues a code that is already expired...
  clock.now = std::nullopt;
  PairState t(clock.fn(), fixed({5}));
  t.issue();
  clock.now = 300001;
  EXPECT_FALSE(t.pending());
}

TEST(PairState, TenthWrongCodeClearsAndANewIssueResetsTheCount) {
  FakeClock clock;
  // The first two codes are equal, so the first two rounds differ only in the wrong guesses: nine
  // leave the code usable, the tenth clears it.
  PairState s(clock.fn(), fixed({123456, 123456, 777777}));
  s.issue();
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(s.check("000000"));
  EXPECT_TRUE(s.check("123456"));

  s.issue();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.check("000000"));
  EXPECT_FALSE(s.pending());
  EXPECT_FALSE(s.check("123456"));

  // Nine wrong guesses are survived again, so the ten from the round before no longer count.
  s.issue();
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(s.check("1"));
  EXPECT_TRUE(s.check("777777"));
}

TEST(PairState, CodesComeFromTheSecureSourceNotTheClock) {
  // The same millisecond many times: a clock-derived code would repeat.
  FakeClock clock;
  PairState s(clock.fn(), secure_uniform);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string c = s.issue();
    ASSERT_EQ(c.size(), 6u);
    for (char d : c) ASSERT_TRUE(d >= '0' && d <= '9');
    seen.insert(c);
  }
  // 200 draws from a million codes give about 200 * 199 / 2 / 1000000 = 0.02 equal pairs, so the
  // limit of 190 leaves ample room for chance.
  EXPECT_GT(seen.size(), 190u);
}

// The pairs differ in the last character or in length, with the shorter text on either side; an
// empty text equals only another empty one.
TEST(SecretEquals, WholeTextsOnly) {
  EXPECT_TRUE(secret_equals("abcdefgh", "abcdefgh"));
  EXPECT_TRUE(secret_equals("", ""));
  EXPECT_FALSE(secret_equals("abcdefgh", "abcdefgX"));
  EXPECT_FALSE(secret_equals("abcdefgh", "abcdefg"));
  EXPECT_FALSE(secret_equals("abcdefg", "abcdefgh"));
  EXPECT_FALSE(secret_equals("", "a"));
}

class PairRouteTest : public PhoneServerTest {
 protected:
  // Declared before state, which holds a function pointing at it, so the clock is built first and
  // destroyed last.
  FakeClock clock;
  PairState state{clock.fn(), fixed({246810, 135790, 112233})};
  std::vector<std::string> registered;

  // The options point at state and at this fixture, so they are valid only while it lives.
  // Registered devices are collected in a vector for the tests to inspect.
  ServerOptions options() override {
    ServerOptions o = PhoneServerTest::options();
    o.pairing = &state;
    o.routes.register_device = [this](std::string_view id, std::string_view label, std::string_view ver) -> Status {
      if (id.empty()) return err("기기 아이디가 비어 있습니다");
      registered.push_back(std::string(id) + "|" + std::string(label) + "|" + std::string(ver));
      return ok_status();
    };
    return o;
  }
};

TEST_F(PairRouteTest, PairingEndToEnd) {
  std::uint16_t port = start();
  std::string code = state.issue();
  // The blanks around the code and the unknown key "x" do no harm.
  Parsed p = parse_reply(
      post(port, "/pair",
           "{\"code\":\" " + code + " \",\"device_id\":\"dev-1\",\"label\":\"폰\",\"app_ver\":\"1.2\",\"x\":1}"));
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(p.body, std::string("{\"ok\":true,\"token\":\"") + kPass + "\",\"name\":\"테스트 PC\",\"ver\":3}");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], "dev-1|폰|1.2");

  // The answered passphrase opens the other routes.
  auto token = nlohmann::json::parse(p.body)["token"].get<std::string>();
  EXPECT_EQ(parse_reply(get(port, "/ping?k=" + token)).status, 200);

  // The same code again: refused.
  Parsed again = parse_reply(post(port, "/pair", "{\"code\":\"" + code + "\",\"device_id\":\"dev-2\"}"));
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, "연결 코드가 맞지 않습니다");
}

TEST_F(PairRouteTest, RefusalsOfTheRoute) {
  std::uint16_t port = start();
  std::string code = state.issue();
  // Text that cannot be parsed gives 400. Valid JSON without a string under "code" gets the 403 of
  // a wrong code, even when the right digits are in it.
  struct Case {
    std::string body;
    int status;
    const char* text;
  } cases[] = {
      {"not json", 400, "본문이 JSON 이 아닙니다"},
      {"{\"code\":" + code + "}", 403, "연결 코드가 맞지 않습니다"},  // a number, not a string
      {"[\"" + code + "\"]", 403, "연결 코드가 맞지 않습니다"},
      {"{\"code\":null}", 403, "연결 코드가 맞지 않습니다"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_reply(post(port, "/pair", c.body));
    EXPECT_EQ(p.status, c.status) << c.body;
    EXPECT_EQ(p.body, c.text) << c.body;
  }
  // None of those counted as wrong codes: nine wrong ones still leave it usable.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(parse_reply(post(port, "/pair", "{\"code\":\"999999\"}")).status, 403);
  // A right code with an empty device id: the device store's message, and the code is spent.
  Parsed empty_dev = parse_reply(post(port, "/pair", "{\"code\":\"" + code + "\"}"));
  EXPECT_EQ(empty_dev.status, 400);
  EXPECT_EQ(empty_dev.body, "기기 아이디가 비어 있습니다");
  // The code is used up by the check, before the device is registered, so a refused registration
  // needs a new code.
  EXPECT_FALSE(state.pending());
}

TEST_F(PairRouteTest, GuessingStopsAtTheTenthWrongCode) {
  std::uint16_t port = start();
  std::string code = state.issue();
  for (int i = 0; i < 10; ++i) {
    // The guesses run from 100000 to 100009 and the code is 246810, so all ten are wrong.
    std::string guess = std::to_string(100000 + i);
    ASSERT_NE(guess, code);
    EXPECT_EQ(parse_reply(post(port, "/pair", "{\"code\":\"" + guess + "\",\"device_id\":\"d\"}")).status, 403);
  }
  // Even the right code now gets the 403 of a wrong guess.
  EXPECT_EQ(parse_reply(post(port, "/pair", "{\"code\":\"" + code + "\",\"device_id\":\"d\"}")).status, 403);
  EXPECT_FALSE(state.pending());
  EXPECT_TRUE(registered.empty());
}

}  // namespace
}  // namespace qedrin::phonelink
