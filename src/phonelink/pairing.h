#pragma once
// Pairing a staff phone: a six-digit code shown on the computer, typed into the
// phone and sent with POST /pair, answered with the passphrase.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "phonelink/reply.h"
#include "phonelink/route_bodies.h"
#include "platform/secret.h"

namespace qedrin::phonelink {

inline constexpr std::uint64_t kPairValidityMs = 300000;
inline constexpr std::uint32_t kPairFailureLimit = 10;

// Milliseconds since 1970-01-01 UTC; nothing for a clock before 1970.
using MillisClock = std::function<std::optional<std::uint64_t>()>;
// A uniform number below the bound.
using UniformRandom = std::function<std::uint32_t(std::uint32_t bound)>;

std::optional<std::uint64_t> system_millis();
using platform::secure_uniform;

class PairState {
 public:
  PairState(MillisClock clock, UniformRandom random) : clock_(std::move(clock)), random_(std::move(random)) {}

  // A new code, valid for five minutes; replaces any earlier one and resets
  // the count of wrong codes.
  std::string issue();
  // The code while it is valid; an expired code is not cleared here.
  std::optional<std::string> pending();
  void clear();
  // True when the trimmed text is the valid code, which is then used up. The
  // tenth wrong code clears it; an expired one is cleared without counting.
  bool check(std::string_view submitted);

 private:
  bool expired_locked(std::uint64_t now) const { return now > expiry_; }
  MillisClock clock_;
  UniformRandom random_;
  std::mutex lock_;
  std::optional<std::string> code_;
  std::uint64_t expiry_ = 0;
  std::uint32_t failures_ = 0;
};

// The process-wide pairing state (system clock, libsodium random).
PairState& pair_state();

std::string issue_pair_code();
std::optional<std::string> pending_pair_code();
void clear_pair_code();
bool check_pair_code(std::string_view submitted);

// POST /pair after the server read the body (at most 8192 bytes).
RouteReply handle_pair(std::string_view body, std::string_view passphrase, PairState& state, const RouteBodies& routes,
                       const std::string& pc_name);

using platform::secret_equals;

}  // namespace qedrin::phonelink
