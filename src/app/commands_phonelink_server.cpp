// Rows of the phone link server and pairing commands.
#include "app/command_groups.h"
#include "phonelink/pairing.h"
#include "phonelink/server.h"
#include "platform/lan.h"

namespace qedrin::app {

// Exposes starting and stopping the phone link server, its port, the LAN address and the life of a
// pairing code, as thin rows that hold no state and take no database.
void register_phonelink_server_commands(CommandTable& t) {
  // The port arrives as a 16-bit number, so 65535 is the largest value that can reach the server.
  t.sync("start_missed_server", args(arg_port("port"), arg_text("token")),
         [](std::uint16_t port, const std::string& token) { return phonelink::start_missed_server(port, token); });
  t.sync("stop_missed_server", [] { phonelink::stop_missed_server(); });
  t.sync("missed_server_port", [] { return phonelink::missed_server_port(); });
  t.sync("lan_ip", [] { return platform::lan_ip(); });
  t.sync("issue_pair_code", [] { return phonelink::issue_pair_code(); });
  t.sync("pending_pair_code", [] { return phonelink::pending_pair_code(); });
  t.sync("clear_pair_code", [] { phonelink::clear_pair_code(); });
}

}  // namespace qedrin::app
