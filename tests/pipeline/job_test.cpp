/*
 * Runs process_one_call with lambdas in place of the engines and checks the returned result, the
 * progress events and what is left in the tmp folder. A test sets fields of FakeSteps, and the
 * lambdas from steps() read them when called, so the fields steer the run. EventLog records what
 * the job sends, and run() in the fixture joins job and steps. Jobs run one at a time, so some
 * tests start a second job after a failure to see that the way is free again.
 */
#include "pipeline/job.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline_fixture.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;

// Steps that do no engine work: the WAV is a file of the chosen size, the
// rest answers what the test sets.
struct FakeSteps {
  // Three seconds of sound: 32000 bytes a second after a 44-byte header.
  std::uintmax_t wav_size = 32000 * 3 + 44;
  Result<std::string> convert_error = std::string();  // an error text fails the conversion
  Result<engines::SpeechResult> speech = engines::SpeechResult{"[00:00] 안녕하세요", std::nullopt};
  std::optional<std::string> diar;
  std::optional<std::string> labelled;
  // At 0 the memory check lets the summary run, so tests that do not care about memory need no
  // model file.
  unsigned long long free_vram = 0;
  bool remote = false;
  bool loaded = false;
  Result<std::string> summary = std::string("요약 본문");
  bool deep = true;
  std::optional<std::string> facts = std::string(R"({"todos":[]})");
  std::function<void()> during_transcribe;
  std::vector<fs::path> scratch_seen;
  int summaries = 0;

  // The lambdas hold this, so the object must stay alive and in place while the returned steps are
  // in use. Assigning new values into it is fine.
  PipelineSteps steps() {
    PipelineSteps s;
    s.convert_to_wav = [this](const fs::path&, const fs::path& scratch, const fs::path&) -> Result<fs::path> {
      scratch_seen.push_back(scratch);
      if (!convert_error.ok()) return err(convert_error.error());
      fs::path wav = scratch / "input.wav";
      std::ofstream(wav, std::ios::binary) << std::string(wav_size, '\0');
      return wav;
    };
    s.transcribe = [this](const fs::path& scratch, const fs::path&, std::string_view, std::string_view,
                          std::string_view) {
      std::ofstream(scratch / "speech.srt") << "x";
      if (during_transcribe) during_transcribe();
      return speech;
    };
    s.diarize = [this](const fs::path&, const fs::path&) { return diar; };
    s.assign_speakers = [this](const std::vector<engines::TranscriptSegment>&, std::string_view) { return labelled; };
    s.free_vram_mb = [this] { return free_vram; };
    s.summary_is_remote = [this] { return remote; };
    s.summary_server_loaded = [this](const fs::path&) { return loaded; };
    s.summarize = [this](std::string_view, std::string_view) {
      ++summaries;
      return summary;
    };
    s.category = [](std::string_view) { return std::optional<std::string>("as"); };
    s.one_line = [](std::string_view) { return std::optional<std::string>("한 줄"); };
    s.deep_analysis = [this] { return deep; };
    s.facts = [this](std::string_view, const fs::path&) { return facts; };
    s.score = [](std::string_view, const fs::path&) { return std::optional<std::string>(); };
    s.tone = [](std::string_view, const fs::path&) { return std::optional<std::string>(R"({"label":"Calm"})"); };
    return s;
  }
};

// events_ starts recording before the test body and clears the sink when destroyed, so no later
// test sends events into a dead log.
class JobTest : public qedrin::testing::RuntimeDirTest {
 protected:
  fs::path recording_ = runtime_.write_file("in/call.m4a", "audio");
  FakeSteps fake_;
  EventLog events_;

