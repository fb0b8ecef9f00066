#include "platform/lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>

namespace qedrin::platform {

std::optional<sockaddr_storage> probe_lan_address() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<sockaddr_storage> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.168.255.255", &to.sin_addr);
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
