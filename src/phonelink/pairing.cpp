/*
 * Hands out one six-digit pairing code at a time and trades it for the passphrase. PairState keeps
 * the code, its expiry and the failure count under one mutex: issue sets all three, pending only
 * looks, and check uses the code up or drops it. The free functions work on the process-wide
 * state, while handle_pair is given its state and the registration callback as arguments.
 */
#include "phonelink/pairing.h"

#include <chrono>

#include <fmt/format.h>

#include "core/json.h"
#include "core/utf8.h"

namespace qedrin::phonelink {

std::optional<std::uint64_t> system_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

std::string PairState::issue() {
  // The number is below 1000000 and padded with zeros, so 42 becomes "000042".
  std::string code = fmt::format("{:06}", random_(1000000));
  std::lock_guard<std::mutex> hold(lock_);
  code_ = code;
  auto now = clock_();
  // The last millisecond still counts: a code issued at 1000000 is valid at 1300000 and expired at
  // 1300001.
  expiry_ = now.value_or(0) + kPairValidityMs;
  failures_ = 0;
  return code;
}

std::optional<std::string> PairState::pending() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!code_) return std::nullopt;
  auto now = clock_();
  if (now && expired_locked(*now)) return std::nullopt;
  return code_;
}

void PairState::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  code_.reset();
}

bool PairState::check(std::string_view submitted) {
  std::string_view s = trim(submitted);
  if (s.empty()) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (!code_) return false;
  auto now = clock_();
  if (now && expired_locked(*now)) {
    code_.reset();
    return false;
  }
  if (secret_equals(s, *code_)) {
    code_.reset();
    return true;
  }
  if (++failures_ >= kPairFailureLimit) code_.reset();
  return false;
}

PairState& pair_state() {
  static PairState state(system_millis, secure_uniform);
  return state;
}

std::string issue_pair_code() { return pair_state().issue(); }
std::optional<std::string> pending_pair_code() { return pair_state().pending(); }
void clear_pair_code() { pair_state().clear(); }
bool check_pair_code(std::string_view submitted) { return pair_state().check(submitted); }

RouteReply handle_pair(std::string_view body, std::string_view passphrase, PairState& state, const RouteBodies& routes,
                       const std::string& pc_name) {
  auto doc = parse_lenient(body);
  if (!doc.ok()) return text_reply(400, "본문이 JSON 이 아닙니다");
  auto text = [&](std::string_view key) { return get_string(*doc, key).value_or(std::string()); };
  // A matching code is used up here, before registration. If registration then fails, the phone
  // needs a newly issued code.
  if (!state.check(text("code"))) return text_reply(403, "연결 코드가 맞지 않습니다");
  Status registered = routes.register_device(text("device_id"), text("label"), text("app_ver"));
  if (!registered.ok()) return text_reply(400, registered.error());
  // Doubled braces print as single ones. The placeholders stand without quotes because json_quote
  // supplies them along with the escaping.
  return json_reply(
      fmt::format("{{\"ok\":true,\"token\":{},\"name\":{},\"ver\":3}}", json_quote(passphrase), json_quote(pc_name)));
}

}  // namespace qedrin::phonelink
