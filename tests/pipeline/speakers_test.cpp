#include "pipeline/speakers.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/events.h"
#include "engines/engine_run.h"
#include "platform/fs.h"
#include "runtime/diarize_script.h"
#include "store/calls.h"
#include "support/all_schema_parts.h"
#include "support/standins.h"
#include "support/store_runtime.h"

namespace qedrin::pipeline {
namespace {

namespace fs = std::filesystem;
using Opt = std::optional<std::string>;
using Turns = std::vector<std::tuple<double, double, std::string>>;

TranscriptSegment seg(double start, double end, std::string text = "말") { return {std::move(text), start, end}; }

std::vector<analysis::DiarSeg> turns_of(const Turns& turns) {
  std::vector<analysis::DiarSeg> out;
  for (auto& [s, e, who] : turns) out.push_back({s, e, who});
  return out;
}

std::string doc(const Turns& turns) {
  nlohmann::ordered_json segs = nlohmann::ordered_json::array();
  for (auto& [s, e, who] : turns) segs.push_back({{"start", s}, {"end", e}, {"speaker", who}});
  return nlohmann::ordered_json{{"segments", segs}}.dump();
}

// Ties go opposite ways: on equal overlap the later turn wins, on equal distance the earlier one
// stays. Segment 1–3 shares one second with 0–2 and one with 2–3, so index 1 is expected. Overlap
// comes before distance, so 0.1 s shared with the turn 5.9–30 beats an empty turn lying exactly on
// the segment's start.
TEST(AssignSpeakers, ChoosesTheTurnByOverlapThenByDistance) {
  struct Case {
    const char* what;
    TranscriptSegment segment;
    Turns turns;
    // An index into `turns`. The rows without overlap fit a distance from the segment's start to
    // the nearer edge of a turn: for 10–11 the turn ending at 9.5 is 0.5 s away and the one
    // starting at 11 is 1 s away, so the touching turn loses.
    std::size_t chosen;
  } cases[] = {
      {"equal overlap: the later turn", seg(1, 3), {{0, 2, "A"}, {2, 3, "B"}}, 1},
      {"larger overlap wins", seg(0, 3), {{0, 1, "A"}, {1, 3, "B"}}, 1},
      {"a later smaller overlap does not replace", seg(0, 3), {{0, 2.5, "A"}, {2.5, 3, "B"}}, 0},
      {"an overlap beats a nearer turn", seg(5, 6), {{5.9, 30, "A"}, {5, 5, "B"}}, 0},
      {"no overlap: the nearer turn", seg(10, 11), {{0, 9, "A"}, {12, 20, "B"}}, 0},
      {"touching is no overlap", seg(10, 11), {{0, 9.5, "A"}, {11, 20, "B"}, {30, 40, "C"}}, 0},
      {"distance to a start counts", seg(10, 11), {{0, 7, "A"}, {10.5, 10.5, "B"}}, 1},
      {"distance tie: the earlier stays", seg(10, 11), {{0, 9, "A"}, {11, 20, "B"}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_speaker_turn(c.segment, turns_of(c.turns)), c.chosen) << c.what;
}

TEST(AssignSpeakers, LabelsByFirstUseAndWritesOneLinePerSegment) {
  // The script's second speaker talks first: it is 화자1 throughout.
  const std::string speakers = doc({{0, 4, "SPEAKER_01"}, {4, 9, "SPEAKER_00"}, {9, 12, "SPEAKER_01"}});
  // Halves round up in the stamps, so 4.5 s prints as 00:05 and 9.5 s as 00:10. No newline follows
  // the last line.
  auto text = assign_speakers(
      {seg(0.2, 3.8, "여보세요"), seg(4.5, 8, "네, 고객님: 말씀하세요"), seg(9.5, 11, "수리요")}, speakers);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[00:00] 화자1: 여보세요\n"
            "[00:05] 화자2: 네, 고객님: 말씀하세요\n"
            "[00:10] 화자1: 수리요");
  // No segments with a readable document is a success with empty text; `std::nullopt` is kept for
  // a document that cannot be used, so the two can be told apart.
  EXPECT_EQ(assign_speakers({}, speakers), Opt{""});
}

TEST(AssignSpeakers, UnreadableOrEmptyDocumentsGiveNothing) {
  // One bad spot rejects the whole document: a turn without a speaker, a start written as a
  // string, or text after the closing brace. A readable document without turns is treated the same
  // way.
  const char* bad[] = {
      "",
      "   ",
      R"({"segments": []})",
      R"({})",
      R"({"segments": [{"start": 0, "end": 1}]})",
      R"({"segments": [{"start": "0", "end": 1, "speaker": "A"}]})",
      R"({"segments": [{"start": 0, "end": 1, "speaker": "A"}]} x)",
  };
  for (const char* d : bad) EXPECT_EQ(assign_speakers({seg(0, 1)}, d), std::nullopt) << d;
  // The one-element array form and extra keys are read.
  EXPECT_EQ(assign_speakers({seg(0, 1)}, R"([[[0, 1.5, "A"]]])"), Opt{"[00:00] 화자1: 말"});
  EXPECT_EQ(assign_speakers({seg(0, 1)}, R"({"v": 2, "segments": [{"start": 0, "end": 1, "speaker": "A", "p": 1}]})"),
            Opt{"[00:00] 화자1: 말"});
}

// Rounding comes before the split into minutes and seconds: 59.5 becomes 60 and prints 01:00,
// where rounding the seconds alone would give 00:60. Minutes are not folded into hours, and
// negative starts are held at zero.
TEST(AssignSpeakers, StampsWholeSecondsWithUnwrappedMinutes) {
  struct Case {
    double start;
    const char* stamp;
  } cases[] = {{59.5, "[01:00]"}, {6000, "[100:00]"},  {-3, "[00:00]"},   {-0.4, "[00:00]"},     {0.49, "[00:00]"},
               {61.5, "[01:02]"}, {3599.4, "[59:59]"}, {3600, "[60:00]"}, {600000, "[10000:00]"}};
  for (const auto& c : cases) EXPECT_EQ(speaker_stamp(c.start), c.stamp) << c.start;
  EXPECT_EQ(speaker_line(59.5, "화자2", "네"), "[01:00] 화자2: 네");
}

// Seconds may have a fraction, so `[1:5.5]` is 1 × 60 + 5.5 = 65.5. A sign, an exponent or `inf`
// before the colon makes the line untimed, although a general number parser would accept them.
TEST(Relabel, TimedLinesFromTheTranscript) {
  struct Case {
    const char* line;
    std::optional<double> start;  // nothing: the line is not timed
    const char* text;
  } cases[] = {
      {"[01:05] 화자2: 네 알겠습니다", 65, "네 알겠습니다"},
      {"[1:5.5] 안녕하세요", 65.5, "안녕하세요"},
      {"  [ 2 : 03 ]   여보세요  ", 123, "여보세요"},
      {"[00:05] 고객: 네", 5, "고객: 네"},     // no 화자 label: kept whole
      {"[00:05] 화자3:  두 칸", 5, " 두 칸"},  // the rest is not trimmed again
      {"[00:01] 화자1:", 1, "화자1:"},         // no ": " left after trimming
      {"[00:00:10] 안녕", std::nullopt, ""},   // "00:10" is no number
      {"[00:01]", std::nullopt, ""},
      {"[00:01]    ", std::nullopt, ""},
      {"메모: 다시 전화", std::nullopt, ""},
      {"[0010] 콜론 없음", std::nullopt, ""},
      {"[00:10 닫는 괄호 없음", std::nullopt, ""},
      {"[ab:10] 글자", std::nullopt, ""},
      {"[-1:00] 음수", std::nullopt, ""},
      {"[1e1:00] 지수", std::nullopt, ""},
      {"[inf:00] 무한", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto timed = timed_lines({c.line});
    if (!c.start) {
      EXPECT_TRUE(timed.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(timed.size(), 1u) << c.line;
    EXPECT_DOUBLE_EQ(timed[0].segment.start, *c.start) << c.line;
    // A single line has no successor to end it, so it gets two seconds: 65 runs to 67.
    EXPECT_DOUBLE_EQ(timed[0].segment.end, *c.start + 2) << c.line;
    EXPECT_EQ(timed[0].segment.text, c.text) << c.line;
  }
}

// The end is the later of the line's own start and the start of the next timed line. The first
// line starts at 10 and the next at 7, so it runs 10–10 instead of having a negative length; the
// second runs 7–20 and the last gets 20 + 2 = 22.
TEST(Relabel, EachSegmentEndsWhereTheNextStartsButNeverBeforeItsOwnStart) {
  auto timed = timed_lines(transcript_lines("[00:10] 먼저\r\n메모\r\n[00:07] 거꾸로\n[00:20] 끝"));
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(timed[0].line, 0u);
  // `line` counts untimed lines too, so the note in between moves the second timed entry to 2.
  EXPECT_EQ(timed[1].line, 2u);
  EXPECT_EQ(timed[0].segment.text, "먼저");    // the CR is gone
  EXPECT_DOUBLE_EQ(timed[0].segment.end, 10);  // not 7
  EXPECT_DOUBLE_EQ(timed[1].segment.end, 20);
  EXPECT_DOUBLE_EQ(timed[2].segment.end, 22);
}

// A line covers the time up to the next stamp. `[00:01]` followed by `[00:40]` covers 1–40, of
// which 29 s fall in A and 10 s in B, so it takes A. In the second row 40–41 and 41–43 both lie in
// B, so both lines get 화자1 and the old 화자2 goes.
TEST(Relabel, TranscriptsAsATable) {
  // A speaks until 30 s, B after.
  const std::string speakers = doc({{0, 30, "A"}, {30, 100, "B"}});
  struct Case {
    const char* what;
    const char* transcript;
    std::optional<std::string> relabelled;
  } cases[] = {
      {"plain lines get labels", "[00:01] 안녕하세요\n[00:40] 네", "[00:01] 화자1: 안녕하세요\n[00:40] 화자2: 네"},
      {"old labels are replaced by first use", "[00:40] 화자1: 네\n[00:41] 화자2: 예",
       "[00:40] 화자1: 네\n[00:41] 화자1: 예"},
      {"already labelled stays byte for byte", "[00:01] 화자1: 안녕하세요\n[00:40] 화자2: 네",
       "[00:01] 화자1: 안녕하세요\n[00:40] 화자2: 네"},
      // Lines without a time stamp keep their text and their place.
      {"a user's note stays where it was", "[00:01] 안녕하세요\n(상담원 메모: 재통화 필요)\n[00:40] 네",
       "[00:01] 화자1: 안녕하세요\n(상담원 메모: 재통화 필요)\n[00:40] 화자2: 네"},
      {"a correction at the top and blank lines", "수정: 고객 이름은 김철수\n\n[00:01] 여보세요\n",
       "수정: 고객 이름은 김철수\n\n[00:01] 화자1: 여보세요\n"},
      {"an indented note keeps its blanks", "  ※ 녹음 불량\n[00:35] 네", "  ※ 녹음 불량\n[00:35] 화자1: 네"},
      {"a stamp without text stays", "[00:01]\n[00:02] 네", "[00:01]\n[00:02] 화자1: 네"},
      {"no timed line: nothing", "메모만 있음\n다음 줄", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relabel_transcript(c.transcript, speakers), c.relabelled) << c.what;
  EXPECT_EQ(relabel_transcript("[00:01] 네", "{\"segments\": []}"), std::nullopt);
  EXPECT_EQ(relabel_transcript("[00:01] 네", "not json"), std::nullopt);
}

class RelabelStored : public qedrin::testing::StoreRuntimeTest {
 protected:
  RelabelStored() : StoreRuntimeTest(qedrin::testing::all_schema_parts()) {}
  // Inserts the call as a scanned file first, because the result is saved under the id this gives.
  // The checks are EXPECT since ASSERT cannot be used in a function that returns a value.
  std::int64_t add_call(const std::string& name, const std::string& transcript, const Opt& speakers) {
    auto& s = store::db_conn();
    auto id = store::insert_scanned_call(s, "/rec/" + name, name, std::nullopt, std::nullopt, "private", std::nullopt,
                                         std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(store::save_call_result(s, *id, transcript, "요약", std::nullopt, speakers, std::nullopt, 60).ok());
    return *id;
  }
  std::string transcript(std::int64_t id) {
    auto c = store::get_call(store::db_conn(), id);
    EXPECT_TRUE(c.ok() && *c);
    return c.ok() && *c ? (*c)->transcript.value_or("<null>") : "<none>";
  }
};

// One of the five calls is rewritten. Its first line covers 1–31, with 29 s in SPEAKER_00 and 1 s
// in SPEAKER_01, so it becomes 화자1. The others drop out for different reasons: text already equal
// to the result, a broken document, no timed line, no document.
TEST_F(RelabelStored, RewritesOnlyWhatChangesAndCountsIt) {
  const std::string speakers = doc({{0, 30, "SPEAKER_00"}, {30, 60, "SPEAKER_01"}});
  auto changed = add_call("a.m4a", "[00:01] 여보세요\n메모: 다시 걸기\n[00:31] 네", speakers);
  auto same = add_call("b.m4a", "[00:01] 화자1: 여보세요", speakers);
  auto unreadable = add_call("c.m4a", "[00:01] 여보세요", Opt{"{broken"});
  auto untimed = add_call("d.m4a", "시간 없는 글", speakers);
  auto no_speakers = add_call("e.m4a", "[00:01] 여보세요", std::nullopt);

  auto n = relabel_speakers();
  ASSERT_TRUE(n.ok()) << n.error();
  // The count is of changed transcripts, not of calls looked at, and the broken document does not
  // turn the run into an error.
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(transcript(changed), "[00:01] 화자1: 여보세요\n메모: 다시 걸기\n[00:31] 화자2: 네");
  EXPECT_EQ(transcript(same), "[00:01] 화자1: 여보세요");
  EXPECT_EQ(transcript(unreadable), "[00:01] 여보세요");
  EXPECT_EQ(transcript(untimed), "시간 없는 글");
  EXPECT_EQ(transcript(no_speakers), "[00:01] 여보세요");

  // A second run finds nothing left to change.
  n = relabel_speakers();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
}

TEST_F(RelabelStored, NoCandidatesAnswersZeroAndAStoreFailureItsText) {
  auto n = relabel_speakers();
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 0u);

  // A database that cannot be opened: its folder is a file.
  runtime_.write_file("blocked", "x");
  store::Store broken((runtime_.path() / "blocked" / "archive.db").string());
  auto failed = relabel_speakers(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().empty());
}

TEST(TranscriptLabels, EachSeparationNameTakesTheLabelOfTheLinesItSpeaksIn) {
  // The second name speaks first, so it is 화자1 in the transcript.
  const std::string speakers = doc({{0, 4, "SPEAKER_01"}, {4, 7, "SPEAKER_00"}, {40, 50, "SPEAKER_02"}});
  // In the second row the line at 30 covers 30–32 and meets no turn; the nearest edges lie 26, 23
  // and 10 s from its start, so SPEAKER_02 takes its label. SPEAKER_00 gets no entry there: it
  // shares 3 s with the first line, but SPEAKER_01 shares 4 s.
  struct Case {
    const char* what;
    const char* transcript;
    std::map<std::string, std::string, std::less<>> want;
  } cases[] = {
      {"by overlap", "[00:00] 화자1: 여보세요\n[00:05] 화자2: 네", {{"SPEAKER_01", "화자1"}, {"SPEAKER_00", "화자2"}}},
      {"a line between turns takes the nearest",
       "[00:00] 화자1: 여보세요\n[00:30] 화자2: 네",
       {{"SPEAKER_01", "화자1"}, {"SPEAKER_02", "화자2"}}},
      {"one label per name, the longest together first; unlabelled and untimed lines give nothing",
       "[00:00] 화자1: 여보세요\n[00:01] 화자9: 음\n메모: 다시\n[00:05] 고객: 네",
       {{"SPEAKER_01", "화자9"}}},
      {"no label at all", "[00:00] 여보세요", {}},
  };
  // In the third row the untimed note does not end a line, so 화자1 covers 0–1 and 화자9 covers 1–5.
  // SPEAKER_01 shares 1 s with 화자1 and 3 s with 화자9, and takes 화자9. SPEAKER_00 shares 4–5 with
  // that line but stays out, as the label is already given.
  for (const auto& c : cases) EXPECT_EQ(transcript_labels(c.transcript, speakers), c.want) << c.what;
  EXPECT_TRUE(transcript_labels("[00:00] 화자1: 네", "{broken").empty());
}

// Whole-second stamps stretch a line to the next one, so its first line can
// overlap the other speaker longer; the job labelled them from exact times.
TEST(TranscriptLabels, AFirstLineStretchedOverTheOtherSpeakerDoesNotDecide) {
  // In the first row 화자1 covers 0–3, sharing 1 s with SPEAKER_00 and 1.8 s with SPEAKER_01, so
  // going line by line would pick the wrong name. SPEAKER_01 shares 2 s with 화자2, the largest
  // amount; once that pair is fixed, 화자1 is left for SPEAKER_00.
  struct Case {
    const char* what;
    std::string speakers;
    const char* transcript;
    std::map<std::string, std::string, std::less<>> want;
  } cases[] = {
      // 여보세요 0 – 1 s; the reply 2.6 – 6 s.
      {"a short greeting",
       doc({{0, 1, "SPEAKER_00"}, {1.2, 6, "SPEAKER_01"}}),
       "[00:00] 화자1: 여보세요\n[00:03] 화자2: 네 고객센터입니다 무엇을 도와드릴까요",
       {{"SPEAKER_00", "화자1"}, {"SPEAKER_01", "화자2"}}},
      {"a speaker who breaks in",
       doc({{0, 2.9, "SPEAKER_00"}, {2.9, 3.6, "SPEAKER_01"}, {3.6, 9, "SPEAKER_00"}, {4.8, 7, "SPEAKER_01"}}),
       "[00:00] 화자1: 네 말씀하세요\n[00:02] 화자2: 저기요\n[00:03] 화자1: 그래서 말씀드리면\n[00:07] 화자2: 네",
       {{"SPEAKER_00", "화자1"}, {"SPEAKER_01", "화자2"}}},
  };
  // In the second row SPEAKER_00 shares 2 + 3.4 = 5.4 s with 화자1 and is paired first. It also
  // shares 2.9 s with 화자2, far more than SPEAKER_01's 0.1 s, yet a name has one label, so 화자2 goes
  // to SPEAKER_01.
  for (const auto& c : cases) EXPECT_EQ(transcript_labels(c.transcript, c.speakers), c.want) << c.what;
}

// Labels change the names and not the order: SPEAKER_00, with 16 s, stands first in both calls, so
// 화자2 comes before 화자1 here.
TEST_F(RelabelStored, MetricsCarryTheTranscriptLabels) {
  const std::string speakers = doc({{0, 4, "SPEAKER_01"}, {4, 20, "SPEAKER_00"}});
  auto labelled = add_call("a.m4a", "[00:00] 화자1: 여보세요\n[00:05] 화자2: 네 고객님", speakers);
  auto plain = add_call("b.m4a", "[00:00] 여보세요", speakers);

  auto m = call_metrics_as_shown(store::db_conn(), labelled);
  ASSERT_TRUE(m.ok() && *m) << (m.ok() ? "null" : m.error());
  ASSERT_EQ((*m)->speakers.size(), 2u);
  EXPECT_EQ((*m)->speakers[0].speaker, "화자2");
  EXPECT_EQ((*m)->speakers[1].speaker, "화자1");
  EXPECT_EQ((*m)->longest_monologue_speaker, "화자2");

  // Without labels in the transcript the separation's names stay.
  m = call_metrics_as_shown(store::db_conn(), plain);
  ASSERT_TRUE(m.ok() && *m);
  EXPECT_EQ((*m)->speakers[0].speaker, "SPEAKER_00");
  // No such call: null, as the plain metrics.
  m = call_metrics_as_shown(store::db_conn(), 9999);
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(*m);

  runtime_.write_file("blocked", "x");
  store::Store broken((runtime_.path() / "blocked" / "archive.db").string());
  EXPECT_FALSE(call_metrics_as_shown(broken, labelled).ok());
}

// Every event of the test, for the pipeline-log lines.
class EventLog {
 public:
  EventLog() {
    // The sink holds a pointer to this object, so the log must stay in place while registered, and
    // the destructor unregisters it before the members go. The lock allows events from another
    // thread than the one calling `all`.
    set_event_sink([this](std::string_view e, const nlohmann::ordered_json& p) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(e) + " " + p.dump());
    });
  }
  ~EventLog() { set_event_sink(nullptr); }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class Diarize : public qedrin::testing::RuntimeDirTest {
 protected:
  Diarize() {
    python_ = qedrin::testing::place_standin(runtime_.path(), "python", "python");
    runtime_.write_file("bin/python/.pyannote_ready", "ok");
    job_ = runtime_.path() / "tmp" / "job-1-0";
    fs::create_directories(job_);
    wav_ = job_ / "input.wav";
    settings_ = {{"diarize_enabled", "true"}, {"hf_token", "  hf_abc123\t"}};
  }

  // Looks in `settings_` at the time of the call, so changes made after the reader is built still
  // count. An absent key is a success without a value, not an error.
  engines::SettingReader reader() {
    return [this](std::string_view key) -> Result<std::optional<std::string>> {
      if (key == "broken") return err("database is locked");
      auto it = settings_.find(std::string(key));
      if (it == settings_.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
  }

  std::optional<std::string> run() { return diarize(job_, wav_, reader()); }
  bool script_written() { return fs::exists(runtime_.path() / "scripts"); }

  fs::path python_, job_, wav_;
  std::map<std::string, std::string> settings_;
};

TEST_F(Diarize, RunsTheScriptWithItsArgumentsAndTheTokenOnlyInTheEnvironment) {
  EventLog events;
  const std::string written = R"({"segments": [{"start": 0.0, "end": 1.5, "speaker": "SPEAKER_00"}]})";
  qedrin::testing::set_standin_control(python_, {{"speakers", "\n  " + written + "\n\n"}});

  EXPECT_EQ(run(), Opt{written});  // trimmed, not parsed

  auto log = qedrin::testing::read_standin_log(python_);
  ASSERT_EQ(log.size(), 1u);
  const fs::path script = runtime::diarize_script_path(runtime_.path());
  // The exact list also shows that the token is not on the command line; the script finds it in
  // `HF_TOKEN`.
  EXPECT_EQ(log[0]["args"], (nlohmann::json{script.string(), wav_.string(), (job_ / "speakers.json").string()}));
  EXPECT_EQ(log[0]["HF_TOKEN"], "hf_abc123");  // trimmed
  auto text = platform::read_file(script);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, runtime::diarize_script_text());

  bool logged = false;
  // The loop has no early exit, so the token is searched for in the whole list even after the
  // expected log line is found.
  for (const auto& e : events.all()) {
    EXPECT_EQ(e.find("hf_abc123"), std::string::npos) << e;
    if (e.find("pipeline-log") == 0 && e.find("\"label\":\"diarize\"") != std::string::npos &&
        e.find("diarize: CPU (CUDA torch 미설치)") != std::string::npos)
      logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(Diarize, RewritesAnEditedScriptOnEveryRun) {
  runtime_.write_file("scripts/diarize.py", "print('tampered')\n");
  EXPECT_TRUE(run());
  auto text = platform::read_file(runtime::diarize_script_path(runtime_.path()));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, runtime::diarize_script_text());
}

// The switch must be exactly `true`: a capital letter or a trailing blank turns the feature off,
// whereas the token is trimmed and fails when nothing remains. The script folder and the log are
// checked too, because a missing result could also come from a script that ran and failed.
TEST_F(Diarize, GatesRunNothingAndWriteNoScript) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;  // "-" removes the key
    bool drop_marker;
    bool drop_python;
  } cases[] = {
      {"switched off", {{"diarize_enabled", "false"}}, false, false},
      {"capitalised", {{"diarize_enabled", "True"}}, false, false},
      {"with a blank", {{"diarize_enabled", "true "}}, false, false},
      {"switch missing", {{"diarize_enabled", "-"}}, false, false},
      {"environment not installed", {}, true, false},
      {"token missing", {{"hf_token", "-"}}, false, false},
      {"token of blanks", {{"hf_token", " \t "}}, false, false},
      {"interpreter missing", {}, false, true},
  };
  for (const auto& c : cases) {
    // A fresh runtime folder per row keeps the script and log of one row from being seen in the
    // next.
    qedrin::testing::TempRuntimeDir rt;
    python_ = qedrin::testing::place_standin(rt.path(), "python", "python");
    if (!c.drop_marker) rt.write_file("bin/python/.pyannote_ready", "ok");
    if (c.drop_python) fs::remove(python_);
    settings_ = {{"diarize_enabled", "true"}, {"hf_token", "hf_abc123"}};
    for (auto& [k, v] : c.changes) {
      if (v == "-")
        settings_.erase(k);
      else
        settings_[k] = v;
    }
    EXPECT_EQ(diarize(job_, wav_, reader()), std::nullopt) << c.what;
    EXPECT_FALSE(fs::exists(rt.path() / "scripts")) << c.what;
    EXPECT_TRUE(qedrin::testing::read_standin_log(python_).empty()) << c.what;
  }
}

TEST_F(Diarize, AFailedSettingsReadCountsAsMissing) {
  settings_.erase("diarize_enabled");
  auto read = [this](std::string_view key) -> Result<std::optional<std::string>> {
    if (key == "diarize_enabled") return err("database is locked");
    return reader()(key);
  };
  EXPECT_EQ(diarize(job_, wav_, read), std::nullopt);
  // Back on, or the second half would end at the switch and say nothing about a failed read of the
  // token.
  settings_["diarize_enabled"] = "true";
  auto token_fails = [this](std::string_view key) -> Result<std::optional<std::string>> {
    if (key == "hf_token") return err("database is locked");
    return reader()(key);
  };
  EXPECT_EQ(diarize(job_, wav_, token_fails), std::nullopt);
  EXPECT_FALSE(script_written());
  EXPECT_TRUE(qedrin::testing::read_standin_log(python_).empty());
}

// A non-zero exit and a missing output file give no result, but a file of white space gives an
// empty string, since `diarize` trims without judging the content.
TEST_F(Diarize, FailedRunsGiveNothing) {
  struct Case {
    const char* what;
    nlohmann::json control;
    std::optional<std::string> result;
  } cases[] = {
      {"exit code 4", {{"exit_code", 4}, {"stderr", "pyannote 파이프라인 로드 실패: 403\n"}}, std::nullopt},
      {"exit 0 without output", {{"no_output", true}}, std::nullopt},
      {"only white space", {{"speakers", " \n\t "}}, std::string()},
  };
  for (const auto& c : cases) {
    EventLog events;
    // Removes what an earlier row may have left; otherwise the row without output could read an
    // old file and look successful.
    fs::remove(job_ / "speakers.json");
    qedrin::testing::set_standin_control(python_, c.control);
    EXPECT_EQ(run(), c.result) << c.what;
    if (c.control.contains("stderr")) {
      bool shown = false;
      for (const auto& e : events.all()) shown |= e.find("pyannote 파이프라인 로드 실패: 403") != std::string::npos;
      EXPECT_TRUE(shown) << c.what;
    }
  }
  // White space only reaches assign_speakers, which cannot read it.
  EXPECT_EQ(assign_speakers({seg(0, 1)}, ""), std::nullopt);
}

TEST_F(Diarize, CancellingTheCallStopsTheScript) {
  qedrin::testing::set_standin_control(python_, {{"hang", true}});
  // Waits until an engine process is known, so that the cancel meets the hanging script. The wait
  // ends after 2000 × 5 ms = 10 s, so the thread finishes even when no process appears.
  std::thread canceller([] {
    for (int i = 0; i < 2000 && engines::current_engine_pid() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engines::cancel_call();
  });
  EXPECT_EQ(run(), std::nullopt);
  canceller.join();
}

}  // namespace
}  // namespace qedrin::pipeline
