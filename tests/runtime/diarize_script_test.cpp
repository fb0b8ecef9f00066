// Runs the embedded separation script with the system's Python against a
// stand-in separation library and PyTorch (tests/runtime/data/diarize_stub);
// soundfile and numpy are the real ones, so the audio is really read.
#include "runtime/diarize_script.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "runtime/runtime_fixture.h"
#include "support/self_trace.h"

namespace qedrin::runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An absolute path, so the interpreter does not depend on the PATH of whoever runs the tests.
constexpr const char* kPython = "/usr/bin/python3";

// A 16-bit PCM WAV, mono, 16 kHz, holding `samples`.
std::string wav_bytes(const std::vector<std::int16_t>& samples) {
  // Appends the low n bytes of v, least significant first, as WAV requires. For example 16000 is
  // 0x3e80, so with n = 4 the bytes are 80 3e 00 00.
  auto le = [](std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // Two bytes a sample: the 1600 samples of the fixture give 3200.
  const std::uint32_t data_len = static_cast<std::uint32_t>(samples.size() * 2);
  std::string w = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, so 3200 bytes
  // of data give 3236.
  le(w, 36 + data_len, 4);
  w += "WAVEfmt ";
  // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes. Adding a field
  // means changing this and the 36 above.
  le(w, 16, 4);
  le(w, 1, 2);          // PCM
  le(w, 1, 2);          // channels
  le(w, 16000, 4);      // rate
  le(w, 16000 * 2, 4);  // bytes per second
  le(w, 2, 2);          // block align
  le(w, 16, 2);         // bits
  w += "data";
  le(w, data_len, 4);
  // The cast keeps the bit pattern of negative samples: -1 becomes 0xffff and is written as ff ff.
  for (auto s : samples) le(w, static_cast<std::uint16_t>(s), 2);
  return w;
}

// Outcome of one start of the script. The code stays -1 when the process could not be run, which
// none of the expected exit codes equals.
struct ScriptRun {
  int code = -1;
  std::string err;
  std::vector<Json> calls;  // what the stand-in library was asked
};

class DiarizeScript : public qedrin::testing::RuntimeDirTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kPython)) << "python3 is installed by scripts/setup.sh";
    ASSERT_TRUE(write_diarize_script(runtime_.path()).ok());
    script_ = diarize_script_path(runtime_.path());
    wav_ = runtime_.path() / "input.wav";
    // A tenth of a second of silence at 16 kHz, but for the first sample: 16384 / 32768 = 0.5, a
    // value the tests can recognise after the script has read the file.
    std::vector<std::int16_t> samples(1600, 0);
    samples[0] = 16384;  // 0.5 as a float
    qedrin::testing::write_file(wav_, wav_bytes(samples));
    out_ = runtime_.path() / "speakers.json";
    log_ = runtime_.path() / "stub.log";
  }

  // Runs the script with `args` (default: the WAV and the output) and the
  // stand-in's switches; `with_library` false leaves pyannote off the path.
  ScriptRun run(std::map<std::string, std::string> env, std::vector<std::string> args = {}, bool with_library = true) {
    fs::path stub = fs::path(QEDRIN_SOURCE_DIR) / "tests/runtime/data/diarize_stub";
    fs::path torch_only = runtime_.path() / "torch_only";
    if (!with_library) {
      fs::create_directories(torch_only);
      fs::copy(stub / "torch", torch_only / "torch",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    platform::SpawnSpec spec;
    spec.program = kPython;
    spec.args = {script_.string()};
    // Must come before the next line. An empty list means the defaults, so a lone "-" is the way
    // to ask for no arguments; were it cleared first, the defaults would be filled in again.
    if (args.empty()) args = {wav_.string(), out_.string()};
    if (args.size() == 1 && args[0] == "-") args.clear();
    for (auto& a : args) spec.args.push_back(a);
    // emplace leaves an existing key alone, so whatever a case sets wins over these defaults; an
    // HF_TOKEN set to empty stays empty.
    env.emplace("PYTHONPATH", (with_library ? stub : torch_only).string());
    env.emplace("PYTHONDONTWRITEBYTECODE", "1");
    env.emplace("STUB_LOG", log_.string());
    env.emplace("HF_TOKEN", "hf_secret");  // unless the case sets its own
    for (auto& [k, v] : env) spec.env.emplace_back(k, v);
    // Removes the log of an earlier run in the same test, whose calls would otherwise be counted
    // as this run's.
    fs::remove(log_);
    auto r = platform::run_captured(spec);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    ScriptRun out;
    // The failed expectation above does not stop the function, so it returns here before the
    // missing result is read.
    if (!r.ok()) return out;
    out.code = r->status.code;
    out.err = r->err;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.calls.push_back(Json::parse(line));
    return out;
  }

  // Keeps the order of the log, which the test of the token keyword relies on to tell the first
  // load from the second.
  std::vector<Json> calls_of(const ScriptRun& r, const std::string& event) {
    std::vector<Json> out;
    for (auto& c : r.calls)
      if (c["event"] == event) out.push_back(c);
    return out;
  }

  fs::path script_, wav_, out_, log_;
};

TEST_F(DiarizeScript, WrittenFileIsTheEmbeddedTextAndReplacesAnEditedCopy) {
  EXPECT_EQ(qedrin::testing::read_file(script_), diarize_script_text());
  // Stands for a copy changed by hand: writing again must restore the embedded text, not keep a
  // file because it exists.
  qedrin::testing::write_file(script_, "print('edited')\n");
  ASSERT_TRUE(write_diarize_script(runtime_.path()).ok());
  EXPECT_EQ(qedrin::testing::read_file(script_), diarize_script_text());
  EXPECT_FALSE(diarize_script_text().empty());
  EXPECT_EQ(diarize_script_text().back(), '\n');
}

TEST_F(DiarizeScript, WriteFailureIsTheSystemText) {
  // `scripts` is a file, so the folder cannot be made.
  const fs::path other = runtime_.path() / "other";
  qedrin::testing::write_file(other / "scripts", "x");
  auto st = write_diarize_script(other);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
}

TEST_F(DiarizeScript, WritesTheTurnsInTheDocumentForm) {
  // Chosen for the rounding: 0.004 becomes 0.0 and 1.236 becomes 1.24, while the whole number 3
  // stays 3 and does not turn into 3.0. The second speaker's name checks that Hangul is not
  // escaped.
  auto r = run({{"STUB_TURNS", R"([[0.004, 1.236, "SPEAKER_00"], [1.5, 3, "상담원"]])"}});
  ASSERT_EQ(r.code, 0) << r.err;
  // Two decimals, a blank after every comma and colon, non-ASCII as it is.
  EXPECT_EQ(qedrin::testing::read_file(out_), R"({"segments": [{"start": 0.0, "end": 1.24, "speaker": "SPEAKER_00"}, )"
                                              R"({"start": 1.5, "end": 3, "speaker": "상담원"}]})");

  auto load = calls_of(r, "load");
  // One load means the first keyword, token, was accepted and no second attempt was made.
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0]["name"], "pyannote/speaker-diarization-community-1");
  EXPECT_EQ(load[0]["kwargs"], (Json{{"token", "hf_secret"}}));
  auto set = calls_of(r, "set");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["name"], "embedding_batch_size");
  EXPECT_EQ(set[0]["value"], 4);

  // The audio as read by soundfile: float32, channels by frames, its rate.
  auto runs = calls_of(r, "run");
  ASSERT_EQ(runs.size(), 1u);
  // One channel by 1600 frames; the channel dimension must be there even for mono.
  EXPECT_EQ(runs[0]["shape"], (Json{1, 1600}));
  EXPECT_EQ(runs[0]["dtype"], "float32");
  EXPECT_EQ(runs[0]["first"], (Json{0.5}));
  EXPECT_EQ(runs[0]["sample_rate"], 16000);
  EXPECT_EQ(runs[0]["num_speakers"], 2);
  EXPECT_NE(r.err.find("diarize: CPU (CUDA torch 미설치)"), std::string::npos) << r.err;
  // The token is passed to the library but must not show up in the error output, which callers may
  // log or display.
  EXPECT_EQ(r.err.find("hf_secret"), std::string::npos);
}

