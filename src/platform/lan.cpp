#include "platform/lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qedrin::platform {

std::optional<sockaddr_storage> probe_route_from(std::string_view ipv4) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  const std::string text(ipv4);
  if (::inet_pton(AF_INET, text.c_str(), &to.sin_addr) != 1) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<sockaddr_storage> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    out = local;
  }
  ::close(fd);
  return out;
}

std::optional<sockaddr_storage> probe_lan_address() {
  // 192.168.255.255 is the broadcast address of a 192.168.0.0/16 office LAN
  // (or of a /24 at its top): there the system refuses the connect, and the
  // way out to a documentation address, never routed anywhere, names the
  // interface of the default route instead.
  for (std::string_view target : {"192.168.255.255", "203.0.113.1"}) {
    if (auto local = probe_route_from(target)) return local;
  }
  return std::nullopt;
}

std::optional<std::string> lan_ip() { return lan_ip(probe_lan_address); }

std::optional<std::string> lan_ip(const LanProbe& probe) {
  auto addr = probe();
  if (!addr || addr->ss_family != AF_INET) return std::nullopt;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&*addr);
  std::uint32_t host = ntohl(in->sin_addr.s_addr);
  if (host == 0 || (host >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace qedrin::platform
