#pragma once
// Shared by the engine server tests: settings from a map, a process-alive
// probe, and a stand-in server started by hand on a free port.
#include <signal.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engines/engine_text.h"
#include "engines/resident.h"
#include "platform/process.h"
#include "support/standins.h"

namespace qedrin::engines::test {

struct FakeSettings {
  std::map<std::string, std::string, std::less<>> values;
  bool fail = false;
  SettingReader reader() const {
    return [this](std::string_view key) -> Result<std::optional<std::string>> {
      if (fail) return err("database is locked");
      auto it = values.find(key);
      if (it == values.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
  }
};

inline bool process_alive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// The pids of every "start" entry of a stand-in's log.
inline std::vector<long> started_pids(const std::filesystem::path& program) {
  std::vector<long> pids;
  for (const auto& e : qedrin::testing::read_standin_log(program))
    if (e.value("event", "") == "start") pids.push_back(e["pid"].get<long>());
  return pids;
}

// The "request" entries of a stand-in's log for one target.
inline std::vector<nlohmann::json> requests_to(const std::filesystem::path& program, const std::string& target) {
  std::vector<nlohmann::json> out;
  for (const auto& e : qedrin::testing::read_standin_log(program))
    if (e.value("event", "") == "request" && e.value("target", "") == target) out.push_back(e);
  return out;
}

// A stand-in server on 127.0.0.1, ready, killed when the object goes.
class StandinServer {
 public:
  StandinServer(const std::filesystem::path& program, const std::string& ready_path) {
    port_ = free_local_port();
    platform::SpawnSpec spec;
    spec.program = program.string();
    spec.args = {"-m", "model.bin", "--host", "127.0.0.1", "--port", std::to_string(port_)};
    spec.out = platform::ChildOutput::null;
    spec.err = platform::ChildOutput::null;
    auto child = platform::spawn(spec);
    EXPECT_TRUE(child.ok());
    if (child.ok()) child_ = std::move(child.value());
    auto ready = wait_server_ready(port_, ready_path, std::chrono::seconds(20));
    EXPECT_TRUE(ready.ok()) << (ready.ok() ? "" : ready.error());
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  platform::Child child_;
};

}  // namespace qedrin::engines::test
