// The main road with the real pieces: recordings made by ffmpeg, filed by the
// scan, processed by the batch with the stand-in engines (resident speech and
// language servers, the speaker-separation script) and the real conversion,
// stored, and copied to Opus.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "core/run_flags.h"
#include "core/time.h"
#include "engines/resident.h"
#include "intake/scan.h"
#include "pipeline/batch.h"
#include "pipeline_fixture.h"
#include "store/analyses.h"
#include "store/calls.h"
#include "store/settings.h"
#include "support/all_schema_parts.h"
#include "support/standins.h"
#include "support/store_runtime.h"

namespace qedrin::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

// The sections feed separate fields: the first becomes the category as, the second the summary
// line 제품 수리 문의, and the whole text is stored as the summary.
constexpr const char* kSummary =
    "【문의 유형】\nAS 문의\n【한줄 요약】\n제품 수리 문의\n【상담 요약】\n고객이 제품 수리를 문의했습니다.";
constexpr const char* kFacts =
    R"({"todos":["수리 접수"],"promised":null,"amounts":[],"products":[],"serials":[],"kind":"AS","mood":"보통"})";
constexpr const char* kScore =
    R"({"items":[{"code":"greeting","verdict":"했음","quote":"안녕하세요 고객센터입니다"}]})";
constexpr const char* kTone = R"({"tone":"평온","quote":""})";

// Holds three recordings and a full set of test engines. A test changes settings and engine
// controls first and then calls scan_and_process(), which returns after the whole batch has run;
// events_ collects what was reported on the way.
class EndToEndTest : public qedrin::testing::StoreRuntimeTest {
 protected:
  EndToEndTest() : StoreRuntimeTest(qedrin::testing::all_schema_parts()) {}
  fs::path inbox_ = runtime_.path() / "inbox";
  fs::path llama_ = runtime_.path() / "bin/llama/llama-server";
  EventLog events_;

  void SetUp() override {
    qedrin::testing::place_all_engines(runtime_.path());
    runtime_.write_file("models/ggml-small.bin", "w");
    runtime_.write_file("models/gemma.gguf", "g");
    // The marker file, the diarize_enabled setting and a token are set up together for the
    // speaker-separation stage that job_stages() expects.
    runtime_.write_file("bin/python/.pyannote_ready");
    auto& db = store::db_conn();
    for (auto [k, v] : {std::pair{"diarize_enabled", "true"}, {"hf_token", "hf_test"}, {"opus_enabled", "1"}})
      ASSERT_TRUE(store::set_setting(db, k, v).ok());
    fs::create_directories(inbox_);
    // The names carry a phone number, a date and a time, one day apart, and the three formats all
    // go through the conversion. Each recording lasts 4 seconds, which the first test finds again
    // as duration_sec.
    for (const char* name : {"통화 010-1234-5678_240501_101500.m4a", "통화 010-2222-3333_240502_111500.mp3",
                             "통화 010-4444-5555_240503_121500.wav"})
      ASSERT_TRUE(testing::make_recording((inbox_ / name).string(), 4)) << name;
  }
  // The resident servers are held outside the fixture and could go on running after the test. This
  // body runs before the base class is torn down, so they are stopped before runtime_ is
  // destroyed.
  ~EndToEndTest() override { engines::stop_resident_servers(); }

  // Every language answer of one call, for three calls: the summary, then
  // facts, score and tone when deep analysis runs.
  void answers(bool deep) {
    // The answers are used in list order, so the list must match the deep_analysis setting: 3 x 4
    // = 12 entries with it, 3 without. Otherwise a facts answer would be taken for the next call's
    // summary.
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) {
      list.push_back(kSummary);
      if (deep)
        for (const char* a : {kFacts, kScore, kTone}) list.push_back(a);
    }
    qedrin::testing::set_standin_control(llama_, {{"contents", list}});
  }

  std::vector<std::int64_t> scan_and_process() {
    auto ids = intake::scan_recordings(store::db_conn(), inbox_.string(), false);
    // error() is read just when the result has failed. These checks do not end the test; after a
    // failed scan an empty list is returned, and the caller's ASSERT on three ids ends it there.
    EXPECT_TRUE(ids.ok()) << (ids.ok() ? "" : ids.error());
    EXPECT_EQ(ids.ok() ? ids->size() : 0u, 3u);
    auto done = run_unfinished_batch(store::db_conn(), BatchNames{"whisper", "ggml-small.bin", "", "gemma.gguf"});
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
    EXPECT_EQ(done.ok() ? *done : 0u, 3u);
    EXPECT_FALSE(flag_set(BATCH_RUNNING));
    return ids.ok() ? *ids : std::vector<std::int64_t>{};
  }

  std::vector<std::string> expected_batch(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto call = store::get_call(store::db_conn(), ids[i]);
      // The names are read back from the store, so the order of ids from the scan decides the
      // expected order. A call that cannot be read gives ?, which shows up as a mismatch.
      const std::string name = call.ok() && call->has_value() ? (*call)->file_name : "?";
      const std::string at = std::to_string(i + 1) + "/3 ";
      out.push_back(at + "processing " + name + " 처리 중…");
      out.push_back(at + "done " + name + " 완료");
    }
    return out;
  }

  // The progress lines of one call as stage|text: 5 without deep analysis, 8 with it. The speaker
  // separation reports under transcribe as well, hence the two lines with that stage.
  static std::vector<std::string> job_stages(bool deep) {
    std::vector<std::string> out = {"convert|오디오 변환 중…", "transcribe|자막 생성 중 (whisper)…",
                                    "transcribe|화자분리 중…", "summarize|요약 생성 중 (Gemma)…"};
    if (deep)
      out.insert(out.end(), {"extract|통화에서 할 일·금액·제품을 뽑는 중", "score|응대를 항목별로 살피는 중",
                             "tone|손님 어조를 살피는 중"});
    out.push_back("done|완료");
    return out;
  }
};

