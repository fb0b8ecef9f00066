/*
 * Checks how the machine's LAN address is found, in three steps that come closer to a real
 * network. First lan_ip is given a ready probe result, so its filtering is tested alone; then
 * probe_route_from is asked about loopback addresses. Last, lan_ip runs unaided in a forked child
 * whose network is built with ip commands, and its answer returns through a pipe. Where that
 * network cannot be built, the test is skipped and does not fail.
 */
#include "platform/lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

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

// The broadcast address of one of the machine's own networks is refused
// (loopback's here, as 192.168.255.255 is on a 192.168.0.0/16 LAN), and a
// unicast address beyond it names the interface that reaches it.
TEST(LanIp, ABroadcastAddressIsRefusedAndAUnicastOneAnswers) {
  EXPECT_FALSE(probe_route_from("127.255.255.255"));
  auto local = probe_route_from("127.0.0.2");
  ASSERT_TRUE(local);
  ASSERT_EQ(local->ss_family, AF_INET);
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&*local)->sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_FALSE(probe_route_from("not an address"));
}

// What lan_ip answers on a network of its own, made in a private network
// namespace (nothing of the machine's is touched); nothing when this machine
// does not allow such a namespace.
std::optional<std::string> lan_ip_on(const std::string& setup, bool& ran) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  // Read before unshare: in a new user namespace without a map, getuid and getgid no longer give
  // the caller's ids.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(3);
    // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
    // this comes first.
    std::ofstream("/proc/self/setgroups") << "deny";
    // Maps one id: for user 1000 the line is "0 1000 1", which makes the child root inside its
    // namespace, as the ip commands need.
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    if (std::system(("ip link set lo up && " + setup + " >/dev/null 2>&1").c_str()) != 0) _exit(4);
    // The word "null" carries an empty answer through the pipe, and the parent turns it back into
    // nullopt.
    const std::string answer = lan_ip().value_or("null");
    (void)!::write(out[1], answer.data(), answer.size());
    // _exit skips the exit handlers and the buffered output that the child copied from the test
    // process.
    _exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[64];
  // Ends when the child exits, because the parent has already closed its own writing end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes 3 and 4 mean the network was not built, which the caller must tell apart from a
  // network without an address.
  ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ran || answer == "null") return std::nullopt;
  return answer;
}

TEST(LanIp, TheAddressOfTheDefaultRoutesInterfaceOnTheNetworksOfAnOffice) {
  // Both ends are set up, since a veth interface has no carrier while its peer is down.
  const std::string nic =
      "ip link add eth0 type veth peer name eth0p && ip link set eth0p up && ip link set eth0 up && ";
  struct Case {
    const char* network;
    std::string setup;
    std::optional<std::string> want;
  } cases[] = {
      {"a /24", nic + "ip addr add 192.168.1.23/24 dev eth0 && ip route add default via 192.168.1.1", "192.168.1.23"},
      // Their broadcast address is 192.168.255.255.
      {"a /16", nic + "ip addr add 192.168.1.23/16 dev eth0 && ip route add default via 192.168.0.1", "192.168.1.23"},
      {"the top /24", nic + "ip addr add 192.168.255.20/24 dev eth0 && ip route add default via 192.168.255.1",
       "192.168.255.20"},
      {"a bridge of containers from 192.168.240.0/20 beside the LAN",
       nic + "ip addr add 192.168.0.10/24 dev eth0 && ip route add default via 192.168.0.1 && ip link add br0 type "
             "bridge && ip addr add 192.168.240.1/20 dev br0 && ip link set br0 up",
       "192.168.0.10"},
      {"no default route", nic + "ip addr add 192.168.0.10/24 dev eth0", std::nullopt},
      {"no network", "true", std::nullopt},
  };
  for (const Case& c : cases) {
    bool ran = false;
    auto got = lan_ip_on(c.setup, ran);
    if (!ran) GTEST_SKIP() << "no private network namespace here (" << c.network << ")";
    EXPECT_EQ(got, c.want) << c.network;
  }
}

}  // namespace
}  // namespace qedrin::platform
