/*
 * Runs an external speaker separation on a recording and uses its turns to put speaker labels on
 * transcript lines. The separation's JSON is passed around as text and parsed anew by the
 * functions that need turns. Fresh segments and segments read back from a stored transcript's
 * stamps both go through speaker_lines, so they are labelled by the same rules. No table of
 * separation names and labels is kept: transcript_labels works the pairing out from the overlap of
 * turns and labelled lines, and the metrics are renamed with it.
 */
#include "pipeline/speakers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include "analysis/speakers.h"
#include "core/utf8.h"
#include "engines/engine_run.h"
#include "engines/resident.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "runtime/diarize_script.h"
#include "runtime/diarize_setup.h"
#include "store/analyses.h"
#include "store/calls.h"
#include "store/worklists.h"

namespace qedrin::pipeline {

namespace fs = std::filesystem;

std::optional<std::string> diarize(const fs::path& job_dir, const fs::path& wav, const engines::SettingReader& read) {
  if (engines::setting_value(read, "diarize_enabled") != "true") return std::nullopt;
  if (!runtime::diarize_env_installed()) return std::nullopt;
  // Trimmed before the test, so a token made of blanks counts as missing.
  std::string token(trim(engines::setting_value(read, "hf_token").value_or("")));
  if (token.empty()) return std::nullopt;

  const fs::path runtime = platform::resolve_runtime_dir();
  const fs::path python = runtime::python_executable(runtime);
  if (!engines::metadata_readable(python)) return std::nullopt;
  // Written on every run, so an edited or damaged copy is repaired.
  if (!runtime::write_diarize_script(runtime).ok()) return std::nullopt;

  // The script gets this path as its second argument and hands its result back through the file;
  // what it prints goes to the log.
  const fs::path out = job_dir / "speakers.json";
  engines::EngineCommand cmd{
      python, {runtime::diarize_script_path(runtime).string(), wav.string(), out.string()}, {{"HF_TOKEN", token}}};
  auto run = engines::run_engine_logged(cmd, "diarize");
  if (!run.ok() || !run->status.success()) return std::nullopt;
  auto text = platform::read_file(out);
  if (!text.ok()) return std::nullopt;
  return std::string(trim(*text));
}

// For example 65.5 rounds to 66 and gives "[01:06]", and 3725 gives "[62:05]". Two digits are the
// least width, so 6000 gives "[100:00]".
std::string speaker_stamp(double start) {
  double whole = std::round(start);  // halves away from zero
  // Written as a negation because a comparison with NaN is false: `whole <= 0` would let NaN
  // through to the integer conversion.
  if (!(whole > 0)) whole = 0;       // negatives and NaN
  // Far beyond any recording; keeps the integer conversion defined.
  whole = std::min(whole, 1e15);
  auto secs = static_cast<std::int64_t>(whole);
  return fmt::format("[{:02}:{:02}]", secs / 60, secs % 60);
}

std::string speaker_line(double start, std::string_view label, std::string_view text) {
  return fmt::format("{} {}: {}", speaker_stamp(start), label, text);
}

namespace {

// Seconds the two spans share, 0 when they are apart or only touch. Segment 10–14 and turn 12–20
// give min(14, 20) - max(10, 12) = 2.
double overlap(const TranscriptSegment& t, const analysis::DiarSeg& s) {
  return std::max(0.0, std::min(t.end, s.end) - std::max(t.start, s.start));
}

}  // namespace

std::size_t choose_speaker_turn(const TranscriptSegment& t, const std::vector<analysis::DiarSeg>& turns) {
  std::optional<std::size_t> best;
  double best_overlap = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    double ov = overlap(t, turns[i]);
    // `>=` lets the later turn win a tie: segment 5–9 shares 2 s with turn 0–7 and 2 s with turn
    // 7–12, and the second is chosen. A turn that only touches the segment has overlap 0 and is
    // left to the distance search.
    if (ov > 0 && (!best || ov >= best_overlap)) {
      best = i;
      best_overlap = ov;
    }
  }
  if (best) return *best;
  auto distance = [&](const analysis::DiarSeg& s) {
    return std::min(std::abs(t.start - s.start), std::abs(t.start - s.end));
  };
  std::size_t nearest = 0;
  // Reads the first turn unchecked; both callers return early when there are no turns.
  double nearest_distance = distance(turns[0]);
  for (std::size_t i = 1; i < turns.size(); ++i) {
    double d = distance(turns[i]);
    // Strictly less, so here the earlier turn keeps a tie.
    if (d < nearest_distance) {
      nearest = i;
      nearest_distance = d;
    }
  }
  return nearest;
}

