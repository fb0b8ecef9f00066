#pragma once
// Starting the program anew after an update or on the page's request. The
// new process keeps the port and the session, so open pages reconnect and
// reload: both reach it through an inherited pipe, never its command line.
#include <cstdint>
#include <optional>
#include <string>

namespace qedrin::shell {

struct KeptSession {
  std::uint16_t port = 0;
  std::string secret;
  std::string token;  // the page keeps it in its storage across the reload
};

// Our own executable, resolved now: after an update has replaced the file,
// /proc/self/exe names the old, deleted one.
std::string own_executable();

// What the process before us handed over, once; nothing on a plain start.
std::optional<KeptSession> session_from_restart();

// Replaces this process with `executable` started with `argv`, handing it
// `kept`. Returns only when that failed, after saying so.
void exec_anew(const std::string& executable, char** argv, const KeptSession& kept);

}  // namespace qedrin::shell