TEST_F(DiarizeScript, ResultForms) {
  // The first turn belongs to SPEAKER_01, so the expected texts also show that turns keep their
  // order and speakers are not renumbered.
  const std::string turns = R"([[0, 1, "SPEAKER_01"], [1, 2, "SPEAKER_00"]])";
  const std::string two = R"({"segments": [{"start": 0, "end": 1, "speaker": "SPEAKER_01"}, )"
                          R"({"start": 1, "end": 2, "speaker": "SPEAKER_00"}]})";
  const std::string with_overlap = R"({"segments": [{"start": 0, "end": 1, "speaker": "SPEAKER_01"}, )"
                                   R"({"start": 1, "end": 2, "speaker": "SPEAKER_00"}, )"
                                   R"({"start": 99.0, "end": 100.0, "speaker": "OVERLAP"}]})";
  struct Case {
    const char* form;
    std::string expected;
  } cases[] = {
      {"exclusive", two},       // the exclusive form is preferred
      {"plain", with_overlap},  // exclusive is None: the overlapping form
      {"tracks", two},          // older versions: itertracks triples
  };
  for (const auto& c : cases) {
    // Without this a run that wrote nothing could pass on the file left by the previous case.
    fs::remove(out_);
    auto r = run({{"STUB_RESULT", c.form}, {"STUB_TURNS", turns}});
    EXPECT_EQ(r.code, 0) << c.form << ": " << r.err;
    EXPECT_EQ(qedrin::testing::read_file(out_), c.expected) << c.form;
  }
  fs::remove(out_);
  // No speech is a success, not an error: the script exits with 0 and still writes a document with
  // an empty list.
  auto none = run({{"STUB_TURNS", "[]"}});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(qedrin::testing::read_file(out_), R"({"segments": []})");
}