std::optional<std::vector<std::string>> speaker_lines(const std::vector<TranscriptSegment>& segments,
                                                      std::string_view speakers_json) {
  auto turns = analysis::read_diar_out(speakers_json);
  if (!turns.ok() || turns->empty()) return std::nullopt;
  std::map<std::string, std::string, std::less<>> labels;
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const auto& seg : segments) {
    const std::string& speaker = (*turns)[choose_speaker_turn(seg, *turns)].speaker;
    auto it = labels.find(speaker);
    // Numbers follow the transcript, not the list of turns: if SPEAKER_01 holds the first segment,
    // it becomes 화자1. The size is read before the insertion, so the first name gets 0 + 1. A
    // speaker chosen for no segment uses up no number.
    if (it == labels.end()) it = labels.emplace(speaker, "화자" + std::to_string(labels.size() + 1)).first;
    lines.push_back(speaker_line(seg.start, it->second, seg.text));
  }
  return lines;
}

std::optional<std::string> assign_speakers(const std::vector<TranscriptSegment>& segments,
                                           std::string_view speakers_json) {
  auto lines = speaker_lines(segments, speakers_json);
  if (!lines) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (i) out += '\n';
    out += (*lines)[i];
  }
  return out;
}

std::vector<std::string> transcript_lines(std::string_view transcript) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // A final line feed yields an empty last line, so "a\n" becomes "a" and "", and joining with
  // line feeds restores it. An empty transcript is one empty line.
  while (true) {
    std::size_t lf = transcript.find('\n', pos);
    std::string_view line = transcript.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return lines;
}

