#pragma once
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::platform {

// The local address the system would use to reach the LAN; nothing on failure.
using LanProbe = std::function<std::optional<sockaddr_storage>()>;
std::optional<sockaddr_storage> probe_lan_address();  // UDP connect, nothing sent
// The local address of the route toward `ipv4`; nothing when the system
// refuses it (no route, or a broadcast address of one of its networks).
std::optional<sockaddr_storage> probe_route_from(std::string_view ipv4);
std::optional<std::string> lan_ip();
std::optional<std::string> lan_ip(const LanProbe& probe);

}  // namespace qedrin::platform