TEST_F(DiarizeScript, ExitCodesAndMessages) {
  // Empty args stand for the usual input and output, and {"-"} for none at all; see run().
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool with_library;
    int code;
    const char* message;
  } cases[] = {
      {"no arguments", {}, {"-"}, true, 2, "usage: diarize.py <input.wav> <output.json>"},
      {"one argument", {}, {"in.wav"}, true, 2, "usage: diarize.py <input.wav> <output.json>"},
      {"library missing", {}, {}, false, 3, "pyannote.audio 미설치 (pip install pyannote.audio)"},
      {"load refused", {{"STUB_LOAD", "fail"}}, {}, true, 4, "pyannote 파이프라인 로드 실패: 401 gated repository"},
      {"load gives nothing", {{"STUB_LOAD", "none"}}, {}, true, 4, "pyannote 파이프라인 로드 실패: "},
      {"audio missing", {}, {"/nonexistent/in.wav", out_.string()}, true, 6, "오디오 파일 로드 실패: "},
      {"inference fails", {{"STUB_RESULT", "raise"}}, {}, true, 1, "RuntimeError: inference failed"},
  };
  for (const auto& c : cases) {
    // Makes the last check of the loop meaningful: after a failure no output may exist, neither
    // new nor left over.
    fs::remove(out_);
    auto r = run(c.env, c.args, c.with_library);
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    // Searched for anywhere in the error output, because device notes or a Python traceback may
    // surround it. Messages ending in a colon and blank are followed by text of the library, which
    // is not compared.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(out_)) << c.what;
  }
}

TEST_F(DiarizeScript, AudioThatIsNoWavGivesSix) {
  qedrin::testing::write_file(wav_, "not a wav file at all");
  auto r = run({});
  EXPECT_EQ(r.code, 6);
  EXPECT_NE(r.err.find("오디오 파일 로드 실패: "), std::string::npos) << r.err;
  // The audio is read before the pipeline is run, so an unreadable file costs no inference.
  EXPECT_TRUE(calls_of(r, "run").empty());
}

TEST_F(DiarizeScript, TokenKeywordFallbackAndEmptyToken) {
  // An older library rejects `token`: loaded again with `use_auth_token`.
  auto legacy = run({{"STUB_LOAD", "legacy"}, {"STUB_TURNS", "[[0, 1, \"A\"]]"}});
  EXPECT_EQ(legacy.code, 0) << legacy.err;
  auto loads = calls_of(legacy, "load");
  // Checked with ASSERT because both entries are indexed below; the order shows that token is
  // tried first and the old keyword second.
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0]["kwargs"], (Json{{"token", "hf_secret"}}));
  EXPECT_EQ(loads[1]["kwargs"], (Json{{"use_auth_token", "hf_secret"}}));

  // No token: the value true stands in its place.
  auto empty = run({{"HF_TOKEN", ""}});
  EXPECT_EQ(empty.code, 0) << empty.err;
  loads = calls_of(empty, "load");
  ASSERT_EQ(loads.size(), 1u);
  // The JSON boolean, not the text "true" and not an empty string.
  EXPECT_EQ(loads[0]["kwargs"], (Json{{"token", true}}));
}

