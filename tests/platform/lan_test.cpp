#include "platform/lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace qedrin::platform {
namespace {

sockaddr_storage v4(const char* dotted) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  ::inet_pton(AF_INET, dotted, &in->sin_addr);
  return s;
}

TEST(LanIp, OnlyAUsableIpv4Address) {
  sockaddr_storage v6{};
  v6.ss_family = AF_INET6;
  struct Case {
    std::optional<sockaddr_storage> probed;
    std::optional<std::string> expected;
  } cases[] = {
      {v4("192.168.0.7"), "192.168.0.7"}, {v4("10.1.2.3"), "10.1.2.3"},  {v4("127.0.0.1"), std::nullopt},
      {v4("127.5.5.5"), std::nullopt},    {v4("0.0.0.0"), std::nullopt}, {v6, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lan_ip([&] { return c.probed; }), c.expected);
  }
}

}  // namespace
}  // namespace qedrin::platform