TEST_F(EndToEndTest, ThreeRecordingsWithDeepAnalysis) {
  answers(true);
  auto ids = scan_and_process();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(events_.batch(), expected_batch(ids));
  std::vector<std::string> stages;
  // Calls are handled one after another, so the expected log is three whole sets in a row, 24
  // lines.
  for (int i = 0; i < 3; ++i)
    for (const auto& s : job_stages(true)) stages.push_back(s);
  EXPECT_EQ(events_.progress(), stages);

  for (auto id : ids) {
    auto call = store::get_call(store::db_conn(), id);
    ASSERT_TRUE(call.ok() && call->has_value());
    const auto& c = **call;
    EXPECT_EQ(c.status, "done") << c.error.value_or("");
    EXPECT_NE(c.transcript.value_or("").find("화자1: "), std::string::npos) << c.transcript.value_or("");
    EXPECT_NE(c.transcript.value_or("").find("화자2: "), std::string::npos);
    EXPECT_EQ(c.summary, std::optional<std::string>(kSummary));
    EXPECT_EQ(c.category, std::optional<std::string>("as"));
    EXPECT_EQ(c.summary_line, std::optional<std::string>("제품 수리 문의"));
    EXPECT_EQ(c.duration_sec, 4);
    ASSERT_TRUE(c.stream_path.has_value());
    EXPECT_EQ(fs::path(*c.stream_path).extension(), ".opus");
    EXPECT_TRUE(fs::exists(*c.stream_path));
    auto facts = store::call_facts(store::db_conn(), id);
    auto score = store::call_score(store::db_conn(), id);
    auto tone = store::call_tone(store::db_conn(), id);
    EXPECT_TRUE(facts.ok() && facts->has_value());
    EXPECT_TRUE(score.ok() && score->has_value());
    EXPECT_TRUE(tone.ok() && tone->has_value());
  }
  // The work files made on the way must be gone once the batch ends.
  EXPECT_TRUE(fs::is_empty(runtime_.path() / "tmp"));
}

TEST_F(EndToEndTest, ThreeRecordingsWithoutDeepAnalysis) {
  // The first test leaves deep_analysis unset and gets all three analyses, so it is on by default
  // and has to be turned off here.
  ASSERT_TRUE(store::set_setting(store::db_conn(), "deep_analysis", "0").ok());
  ASSERT_TRUE(store::set_setting(store::db_conn(), "opus_enabled", "0").ok());
  answers(false);
  auto ids = scan_and_process();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(events_.batch(), expected_batch(ids));
  std::vector<std::string> stages;
  for (int i = 0; i < 3; ++i)
    for (const auto& s : job_stages(false)) stages.push_back(s);
  EXPECT_EQ(events_.progress(), stages);
  for (auto id : ids) {
    auto call = store::get_call(store::db_conn(), id);
    ASSERT_TRUE(call.ok() && call->has_value());
    EXPECT_EQ((*call)->status, "done");
    EXPECT_FALSE((*call)->stream_path.has_value());
    auto facts = store::call_facts(store::db_conn(), id);
    // The read succeeds and finds nothing: a skipped analysis is a missing value, not an error.
    EXPECT_TRUE(facts.ok() && !facts->has_value());
  }
}

