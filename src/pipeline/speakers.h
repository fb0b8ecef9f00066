#pragma once
// Speaker separation of a call and the speaker transcript: the separation
// script's turns become "[mm:ss] 화자N: text" lines, and stored transcripts
// can be relabelled from their own time stamps.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/metrics.h"
#include "analysis/speakers.h"
#include "core/result.h"
#include "engines/engine_text.h"
#include "engines/subtitles.h"
#include "store/store.h"

namespace qedrin::pipeline {

using engines::TranscriptSegment;

// Runs diarize.py with the environment's interpreter on the job's WAV and
// answers the trimmed text of <job_dir>/speakers.json, not parsed. Nothing
// when `diarize_enabled` is not exactly "true", the environment, the
// interpreter or the `hf_token` is missing, the script cannot be written, or
// the run fails; nothing is run or written before those checks pass. The token
// goes only into the child's HF_TOKEN. Output lines are `pipeline-log` lines
// labelled "diarize"; `cancel_call` stops the run.
std::optional<std::string> diarize(const std::filesystem::path& job_dir, const std::filesystem::path& wav,
                                   const engines::SettingReader& read);

// "[mm:ss]" of a segment start: whole seconds (halves away from zero,
// negatives as 0), minutes never wrapped into hours.
std::string speaker_stamp(double start);
// "[mm:ss] label: text".
std::string speaker_line(double start, std::string_view label, std::string_view text);

// The index of the turn a transcript segment belongs to (`turns` not empty):
// the one with the largest positive overlap, the later one on a tie; with no
// overlap the one whose start or end is nearest the segment's start, the
// earlier one on a tie.
std::size_t choose_speaker_turn(const TranscriptSegment& segment, const std::vector<analysis::DiarSeg>& turns);

// One speaker line per transcript segment, labelled with the speaker turn that
// overlaps it most (the later on a tie), else the nearest one (the earlier on
// a tie); labels 화자1, 화자2 … by first use. Nothing when the speaker document
// is unreadable or has no segment.
std::optional<std::vector<std::string>> speaker_lines(const std::vector<TranscriptSegment>& segments,
                                                      std::string_view speakers_json);
// speaker_lines joined by line feeds ("" with no segment).
std::optional<std::string> assign_speakers(const std::vector<TranscriptSegment>& segments,
                                           std::string_view speakers_json);

// A transcript line that carries a time stamp, read back as a segment.
struct TimedLine {
  std::size_t line = 0;  // index among the transcript's lines
  TranscriptSegment segment;
};
// The transcript's lines split at line feeds (a CR before the LF dropped).
std::vector<std::string> transcript_lines(std::string_view transcript);
// The lines "[m:s] text" (a leading "화자…: " label removed) as segments; each
// ends where the next starts (never before its own start), the last 2 s on.
std::vector<TimedLine> timed_lines(const std::vector<std::string>& lines);

// The transcript with its timed lines relabelled against `speakers_json`;
// every other line (a correction, a note, a blank) stays as and where it
// was. Nothing when no line is timed or the document gives no labels.
std::optional<std::string> relabel_transcript(std::string_view transcript, std::string_view speakers_json);

// From the separation's own speaker names (SPEAKER_00 …) to the labels the
// transcript shows: each name takes the label of the lines it speaks in
// longest, one name per label (a line that no turn overlaps counts, barely,
// for the nearest turn). Empty when the document is unreadable or no line
// carries a label.
std::map<std::string, std::string, std::less<>> transcript_labels(std::string_view transcript,
                                                                  std::string_view speakers_json);

// A call's speaking metrics under the labels its transcript shows; a speaker
// the transcript does not name keeps the separation's name.
Result<std::optional<analysis::CallMetrics>> call_metrics_as_shown(store::Store& store, std::int64_t id);

// Relabels every stored call with speaker segments and a transcript and
// stores the transcripts that changed; answers how many were stored. A store
// error ends the run with its text (calls stored so far stay stored).
Result<std::uint64_t> relabel_speakers(store::Store& store);
Result<std::uint64_t> relabel_speakers();

}  // namespace qedrin::pipeline
