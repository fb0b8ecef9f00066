#pragma once
// The self-update: one manifest from the configured address, an offer only
// for a newer version, and an install that puts a verified program file in
// place of ours or leaves ours untouched.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "runtime/http_fetch.h"
#include "update/manifest.h"

namespace qedrin::update {

// A server that accepts and then stalls must not hold a check or an install
// (nor the thread running it) for ever.
struct UpdateLimits {
  std::chrono::milliseconds check{std::chrono::seconds(30)};     // the whole manifest fetch
  std::chrono::milliseconds download{std::chrono::minutes(30)};  // the whole artefact
  std::chrono::seconds stall{30};                                // no byte for this long ends either
  std::uint64_t max_artefact_bytes = 256ull << 20;
};

struct UpdaterConfig {
  std::string endpoint;              // the manifest's address
  std::string public_key;            // text of the minisign public-key file
  std::string current_version;       // ours
  std::filesystem::path executable;  // the file an install replaces
  std::string platform = std::string(build_platform());
  UpdateLimits limits = {};
};

// What the release script signs as the trusted comment: the artefact's name,
// version and platform, so a genuine signature of another build is refused.
std::string signed_build_comment(std::string_view version, std::string_view platform);

inline constexpr std::string_view kInstallRunning = "이미 업데이트를 설치하는 중입니다";

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Null when the manifest names no newer version; else the offer as the page
  // reads it: {rid, currentVersion, version, date, body}.
  Result<nlohmann::ordered_json> check();

  // Downloads the artefact of offer `rid`, checks its signature and replaces
  // the executable. `on_bytes` gets the count received so far.
  Status download_and_install(std::uint64_t rid, const std::function<void(std::uint64_t)>& on_bytes = {});

 private:
  UpdaterConfig config_;
  std::mutex mu_;
  std::map<std::uint64_t, Offer> offers_;
  std::uint64_t next_rid_ = 1;
  std::atomic<std::uint8_t> installing_{0};
};

// Fetches at most `limit` bytes of a 2xx answer within `time`.
Result<std::string> fetch_text(const std::string& url, std::size_t limit, const runtime::GetLimits& time = {});

// Puts `fresh` in place of `target` by one rename on the same file system,
// with `target`'s permission bits, after both the file and its folder are
// on disk. `fresh` must lie in `target`'s folder.
Status replace_file(const std::filesystem::path& fresh, const std::filesystem::path& target);

}  // namespace qedrin::update
