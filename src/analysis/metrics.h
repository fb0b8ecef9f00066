#pragma once
// Speaking metrics of one call, computed from its speaker segments.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/speakers.h"
#include "core/json.h"

namespace qedrin::analysis {

struct SpeakerShare {
  std::string speaker;
  double sec = 0.0;
  double ratio = 0.0;
};

struct CallMetrics {
  double total_sec = 0.0;
  double speech_sec = 0.0;
  double silence_sec = 0.0;
  double silence_ratio = 0.0;
  std::vector<SpeakerShare> speakers;
  double longest_monologue_sec = 0.0;
  std::string longest_monologue_speaker;
  std::uint32_t interruptions = 0;
  std::uint32_t turns = 0;
};

// Two segments of one speaker at most this far apart are one monologue.
inline constexpr double kMonologueGapSec = 2.0;

// The length the metrics use: the larger of the recorded duration (a
// negative one counting as 0) and the latest end of a segment that ends
// after it starts, so the total is never shorter than its speech.
double metrics_total_sec(std::int64_t duration_sec, const std::vector<DiarSeg>& segments);

// `total` is the call's length in seconds; the caller passes the larger of
// the recorded duration and the latest segment end.
CallMetrics compute_call_metrics(const std::vector<DiarSeg>& segments, double total);

void to_json(Json& out, const CallMetrics& m);
std::string serialize_call_metrics(const CallMetrics& m);

}  // namespace qedrin::analysis