  PipelineJob job(std::string engine = "whisper") {
    return PipelineJob{recording_.string(), std::move(engine), "ggml-small.bin", "", "gemma.gguf"};
  }
  Result<CallProcessResult> run(const PipelineJob& j) { return process_one_call(j, fake_.steps()); }
  Result<CallProcessResult> run() { return run(job()); }
  // Scratch folders left in tmp.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    fs::path tmp = runtime_.path() / "tmp";
    // directory_iterator throws on a folder that does not exist, and a job that stopped early may
    // not have made tmp.
    if (!fs::exists(tmp)) return out;
    for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(JobTest, DurationFromTheWavSize) {
  struct Case {
    std::uintmax_t size;
    std::int64_t secs;
  };
  // Seconds are rounded down: 32044 - 44 = 32000 bytes is one second, while 32043 leaves 31999 and
  // gives 0. Sizes 43 and 0 are below the header, where a plain unsigned subtraction would wrap to
  // a huge number; they must give 0 too.
  for (auto c : {Case{32044, 1}, Case{32043, 0}, Case{43, 0}, Case{44, 0}, Case{0, 0}, Case{32000 * 90 + 44, 90}}) {
    fake_.wav_size = c.size;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->duration_sec, c.secs) << c.size;
  }
  EXPECT_EQ(wav_duration_secs(std::nullopt), 0);
}

TEST_F(JobTest, StagesInOrderWithAndWithoutDeepAnalysis) {
  // Speaker separation reports under the stage "transcribe" too, so that name comes twice. Its
  // event is sent even here, where diar is empty and there are no segments.
  const std::vector<std::string> head = {"convert|오디오 변환 중…", "transcribe|자막 생성 중 (whisper)…",
                                         "transcribe|화자분리 중…", "summarize|요약 생성 중 (Gemma)…"};
  auto deep = head;
  deep.insert(deep.end(), {"extract|통화에서 할 일·금액·제품을 뽑는 중", "score|응대를 항목별로 살피는 중",
                           "tone|손님 어조를 살피는 중", "done|완료"});
  auto plain = head;
  plain.push_back("done|완료");

  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(events_.progress(), deep);
  EXPECT_EQ(r->facts, fake_.facts);
  EXPECT_EQ(r->score, std::nullopt);  // a step that gave nothing leaves its field null
  EXPECT_EQ(r->tone, std::optional<std::string>(R"({"label":"Calm"})"));

  events_.clear();
  fake_.deep = false;
  r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(events_.progress(), plain);
  // The fake would still answer for facts and tone, so empty fields mean the steps were not used,
  // not that they had nothing to give.
  EXPECT_FALSE(r->facts || r->score || r->tone);
}

TEST_F(JobTest, EngineLabelOnlyForExactQwen) {
  for (auto [engine, label] : {std::pair{"qwen", "Qwen3-ASR"}, {"Qwen", "whisper"}, {"", "whisper"}}) {
    events_.clear();
    ASSERT_TRUE(run(job(engine)).ok());
    EXPECT_EQ(events_.progress().at(1), std::string("transcribe|자막 생성 중 (") + label + ")…") << engine;
  }
}

TEST_F(JobTest, SpeakerLabelsOnlyWithSegmentsAndSeparation) {
  const std::string diar = R"({"segments":[{"start":0,"end":1,"speaker":"A"}]})";
  fake_.labelled = "[00:00] 화자1: 안녕하세요";
  struct Case {
    bool segments;
    std::optional<std::string> diar;
    std::string transcript;
  };
  // labelled is set for each row, so the plain transcript in the last two shows that labels need
  // both segments and separation.
  for (const auto& c : {Case{true, diar, "[00:00] 화자1: 안녕하세요"}, Case{false, diar, "[00:00] 안녕하세요"},
                        Case{true, std::nullopt, "[00:00] 안녕하세요"}}) {
    fake_.speech = engines::SpeechResult{
        "[00:00] 안녕하세요",
        c.segments ? std::optional(std::vector<engines::TranscriptSegment>{{"안녕하세요", 0, 1}}) : std::nullopt};
    fake_.diar = c.diar;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->transcript, c.transcript);
    EXPECT_EQ(r->speakers, c.diar);  // kept even when no labels could be made
  }
}

