/*
 * Measures speech, silence, speaker shares and turn changes from speaker segments.
 * compute_call_metrics sorts the segments once and drops those without positive length; merging,
 * monologues and turns then rely on that order. The total length comes from the caller, and
 * metrics_total_sec can supply it.
 */
#include "analysis/metrics.h"

#include <algorithm>
#include <map>

namespace qedrin::analysis {

// A segment may end after the stated duration, and the later time wins: 60 seconds with speech up
// to 61.5 gives 61.5.
double metrics_total_sec(std::int64_t duration_sec, const std::vector<DiarSeg>& segments) {
  double latest = 0.0;
  for (const auto& s : segments)
    if (s.end > s.start) latest = std::max(latest, s.end);
  return std::max(duration_sec > 0 ? static_cast<double>(duration_sec) : 0.0, latest);
}

CallMetrics compute_call_metrics(const std::vector<DiarSeg>& segments, double total) {
  std::vector<const DiarSeg*> order;
  order.reserve(segments.size());
  for (const auto& s : segments) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(), [](const DiarSeg* a, const DiarSeg* b) {
    if (a->start != b->start) return a->start < b->start;
    return a->end < b->end;
  });
  std::vector<const DiarSeg*> counted;
  for (const auto* s : order)
    if (s->end > s->start) counted.push_back(s);

  CallMetrics m;
  if (!counted.empty()) {
    double sum = 0.0, cur_start = counted[0]->start, cur_end = counted[0]->end;
    for (std::size_t i = 1; i < counted.size(); ++i) {
      // Overlapping or touching segments merge, so shared time counts once. With 0-5, 3-8 and
      // 10-12 the first two become 0-8, the gap closes that span, and the result is 8 + 2 = 10.
      if (counted[i]->start > cur_end) {
        sum += cur_end - cur_start;
        cur_start = counted[i]->start;
        cur_end = counted[i]->end;
      } else if (counted[i]->end > cur_end) {
        cur_end = counted[i]->end;
      }
    }
    m.speech_sec = sum + (cur_end - cur_start);
  }

  std::map<std::string, double> per_speaker;  // byte order of the labels
  // Here each segment counts in full, so time when two people talk at once goes to both and the
  // sum may exceed speech_sec. Shares are taken from that sum, not from the length of the call.
  for (const auto* s : counted) per_speaker[s->speaker] += s->end - s->start;
  double talk = 0.0;
  for (const auto& [speaker, sec] : per_speaker) talk += sec;
  for (const auto& [speaker, sec] : per_speaker) m.speakers.push_back({speaker, sec, talk != 0.0 ? sec / talk : 0.0});
  // Stable over the label order of the map: equal seconds stay by label.
  std::stable_sort(m.speakers.begin(), m.speakers.end(),
                   [](const SpeakerShare& a, const SpeakerShare& b) { return a.sec > b.sec; });

  m.total_sec = total >= 0.0 ? total : 0.0;
  // Speech can run past the given total, and silence then stays at 0 instead of going negative.
  m.silence_sec = m.total_sec - m.speech_sec >= 0.0 ? m.total_sec - m.speech_sec : 0.0;
  m.silence_ratio = m.total_sec != 0.0 ? m.silence_sec / m.total_sec : 0.0;

  if (!counted.empty()) {
    const std::string* run_speaker = &counted[0]->speaker;
    double run_start = counted[0]->start, run_end = counted[0]->end;
    double best = 0.0;
    const std::string* best_speaker = nullptr;
    auto close_run = [&] {
      // The strict comparison keeps the earlier of two equally long runs.
      if (run_end - run_start > best) {
        best = run_end - run_start;
        best_speaker = run_speaker;
      }
    };
    for (std::size_t i = 1; i < counted.size(); ++i) {
      const DiarSeg& s = *counted[i];
      // Short pauses between segments of one speaker count as part of the run; an overlap gives a
      // negative gap and joins as well. A segment of another speaker ends the run, however short
      // it is.
      if (s.speaker == *run_speaker && s.start - run_end <= kMonologueGapSec) {
        run_end = std::max(run_end, s.end);
      } else {
        close_run();
        run_speaker = &s.speaker;
        run_start = s.start;
        run_end = s.end;
      }
    }
    // The last run has no later segment to close it, so it is closed here.
    close_run();
    m.longest_monologue_sec = best;
    if (best_speaker) m.longest_monologue_speaker = *best_speaker;

    m.turns = 1;
    for (std::size_t i = 1; i < counted.size(); ++i) {
      bool differ = counted[i - 1]->speaker != counted[i]->speaker;
      if (differ) ++m.turns;
      // Only neighbours in the sorted list are compared. A 0-5, B 4-6, A 6-8 makes three turns and
      // one interruption, since B starts before A ends but the second A starts just as B stops.
      if (differ && counted[i - 1]->end > counted[i]->start) ++m.interruptions;
    }
  }
  return m;
}

void to_json(Json& out, const CallMetrics& m) {
  Json speakers = Json::array();
  for (const auto& s : m.speakers) speakers.push_back(Json{{"speaker", s.speaker}, {"sec", s.sec}, {"ratio", s.ratio}});
  out = Json{{"total_sec", m.total_sec},
             {"speech_sec", m.speech_sec},
             {"silence_sec", m.silence_sec},
             {"silence_ratio", m.silence_ratio},
             {"speakers", std::move(speakers)},
             {"longest_monologue_sec", m.longest_monologue_sec},
             {"longest_monologue_speaker", m.longest_monologue_speaker},
             {"interruptions", m.interruptions},
             {"turns", m.turns}};
}

std::string serialize_call_metrics(const CallMetrics& m) { return to_json_text(Json(m)); }

}  // namespace qedrin::analysis