// Moving to the GPU and setting the batch size are optional steps. When one raises, the script
// notes the reason and carries on, so each case still ends with 0 and one inference.
TEST_F(DiarizeScript, DeviceAndBatchSettingsNeverStopTheRun) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* message;
    bool moved_to_cuda;
  } cases[] = {
      {{{"STUB_CUDA", "1"}}, "diarize: using CUDA GPU", true},
      {{{"STUB_CUDA", "raise"}}, "diarize: GPU 설정 건너뜀 (CUDA driver broken)", false},
      {{{"STUB_BATCH", "refuse"}}, "diarize: embedding_batch_size 설정 건너뜀 (read-only attribute)", false},
  };
  for (const auto& c : cases) {
    auto r = run(c.env);
    EXPECT_EQ(r.code, 0) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    auto to = calls_of(r, "to");
    // ASSERT, since to[0] is read next. When the CUDA check raises, no move may be attempted at
    // all.
    ASSERT_EQ(to.size(), c.moved_to_cuda ? 1u : 0u) << c.message;
    if (c.moved_to_cuda) {
      EXPECT_EQ(to[0]["device"], "cuda");
    }
    EXPECT_EQ(calls_of(r, "run").size(), 1u) << c.message;
  }
}

// Run under a tracer by the test below.
TEST(ReplaceFileTraced, DISABLED_WriteScript) {
  // The tracing test supplies the folder through this variable. In a run that enables disabled
  // tests without a tracer it is not set, and the test skips.
  const char* work = std::getenv(qedrin::testing::kTraceWorkEnv);
  if (!work) GTEST_SKIP();
  ASSERT_TRUE(write_diarize_script(work).ok());
}

// Checks the order of system calls that makes replacing the script survive a crash: flush the new
// bytes, rename, flush the folder. It skips with the reason when no trace can be had.
TEST(ReplaceFile, TheScriptIsOnDiskBeforeItsRenameAndTheRenameAfter) {
  qedrin::testing::ScratchDir dir;
  std::string why;
  // Paths are compared as text below, so links in the scratch path have to be resolved first.
  const fs::path work = fs::canonical(dir.path());  // as the trace names it
  auto calls = qedrin::testing::trace_test("ReplaceFileTraced.DISABLED_WriteScript", work, why);
  if (!calls) GTEST_SKIP() << why;
  const fs::path script = diarize_script_path(work);
  using qedrin::testing::first_call;
  using qedrin::testing::TracedCall;
  // The prefix also matches renameat and renameat2, whichever the library uses. The second quoted
  // argument is the destination. A search without a match gives the size of the list, which the
  // next check turns into a failure.
  const std::size_t renamed = first_call(*calls, 0, [&](const TracedCall& c) {
    auto q = c.quoted();
    return c.name.rfind("rename", 0) == 0 && q.size() == 2 && q[1] == script.string();
  });
  ASSERT_LT(renamed, calls->size()) << "no rename onto " << script;
  const std::string temp = (*calls)[renamed].quoted()[0];
  // Looks for a flush of the temporary file that was later renamed. If there is none the index is
  // the list's size, which is greater than renamed, so the expectation fails as it should.
  const std::size_t data =
      first_call(*calls, 0, [&](const TracedCall& c) { return c.is_flush() && c.fd_path() == temp; });
  EXPECT_LT(data, renamed) << "the script's bytes are flushed before it takes its name";
  // Starts at the rename, because a flush of the folder before it would not cover the new name.
  const std::size_t name = first_call(*calls, renamed, [&](const TracedCall& c) {
    return c.is_flush() && c.fd_path() == script.parent_path().string();
  });
  EXPECT_LT(name, calls->size()) << "the rename itself is flushed";
}

}  // namespace
}  // namespace qedrin::runtime
