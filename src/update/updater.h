#pragma once
// The self-update: one manifest from the configured address, an offer only
// for a newer version, and an install that puts a verified program file in
// place of ours or leaves ours untouched.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "update/manifest.h"

namespace qedrin::update {

struct UpdaterConfig {
  std::string endpoint;              // the manifest's address
  std::string public_key;            // text of the minisign public-key file
  std::string current_version;       // ours
  std::filesystem::path executable;  // the file an install replaces
  std::string platform = std::string(build_platform());
};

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

// Fetches at most `limit` bytes of a 2xx answer.
Result<std::string> fetch_text(const std::string& url, std::size_t limit);

// Puts `fresh` in place of `target` by one rename on the same file system,
// with `target`'s permission bits, after both the file and its folder are
// on disk. `fresh` must lie in `target`'s folder.
Status replace_file(const std::filesystem::path& fresh, const std::filesystem::path& target);

}  // namespace qedrin::update
