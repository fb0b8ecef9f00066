/*
 * Keeps a list of random codes that are each redeemed at most once. Minting and redeeming share
 * one mutex, and both drop expired entries first, so a late code fails just like an unknown one.
 * The default clock adds a process-wide offset to the steady clock.
 */
#include "shell/start_codes.h"

#include <algorithm>
#include <atomic>

#include "shell/gate.h"
#include "shell/server.h"

namespace qedrin::shell {

namespace {
std::atomic<std::chrono::steady_clock::rep> g_clock_ahead{0};
}  // namespace

std::chrono::steady_clock::time_point start_code_now() {
  return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(g_clock_ahead.load());
}

void advance_start_code_clock(std::chrono::seconds by) {
  g_clock_ahead += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
}

void StartCodes::drop_expired(std::chrono::steady_clock::time_point now) {
  // An entry dies at its exact expiry: minted at 10 s with a 120 s lifetime, it still works at 129
  // s and is gone at 130 s.
  std::erase_if(live_, [now](const Entry& e) { return e.expires <= now; });
}

std::string StartCodes::mint() {
  std::string code = make_session_secret();
  std::lock_guard lock(mu_);
  const auto now = clock_();
  drop_expired(now);
  live_.push_back({code, now + lifetime_});
  return code;
}

bool StartCodes::redeem(std::string_view code) {
  std::lock_guard lock(mu_);
  drop_expired(clock_());
  // Every live code is compared, so the time taken tells nothing about which matched.
  auto found = live_.end();
  for (auto it = live_.begin(); it != live_.end(); ++it)
    if (secret_matches(code, it->code)) found = it;
  if (found == live_.end()) return false;
  live_.erase(found);
  return true;
}

}  // namespace qedrin::shell