TEST_F(JobTest, EveryErrorEndsTheJobWithItsTextAndRemovesTheScratchFolder) {
  struct Case {
    std::string name;
    std::function<void(FakeSteps&, fs::path&)> set;
    std::string error;
  };
  const std::string missing = (runtime_.path() / "gone.m4a").string();
  const std::vector<Case> cases = {
      {"missing recording", [&](FakeSteps&, fs::path& rec) { rec = missing; },
       "음성 파일이 없습니다(이동·삭제됨): " + missing},
      {"conversion", [](FakeSteps& f, fs::path&) { f.convert_error = err("오디오 변환 실패: bad"); },
       "오디오 변환 실패: bad"},
      {"recognition", [](FakeSteps& f, fs::path&) { f.speech = err("whisper-cli 실패 (1): x"); },
       "whisper-cli 실패 (1): x"},
      {"blank transcript",
       [](FakeSteps& f, fs::path&) {
         f.speech = engines::SpeechResult{" \n\t\r\n ", {}};
       },
       "인식된 음성이 없습니다 (무음·손상·녹음 오류 가능)"},
      {"summary", [](FakeSteps& f, fs::path&) { f.summary = err("llama 실패"); }, "llama 실패"},
  };
  for (const auto& c : cases) {
    // Each row starts from working defaults; otherwise the conversion error of one row would stop
    // the later rows before they reach their own fault.
    FakeSteps fresh;
    fake_ = std::move(fresh);
    events_.clear();
    fs::path rec = recording_;
    c.set(fake_, rec);
    auto j = job();
    j.audio_path = rec.string();
    auto r = run(j);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    for (const auto& line : events_.progress()) EXPECT_NE(line, "done|완료") << c.name;
    if (c.name == "blank transcript") {
      EXPECT_EQ(fake_.summaries, 0);
    }
  }
  // A successful job must clean up as well, and this run shows that no failure above blocks the
  // next job.
  fake_ = FakeSteps();
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(JobTest, ANulInTheRecordingOrAModelNameEndsTheJobBeforeAnyStep) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, where a plain literal would end. Read as a C
  // string, the first path would shrink to the existing recording, so a file check alone could
  // miss it.
  const std::vector<std::function<void(PipelineJob&)>> cuts = {
      [&](PipelineJob& j) { j.audio_path = recording_.string() + "\0.wav"s; },
      [](PipelineJob& j) { j.asr_model = "ggml-small.bin\0x"s; },
      [](PipelineJob& j) { j.asr_mmproj = "\0"s; },
      [](PipelineJob& j) { j.gemma_model = "gemma.gguf\0../x"s; },
  };
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    auto j = job();
    cuts[i](j);
    auto r = run(j);
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error(), "경로에 쓸 수 없는 NUL 문자가 들어 있습니다") << i;
  }
  // Checked after the loop, so it covers all four rows: no conversion was called and no event was
  // sent.
  EXPECT_TRUE(fake_.scratch_seen.empty());
  EXPECT_TRUE(events_.progress().empty());
}