namespace {

// A plain decimal: digits with at most one '.', at least one digit; no sign,
// exponent or words like "inf".
std::optional<double> read_decimal(std::string_view s) {
  bool digit = false, point = false;
  for (char c : s) {
    if (is_ascii_digit(c)) {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double v = 0;
  // from_chars by itself would accept "-1", "1e3" or "inf"; the loop above has already turned
  // those away. A number too large for a double is refused here through the error code.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "[m:s] text" → start and text; nothing for any other line.
std::optional<TranscriptSegment> read_timed_line(std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty() || line.front() != '[') return std::nullopt;
  std::size_t close = line.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view stamp = trim(line.substr(1, close - 1));
  // Only the first colon splits the stamp. In "[1:02:03]" the seconds part would be "02:03", which
  // is no decimal, so the line counts as untimed and is left alone by relabelling.
  std::size_t colon = stamp.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto minutes = read_decimal(trim(stamp.substr(0, colon)));
  auto seconds = read_decimal(trim(stamp.substr(colon + 1)));
  if (!minutes || !seconds) return std::nullopt;

  std::string_view text = trim(line.substr(close + 1));
  // The old label is cut off so that relabelling replaces it instead of putting a second one in
  // front: "화자1: 네" leaves "네".
  if (text.starts_with("화자")) {
    if (std::size_t sep = text.find(": "); sep != std::string_view::npos) text.remove_prefix(sep + 2);
  }
  if (text.empty()) return std::nullopt;
  TranscriptSegment seg;
  seg.text = std::string(text);
  seg.start = *minutes * 60 + *seconds;
  // A provisional end, which timed_lines replaces for every line but the last: "[01:05]" gives 65
  // to 67.
  seg.end = seg.start + 2;
  return seg;
}

}  // namespace

std::vector<TimedLine> timed_lines(const std::vector<std::string>& lines) {
  std::vector<TimedLine> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto seg = read_timed_line(lines[i]);
    if (!seg) continue;
    if (!out.empty()) {
      auto& prev = out.back().segment;
      // The max matters when stamps run backwards: a line at 20 followed by one at 15 ends at 20,
      // not before its own start. Such a line, like one sharing its stamp with the next, has no
      // length, so it overlaps nothing and gets the nearest turn.
      prev.end = std::max(seg->start, prev.start);
    }
    out.push_back({i, std::move(*seg)});
  }
  return out;
}

std::optional<std::string> relabel_transcript(std::string_view transcript, std::string_view speakers_json) {
  std::vector<std::string> lines = transcript_lines(transcript);
  std::vector<TimedLine> timed = timed_lines(lines);
  if (timed.empty()) return std::nullopt;
  std::vector<TranscriptSegment> segments;
  segments.reserve(timed.size());
  for (const auto& t : timed) segments.push_back(t.segment);
  // Returns one line per segment in the same order, so entry i belongs at timed[i].line. The stamp
  // is written anew as well: "[1:5]" turns into "[01:05]" and "[0:59.6]" into "[01:00]".
  auto labelled = speaker_lines(segments, speakers_json);
  if (!labelled) return std::nullopt;
  // Only the timed lines are replaced; the rest keep their place.
  for (std::size_t i = 0; i < timed.size(); ++i) lines[timed[i].line] = std::move((*labelled)[i]);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace {

// "화자2" of "[00:05] 화자2: 네"; nothing for a line without a label.
std::optional<std::string_view> line_label(std::string_view raw) {
  std::string_view line = trim(raw);
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view text = trim(line.substr(close + 1));
  std::size_t sep = text.find(": ");
  if (!text.starts_with("화자") || sep == std::string_view::npos) return std::nullopt;
  // A view into `raw`, so the caller must keep the line alive while it uses the label.
  return text.substr(0, sep);
}

}  // namespace

std::map<std::string, std::string, std::less<>> transcript_labels(std::string_view transcript,
                                                                  std::string_view speakers_json) {
  std::map<std::string, std::string, std::less<>> shown;
  auto turns = analysis::read_diar_out(speakers_json);
  if (!turns.ok() || turns->empty()) return shown;
  // How long each name speaks within the lines of each label. The stored
  // stamps are whole seconds and a line is taken to last until the next
  // one, so a single line can lean on the wrong name; the whole transcript
  // outweighs it.
  std::map<std::pair<std::string, std::string>, double> together;
  std::vector<std::string> lines = transcript_lines(transcript);
  for (const auto& t : timed_lines(lines)) {
    auto label = line_label(lines[t.line]);
    if (!label) continue;
    bool overlapped = false;
    for (const auto& turn : *turns) {
      const double ov = overlap(t.segment, turn);
      if (ov <= 0) continue;
      // Every overlapping turn adds its seconds here, unlike choose_speaker_turn, where one turn
      // takes the whole line.
      together[{turn.speaker, std::string(*label)}] += ov;
      overlapped = true;
    }
    // A line between turns counts, barely, for the nearest one.
    if (!overlapped) together[{(*turns)[choose_speaker_turn(t.segment, *turns)].speaker, std::string(*label)}] += 1e-3;
  }
  // One label per name and one name per label, the longest together first.
  std::vector<std::pair<double, std::pair<std::string, std::string>>> ranked;
  for (const auto& [pair, sec] : together) ranked.push_back({sec, pair});
  // Equal times keep the map's order, by name and then label, so the same input gives the same
  // pairing each time.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<std::string, std::less<>> taken;
  for (const auto& [sec, pair] : ranked) {
    const auto& [speaker, label] = pair;
    // Greedy pairing. With A/화자1 at 30 s, B/화자1 at 5, A/화자2 at 4 and B/화자2 at 3, A takes 화자1, the
    // next two are skipped because 화자1 or A is already used, and B takes 화자2. A name whose labels
    // have all gone to others gets no entry.
    if (shown.contains(speaker) || taken.contains(label)) continue;
    shown.emplace(speaker, label);
    taken.insert(label);
  }
  return shown;
}

Result<std::optional<analysis::CallMetrics>> call_metrics_as_shown(store::Store& store, std::int64_t id) {
  auto metrics = store::call_metrics(store, id);
  // An error, a call without metrics and metrics without speakers all go back unchanged, before
  // the second read of the store.
  if (!metrics.ok() || !*metrics || (*metrics)->speakers.empty()) return metrics;
  auto texts = store::call_speakers_and_transcript(store, id);
  if (!texts.ok()) return err(texts.error());
  if (!*texts) return metrics;
  auto shown = transcript_labels((*texts)->transcript, (*texts)->speakers);
  auto as_shown = [&](std::string& name) {
    if (auto it = shown.find(name); it != shown.end()) name = it->second;
  };
  for (auto& share : (*metrics)->speakers) as_shown(share.speaker);
  // Renamed through the same map as the shares, or it could name a speaker who no longer appears
  // among them.
  as_shown((*metrics)->longest_monologue_speaker);
  return metrics;
}

Result<std::uint64_t> relabel_speakers(store::Store& store) {
  auto candidates = store::list_calls_with_speakers(store);
  if (!candidates.ok()) return err(candidates.error());
  std::uint64_t rewritten = 0;
  for (const auto& c : *candidates) {
    auto relabelled = relabel_transcript(c.transcript, c.speakers);
    // A transcript that cannot be relabelled, or comes out the same, is not written.
    if (!relabelled || *relabelled == c.transcript) continue;
    auto done = store::set_call_transcript(store, c.id, c.transcript, *relabelled);
    if (!done.ok()) return err(done.error());
    // Only a store answer of true counts; a call that succeeds with false leaves the total as it
    // was.
    if (*done) ++rewritten;
  }
  return rewritten;
}

Result<std::uint64_t> relabel_speakers() { return relabel_speakers(store::db_conn()); }

}  // namespace qedrin::pipeline
