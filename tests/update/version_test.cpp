/*
 * Checks version parsing and ordering by feeding literal texts through parse_version and comparing
 * the results. The order table goes through a helper that reduces each comparison to -1, 0 or 1,
 * while malformed texts are tested on parsing alone.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace qedrin::update {
namespace {

int order(const char* a, const char* b) {
  auto x = parse_version(a, true);
  auto y = parse_version(b, true);
  EXPECT_TRUE(x.ok()) << a;
  EXPECT_TRUE(y.ok()) << b;
  // 99 matches no expected sign, so a failed parse also fails the caller's check and neither
  // result is dereferenced.
  if (!x || !y) return 99;
  const int c = compare_versions(*x, *y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(VersionTest, Order) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The last pair exceeds 64 bits, so numeric identifiers must compare without overflow.
  const Case cases[] = {
      {"0.2.22", "0.2.23", -1},
      {"0.2.22", "0.2.22", 0},
      {"0.2.22", "0.2.3", 1},  // numbers, not text
      {"0.10.0", "0.9.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.2.23", "0.2.23", 0},
      {"0.2.23+build.7", "0.2.23", 0},  // build data does not order
      {"0.2.23-rc.1", "0.2.23", -1},    // a pre-release comes before its release
      {"0.2.23-rc.1", "0.2.22", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric before alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.99999999999999999999", "1.0.0-rc.100000000000000000000", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign: -1 becomes 1, and 0 stays 0.
    EXPECT_EQ(order(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(VersionTest, RefusedTexts) {
  for (const char* bad : {"", "0.2", "0.2.22.1", "01.2.3", "0.2.x", "0.2.-1", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-rc!", " 1.2.3", "99999999999.0.0"}) {
    EXPECT_FALSE(parse_version(bad, true).ok()) << bad;
  }
  // Without the second argument, a leading v is refused.
  EXPECT_FALSE(parse_version("v1.2.3").ok());
  auto v = parse_version("1.2.3-rc.1+sha.5");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->patch, 3);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
}

}  // namespace
}  // namespace qedrin::update
