#pragma once
// The phone link server: a small HTTP/1.1 server on all IPv4 interfaces for
// paired staff phones. Connections are read side by side, so a slow client
// holds only its own; the requests themselves are handled one at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "core/result.h"
#include "phonelink/connection.h"
#include "phonelink/pairing.h"
#include "phonelink/route_bodies.h"
#include "phonelink/uploads.h"

namespace qedrin::phonelink {

inline constexpr std::size_t kMaxHeadBytes = 8192;
inline constexpr std::uint64_t kSmallBodyLimit = 8192;    // /pair, /missed
inline constexpr std::uint64_t kLargeBodyLimit = 524288;  // /call, /done, /memo, /contacts

using AcceptFn = std::function<int(int listen_fd)>;

struct ServerOptions {
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  // The whole head must arrive within this, however the bytes dribble in. A
  // phone sends its head at once; a reader is not held long by one that does not.
  std::chrono::milliseconds head_deadline{3000};
  // Bodies read into memory must arrive within this.
  std::chrono::milliseconds body_deadline{30000};
  // After a reply sent before the body was read: how long to drain.
  std::chrono::milliseconds linger{1000};
  // Pause after a failed accept, doubling up to the maximum.
  std::chrono::milliseconds accept_backoff_min{10};
  std::chrono::milliseconds accept_backoff_max{1000};
  // Connections read at the same time; further ones wait to be accepted.
  std::size_t max_readers = 32;
  // Connections of one client address being read or waiting for a reader; a
  // further one is answered 429 and closed at once, so one address cannot
  // take the readers the phones need.
  std::size_t max_per_address = 8;
  // A wrong passphrase is answered after this pause, doubled for each further
  // wrong one from the same address up to the maximum. A right passphrase, or
  // `refusal_memory` without a wrong one, forgets the address.
  std::chrono::milliseconds refusal_pause_min{200};
  std::chrono::milliseconds refusal_pause_max{8000};
  std::chrono::milliseconds refusal_memory{15 * 60 * 1000};
  std::function<void(std::chrono::milliseconds)> pause;         // nullptr: sleep
  std::function<void(std::chrono::milliseconds)> accept_pause;  // nullptr: wait, waking at once for a stop
  UploadLimits upload;
  RouteBodies routes = default_route_bodies();
  PairState* pairing = nullptr;          // nullptr: the process-wide state
  std::function<std::string()> pc_name;  // nullptr: pc_name_or_default
  AcceptFn accept;                       // nullptr: accept4
};

// Starts the server (stopping a running one first) and answers the bound port.
Result<std::uint16_t> start_missed_server(std::uint16_t port, std::string_view token);
Result<std::uint16_t> start_missed_server(std::uint16_t port, std::string_view token, ServerOptions options);
// Signals the server thread and closes the listening socket before returning,
// so the port can be bound again at once. Does not wait for a connection
// being served.
void stop_missed_server();
std::optional<std::uint16_t> missed_server_port();

// The setting pc_name as stored when not blank, else "매장 PC".
std::string pc_name_or_default();

}  // namespace qedrin::phonelink