TEST_F(JobTest, GraphicsMemoryCheck) {
  // The need is the file size in whole MiB plus 1500; rounding down drops the 5 extra bytes.
  runtime_.write_file("models/gemma.gguf", std::string(3 * 1048576 + 5, 'g'));  // 3 MiB → need 1503
  struct Case {
    std::string model;
    unsigned long long free;
    bool remote;
    std::string error;  // empty: the summary runs
    bool loaded = false;
  };
  const std::string low =
      "그래픽 메모리가 부족합니다 (Gemma 요약에 약 {}MB 필요, 현재 {}MB 남음). Chrome·LM Studio 등 그래픽카드를 쓰는 "
      "다른 프로그램을 종료한 뒤 다시 시도하세요.";
  auto text = [&](int need, int free) {
    std::string s = low;
    s.replace(s.find("{}"), 2, std::to_string(need));
    s.replace(s.find("{}"), 2, std::to_string(free));
    return s;
  };
  // Rows come in pairs around each limit: one MB short is refused, the exact amount passes. A
  // missing model file counts as a need of 8500, and 0 free does not refuse the summary.
  for (const auto& c : {Case{"missing.gguf", 8499, false, text(8500, 8499)}, Case{"missing.gguf", 8500, false, ""},
                        Case{"gemma.gguf", 1502, false, text(1503, 1502)}, Case{"gemma.gguf", 1503, false, ""},
                        Case{"missing.gguf", 0, false, ""},
                        // A remote language server does not use this computer's graphics memory.
                        Case{"missing.gguf", 100, true, ""},
                        // Our own language server holding the model uses the memory the summary needs.
                        Case{"gemma.gguf", 100, false, "", true}}) {
    fake_.free_vram = c.free;
    fake_.remote = c.remote;
    fake_.loaded = c.loaded;
    auto j = job();
    j.gemma_model = c.model;
    // fake_ is kept across rows, so only the difference tells whether this row ran a summary.
    const int before = fake_.summaries;
    auto r = run(j);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.model << " " << c.free;
      EXPECT_EQ(fake_.summaries, before + 1);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(fake_.summaries, before);  // refused before any model is loaded
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(JobTest, ScratchFoldersAreUniqueAndNamedAfterTheProcess) {
  ASSERT_TRUE(run().ok());
  ASSERT_TRUE(run().ok());
  ASSERT_EQ(fake_.scratch_seen.size(), 2u);
  EXPECT_NE(fake_.scratch_seen[0], fake_.scratch_seen[1]);
  const std::string prefix = "job-" + std::to_string(::getpid()) + "-";
  for (const auto& p : fake_.scratch_seen) {
    EXPECT_EQ(p.parent_path(), runtime_.path() / "tmp");
    EXPECT_EQ(p.filename().string().rfind(prefix, 0), 0u) << p;
  }
}

TEST_F(JobTest, ScratchFolderThatCannotBeMadeEndsTheJob) {
  runtime_.write_file("tmp", "a file where the folder should be");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  // The scratch folder is made before the first event, so a listener sees nothing of this job.
  EXPECT_TRUE(events_.progress().empty());
  fs::remove(runtime_.path() / "tmp");
  EXPECT_TRUE(run().ok());  // the lock was released
}

TEST_F(JobTest, ConcurrentJobsRunOneAfterTheOther) {
  // The pause holds one job in the middle of its work, giving the other thread time to break in if
  // jobs were not kept apart.
  fake_.during_transcribe = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  // Both threads share one fake whose scratch_seen and summaries have no lock, so this relies on
  // the jobs taking turns.
  auto steps = fake_.steps();
  Result<CallProcessResult> a = err(""), b = err("");
  std::thread t1([&] { a = process_one_call(job(), steps); });
  std::thread t2([&] { b = process_one_call(job(), steps); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok() && b.ok());
  auto lines = events_.progress();
  // Eight events a job: convert, two for transcribe, summarize, extract, score, tone and done.
  // Indexes 7 and 8 are therefore the seam between the jobs.
  ASSERT_EQ(lines.size(), 16u);
  // The second job's first event follows the first job's "done".
  EXPECT_EQ(lines[7], "done|완료");
  EXPECT_EQ(lines[8], "convert|오디오 변환 중…");
}

TEST_F(JobTest, AFaultInOneJobDoesNotStopTheNext) {
  auto steps = fake_.steps();
  // Replaced in a local copy, so fake_ still gives a working step below. The throw comes after
  // conversion, when the scratch folder already holds files.
  steps.diarize = [](const fs::path&, const fs::path&) -> std::optional<std::string> {
    throw std::runtime_error("boom");
  };
  auto r = run_pipeline_job(job(), steps);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("boom"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(run_pipeline_job(job(), fake_.steps()).ok());
}

TEST(ProcessResult, NineKeysInOrderWithNulls) {
  CallProcessResult r;
  r.transcript = "t";
  r.summary = "s";
  r.duration_sec = 7;
  r.facts = R"({"todos":[]})";
  // facts goes out as a string of JSON text with its quotes escaped, not as a nested object, and
  // empty fields keep their key with null.
  EXPECT_EQ(serialize_process_result(r).dump(),
            R"({"transcript":"t","summary":"s","speakers":null,"duration_sec":7,"category":null,)"
            R"("summary_line":null,"facts":"{\"todos\":[]}","score":null,"tone":null})");
}

}  // namespace
}  // namespace qedrin::pipeline
