/*
 * Moves a hand-held clock to check that a code can be redeemed once, and only within its 120 s
 * lifetime.
 */
#include "shell/start_codes.h"

#include <gtest/gtest.h>

namespace qedrin::shell {
namespace {

using namespace std::chrono_literals;

TEST(StartCodes, EachCodeWorksOnceAndOnlyUntilItExpires) {
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  // The clock captures now by reference, so adding to it ages the codes without sleeping.
  StartCodes codes([&] { return now; }, 120s);
  const auto a = codes.mint();
  const auto b = codes.mint();
  const auto late = codes.mint();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_FALSE(codes.redeem(a + "0"));
  EXPECT_FALSE(codes.redeem(""));
  EXPECT_TRUE(codes.redeem(a));
  EXPECT_FALSE(codes.redeem(a)) << "second use";
  now += 119s;
  EXPECT_TRUE(codes.redeem(b)) << "within its lifetime";
  // 119 s + 1 s is exactly the lifetime, which already counts as expired.
  now += 1s;
  EXPECT_FALSE(codes.redeem(late)) << "expired";
  const auto fresh = codes.mint();
  EXPECT_TRUE(codes.redeem(fresh)) << "codes minted later have their own lifetime";
}

}  // namespace
}  // namespace qedrin::shell
