/*
 * Starts and stops the missed-call server and issues pairing codes through commands, reading the
 * state back after each change. Server and code live outside the fixture, so the tests stop or
 * clear them explicitly.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/command_fixture.h"
#include "phonelink/server.h"

namespace qedrin::app {
namespace {

class PhoneServerCommands : public testing::CommandTest {
 protected:
  // Stops the server before the base fixture is taken down, even when an assertion ended the test
  // early. Stopping one that isn't running is harmless.
  void TearDown() override {
    phonelink::stop_missed_server();
    testing::CommandTest::TearDown();
  }
};

TEST_F(PhoneServerCommands, StartStopAndPort) {
  EXPECT_EQ(call("missed_server_port"), "ok: null");
  // One value above the 16-bit port range, one below zero, and one number sent as a string.
  for (const char* bad : {R"({"port": 70000, "token": "abcdefgh"})", R"({"port": -1, "token": "abcdefgh"})",
                          R"({"port": "8777", "token": "abcdefgh"})"}) {
    EXPECT_EQ(call("start_missed_server", bad).find("error: invalid args `port` for command `start_missed_server`"), 0u)
        << bad;
  }
  // Port 0 lets the system choose a free port, so the reply must carry the real, non-zero number.
  std::string started = call("start_missed_server", R"({"port": 0, "token": "  abcdefgh  "})");
  ASSERT_TRUE(std::regex_match(started, std::regex("ok: [1-9][0-9]*"))) << started;
  EXPECT_EQ(call("missed_server_port"), started);
  // Nine characters with the spaces but seven once trimmed, so the minimum of eight applies to the
  // trimmed token.
  EXPECT_EQ(call("start_missed_server", R"({"port": 0, "token": " abcdefg "})"),
            "error: 열쇠말이 너무 짧습니다(8자 이상). 설정에서 새로 만드세요.");
  EXPECT_EQ(call("missed_server_port"), started);  // still running
  EXPECT_EQ(call("stop_missed_server"), "ok: null");
  EXPECT_EQ(call("missed_server_port"), "ok: null");
  EXPECT_EQ(call("stop_missed_server"), "ok: null");
}

TEST_F(PhoneServerCommands, PairingCode) {
  EXPECT_EQ(call("clear_pair_code"), "ok: null");
  EXPECT_EQ(call("pending_pair_code"), "ok: null");
  std::string issued = call("issue_pair_code");
  // The code is a JSON string, not a number, so leading zeros survive.
  ASSERT_TRUE(std::regex_match(issued, std::regex(R"(ok: "[0-9]{6}")"))) << issued;
  EXPECT_EQ(call("pending_pair_code"), issued);
  EXPECT_EQ(call("clear_pair_code"), "ok: null");
  EXPECT_EQ(call("pending_pair_code"), "ok: null");
}

}  // namespace
}  // namespace qedrin::app