// A language server that dies at once (a GPU library it cannot load) costs
// each call milliseconds, not the readiness deadline: the summary goes to the
// command-line program and the deep-analysis steps are skipped, each saying why.
TEST_F(EndToEndTest, ADyingLanguageServerCostsEachCallItsFallbackNotTheDeadline) {
  ASSERT_TRUE(store::set_setting(store::db_conn(), "opus_enabled", "0").ok());
  const std::string line = "error: libcuda.so.1: cannot open shared object file";
  // The server prints the line and exits with 127, so both must turn up in the reported reason;
  // the newline added here does not.
  qedrin::testing::set_standin_control(llama_, {{"stderr", line + "\n"}, {"exit_at_start", true}, {"exit_code", 127}});
  qedrin::testing::set_standin_control(runtime_.path() / "bin/llama/llama-completion",
                                       {{"content", kSummary}, {"no_echo", true}});
  const auto t0 = std::chrono::steady_clock::now();
  auto ids = scan_and_process();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(events_.batch(), expected_batch(ids));

  const std::string why = "llama-server 준비 실패: 서버가 시작 중 종료됨 (code 127): " + line;
  std::vector<std::string> stages;
  for (int i = 0; i < 3; ++i)
    for (const auto& s : job_stages(true)) {
      stages.push_back(s);
      // rfind with position 0 tests for a prefix. Each of the four language stages gets its reason
      // right after its own line, so a call has 8 + 4 = 12 lines and the batch 36.
      if (s.rfind("summarize|", 0) == 0) stages.push_back("summarize|상주 서버 실패, CLI 로 전환: " + why);
      for (const char* stage : {"extract|", "score|", "tone|"})
        if (s.rfind(stage, 0) == 0) stages.push_back(stage + std::string("상주 서버 실패, 이번 통화는 건너뜀: ") + why);
    }
  EXPECT_EQ(events_.progress(), stages);
  for (auto id : ids) {
    auto call = store::get_call(store::db_conn(), id);
    ASSERT_TRUE(call.ok() && call->has_value());
    EXPECT_EQ((*call)->status, "done");
    EXPECT_EQ((*call)->summary, std::optional<std::string>(kSummary));
    auto facts = store::call_facts(store::db_conn(), id);
    EXPECT_TRUE(facts.ok() && !facts->has_value());
  }
  // The slot is shared, so its mutex is held while the pointer is read; the dead server must not
  // be left in it. The guard is released at the end of the body, before the fixture's destructor
  // stops the servers.
  std::lock_guard lock(engines::llama_server_slot().mu);
  EXPECT_FALSE(engines::llama_server_slot().server);
}

// A recent call known only by a contact name gets its number from the phone's
// call log once its result (and so its duration) is stored.
TEST_F(EndToEndTest, RecentNamedCallGetsItsNumberAfterProcessing) {
  ASSERT_TRUE(store::set_setting(store::db_conn(), "deep_analysis", "0").ok());
  ASSERT_TRUE(store::set_setting(store::db_conn(), "opus_enabled", "0").ok());
  qedrin::testing::set_standin_control(llama_, {{"content", kSummary}});
  // Removes the three recordings from SetUp, so that the scan finds one file.
  fs::remove_all(inbox_);
  fs::create_directories(inbox_);
  // Today's date keeps the call recent whenever the test runs.
  const std::string day = format_tm(local_tm(std::chrono::system_clock::now()), "%y%m%d");
  ASSERT_TRUE(testing::make_recording((inbox_ / ("통화 녹음 가나다_" + day + "_120000.wav")).string(), 2));

  auto ids = intake::scan_recordings(store::db_conn(), inbox_.string(), false);
  ASSERT_TRUE(ids.ok() && ids->size() == 1u);
  auto call = store::get_call(store::db_conn(), ids->front());
  ASSERT_TRUE(call.ok() && call->has_value());
  EXPECT_FALSE((*call)->phone.has_value());
  // The staff phone reports the call only after the scan.
  const std::string at = format_tm(local_tm(std::chrono::system_clock::now()), "%Y-%m-%d") + "T12:00:02";
  // The event time is the recording's start at 12:00:00 plus its length of 2 seconds. The row is
  // added after the scan, so the number can only arrive with the processing.
  auto logged = store::db_conn().with([&](store::Database& d) -> Status {
    auto stmt = d.prepare(
        "INSERT INTO phone_events(event_id, device_id, phone, at, dir, kind) "
        "VALUES('e1','',?1,?2,'in','answered')");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind_all("01077778888", at));
    return stmt->run();
  });
  ASSERT_TRUE(logged.ok()) << logged.error();

  auto done = run_unfinished_batch(store::db_conn(), BatchNames{"whisper", "ggml-small.bin", "", "gemma.gguf"});
  ASSERT_TRUE(done.ok() && *done == 1u);
  call = store::get_call(store::db_conn(), ids->front());
  ASSERT_TRUE(call.ok() && call->has_value());
  EXPECT_EQ((*call)->status, "done");
  EXPECT_EQ((*call)->phone, std::optional<std::string>("01077778888"));
}

}  // namespace
}  // namespace qedrin::pipeline
