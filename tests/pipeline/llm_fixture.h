#pragma once
// Shared by the language-model step tests: a temporary runtime folder with
// the stand-in llama-server and llama-completion and a model file, settings
// from a map, the `pipeline-progress` events seen, a remote stand-in server,
// and the golden request bodies.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/events.h"
#include "engines/engine_http.h"
#include "engines/engine_servers.h"
#include "engines/resident.h"
#include "support/all_schema_parts.h"
#include "support/standins.h"
#include "support/store_runtime.h"

namespace qedrin::pipeline::test {

namespace fs = std::filesystem;
using engines::test::FakeSettings;
using engines::test::requests_to;
using engines::test::StandinServer;
using qedrin::testing::set_standin_control;
using qedrin::testing::standin_starts;

struct Progress {
  std::string stage;
  std::string message;
  bool operator==(const Progress&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "{" << p.stage << ": " << p.message << "}";
}

class ProgressLog {
 public:
  ProgressLog() {
    set_event_sink([this](std::string_view e, const nlohmann::ordered_json& p) {
      if (e != "pipeline-progress") return;
      std::lock_guard lock(mu_);
      seen_.push_back({p["stage"], p["message"]});
    });
  }
  ~ProgressLog() { set_event_sink(nullptr); }
  std::vector<Progress> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Progress> seen_;
};

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(QEDRIN_SOURCE_DIR) + "/tests/pipeline/golden/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The transcript and question the golden requests were made for.
inline constexpr std::string_view kGoldenTranscript =
    "[00:00] 화자1: 안녕하세요 \"PC마트\"입니다\n"
    "[00:04] 화자2: RTX 5070 두 대 500,000원 맞죠?\n";
inline constexpr std::string_view kGoldenQuestion = "지난달 불만 통화 중 할 일이 남은 것";

class LlmTest : public qedrin::testing::StoreRuntimeTest {
 protected:
  LlmTest() : StoreRuntimeTest(qedrin::testing::all_schema_parts()) {
    qedrin::testing::place_standin(runtime_.path(), "llama", "llama-server");
    qedrin::testing::place_standin(runtime_.path(), "llama", "llama-completion");
    runtime_.write_file("models/gemma.gguf", "g");
    settings_.values["cpu_threads"] = "3";
  }
  ~LlmTest() override { engines::stop_resident_servers(); }

  // A stand-in language server outside bin/llama, started by hand, set as
  // `remote_llama_url` (with a trailing "/", which must not matter) and as
  // the paired service that issued the key.
  StandinServer& start_remote(const nlohmann::json& control = nlohmann::json::object()) {
    remote_program_ = qedrin::testing::place_standin(runtime_.path(), "remote", "llama-server");
    set_standin_control(remote_program_, control);
    remote_.emplace(remote_program_, "/health");
    settings_.values["remote_llama_url"] = engines::local_base_address(remote_->port()) + "//";
    settings_.values["remote_gpu_url"] = engines::local_base_address(remote_->port());
    return *remote_;
  }
  // A remote address where nobody listens.
  void dead_remote() { settings_.values["remote_llama_url"] = engines::local_base_address(engines::free_local_port()); }

  // Back to the fixture's start between the rows of a table: no resident
  // server, the local stand-ins in place with empty controls and logs, no
  // remote server, resident servers on.
  void reset_engines() {
    engines::stop_resident_servers();
    qedrin::testing::place_standin(runtime_.path(), "llama", "llama-server");
    for (const fs::path& p : {server_, completion_}) {
      fs::remove(p.string() + ".log");
      set_standin_control(p, nlohmann::json::object());
    }
    settings_.values.erase("resident_servers");
    settings_.values.erase("remote_llama_url");
    settings_.values.erase("remote_gpu_url");
    remote_.reset();
  }

  std::vector<nlohmann::json> local_requests() { return requests_to(server_, "/completion"); }
  std::vector<nlohmann::json> remote_requests() { return requests_to(remote_program_, "/completion"); }
  bool local_server_running() {
    auto& slot = engines::llama_server_slot();
    std::lock_guard lock(slot.mu);
    return slot.server.has_value();
  }

  fs::path server_ = runtime_.path() / "bin/llama/llama-server";
  fs::path completion_ = runtime_.path() / "bin/llama/llama-completion";
  fs::path model_path_ = runtime_.path() / "models/gemma.gguf";
  fs::path remote_program_ = runtime_.path() / "bin/remote/llama-server";
  std::optional<StandinServer> remote_;
  FakeSettings settings_;
  ProgressLog progress_;
};

}  // namespace qedrin::pipeline::test
