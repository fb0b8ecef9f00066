#pragma once
// Shared by the pipeline tests: the events a run sends, recorded in order.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "platform/process.h"

namespace qedrin::pipeline::testing {

class EventLog {
 public:
  EventLog() {
    set_event_sink([this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
    });
  }
  ~EventLog() { set_event_sink(nullptr); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The payloads of one event name, in order.
  std::vector<nlohmann::ordered_json> of(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }
  // "stage|message" of each pipeline-progress event.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& p : of("pipeline-progress"))
      out.push_back(p["stage"].get<std::string>() + "|" + p["message"].get<std::string>());
    return out;
  }
  // "index/total stage file message" of each batch-progress event.
  std::vector<std::string> batch() const {
    std::vector<std::string> out;
    for (const auto& p : of("batch-progress"))
      out.push_back(std::to_string(p["index"].get<unsigned>()) + "/" + std::to_string(p["total"].get<unsigned>()) +
                    " " + p["stage"].get<std::string>() + " " + p["file_name"].get<std::string>() + " " +
                    p["message"].get<std::string>());
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// A few seconds of a speech-like warble (a tone swept up and down) made by
// the system's ffmpeg; the container and codec follow the file's extension.
inline bool make_recording(const std::string& path, double seconds = 3) {
  platform::SpawnSpec spec;
  spec.program = "/usr/bin/ffmpeg";
  spec.args = {"-nostdin",
               "-hide_banner",
               "-loglevel",
               "error",
               "-y",
               "-f",
               "lavfi",
               "-i",
               "aevalsrc=0.4*sin(2*PI*(220+80*sin(2*PI*3*t))*t):s=22050:d=" + std::to_string(seconds),
               path};
  auto r = platform::run_captured(spec);
  return r.ok() && r->status.success();
}

}  // namespace qedrin::pipeline::testing
