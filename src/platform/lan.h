#pragma once
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>

namespace qedrin::platform {

// The local address the system would use to reach the LAN; nothing on failure.
using LanProbe = std::function<std::optional<sockaddr_storage>()>;
std::optional<sockaddr_storage> probe_lan_address();  // UDP connect, nothing sent
std::optional<std::string> lan_ip();
std::optional<std::string> lan_ip(const LanProbe& probe);

}  // namespace qedrin::platform
