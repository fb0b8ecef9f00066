/*
 * Gives tests known input and a way to observe the output. pattern_bytes makes repeatable content
 * and sha_hex its expected digest, while write_file and read_file carry it to and from disk.
 * Recorder and SteppingClock hand out functions that keep a pointer to the object, so the object
 * must outlive them.
 */
#pragma once
// Shared helpers of the runtime tests: a scratch folder, file helpers, a
// recording event sink and a clock that moves on by a fixed step per look.
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/downloader.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::testing {

using ScratchDir = TempRuntimeDir;

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content can be read back
  // straight away.
  std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string sha_hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High half first, so the byte 0x0a becomes "0a".
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// The same size and seed give the same bytes, and a shorter result is a prefix of a longer one.
// Bits from 16 up are used because the low bits of such a generator repeat quickly.
inline std::string pattern_bytes(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::function<void(const nlohmann::ordered_json&)> on_event;

  runtime::EventFn fn() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      {
        std::lock_guard<std::mutex> l(mu);
        events.emplace_back(std::string(name), payload);
      }
      // Called after the lock is released, so the callback may use stages() or of_stage() without
      // deadlock.
      if (on_event) on_event(payload);
    };
  }
  std::vector<std::string> stages() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (auto& [n, p] : events) out.push_back(p.value("stage", "") + "#" + std::to_string(p.value("index", 0)));
    return out;
  }
  std::vector<nlohmann::ordered_json> of_stage(const std::string& stage) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<nlohmann::ordered_json> out;
    for (auto& [n, p] : events)
      if (p["stage"] == stage) out.push_back(p);
    return out;
  }
};

// Each look at the clock moves it on by `step`.
struct SteppingClock {
  std::chrono::milliseconds step;
  std::atomic<int64_t> looks{0};
  runtime::Clock fn() {
    // fetch_add returns the old count, so with a step of 100 ms the looks read 0, 100 and 200 ms.
    return [this] { return std::chrono::steady_clock::time_point{} + step * looks.fetch_add(1); };
  }
};

}  // namespace qedrin::testing
