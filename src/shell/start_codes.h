#pragma once
// Start codes: each start address works once, and only for a short while,
// so one copied from a history, a log or a screen is of no use later.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qedrin::shell {

// The steady clock, moved on by the black-box tests' `test_advance_clock`
// (registered only with QEDRIN_TEST_COMMANDS=1), so they can see a code
// expire without waiting for it.
std::chrono::steady_clock::time_point start_code_now();
void advance_start_code_clock(std::chrono::seconds by);

class StartCodes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{120};

  explicit StartCodes(Clock clock = start_code_now, std::chrono::seconds lifetime = kLifetime)
      : clock_(std::move(clock)), lifetime_(lifetime) {}

  // A fresh random code, valid once until the lifetime has passed.
  std::string mint();
  // True exactly once for a minted code that has not expired; the code is
  // spent either way.
  bool redeem(std::string_view code);

 private:
  struct Entry {
    std::string code;
    std::chrono::steady_clock::time_point expires;
  };
  void drop_expired(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::chrono::seconds lifetime_;
  std::mutex mu_;
  std::vector<Entry> live_;
};

}  // namespace qedrin::shell
