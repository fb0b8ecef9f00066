#include "engines/speech.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/events.h"
#include "engine_servers.h"
#include "engines/engine_http.h"
#include "engines/engine_run.h"
#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;
using qedrin::testing::set_standin_control;
using qedrin::testing::standin_starts;
using test::FakeSettings;

// Collects the messages of the "transcribe" stage while it lives. The mutex is needed because a
// call may run on another thread, as in the cancel test, and messages() hands out a copy for the
// same reason.
class Progress {
 public:
  Progress() {
    set_event_sink([this](std::string_view e, const nlohmann::ordered_json& p) {
      std::lock_guard lock(mu_);
      if (e == "pipeline-progress" && p["stage"] == "transcribe") messages_.push_back(p["message"]);
    });
  }
  // The sink holds a pointer to this object, so it has to be taken out before the members go away.
  ~Progress() { set_event_sink(nullptr); }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

class SpeechTest : public qedrin::testing::RuntimeDirTest {
 protected:
  SpeechTest() {
    qedrin::testing::place_all_engines(runtime_.path());
    runtime_.write_file("models/ggml-small.bin", "w");
    settings_.values["cpu_threads"] = "4";
    fs::create_directories(job_);
  }
  // Runs before the members are destroyed, so progress_ can still receive events while the servers
  // stop.
  ~SpeechTest() override { stop_resident_servers(); }

  // The defaults lead to the whisper route with the model that the constructor wrote. The mmproj
  // name is passed each time, though only the qwen tests depend on it.
  Result<SpeechResult> run(std::string_view engine = "whisper", std::string_view model = "ggml-small.bin") {
    return transcribe_audio(job_, wav_, engine, model, "mmproj.gguf", settings_.reader());
  }

  fs::path cli_ = runtime_.path() / "bin/whisper/whisper-cli";
  fs::path server_ = runtime_.path() / "bin/whisper/whisper-server";
  fs::path mtmd_ = runtime_.path() / "bin/llama/llama-mtmd-cli";
  fs::path job_ = runtime_.path() / "tmp/job-1-0";
  fs::path wav_ = runtime_.write_file("tmp/job-1-0/input.wav", std::string(44, '\0'));
  FakeSettings settings_;
  Progress progress_;
};

TEST_F(SpeechTest, RemoteFailureThenResidentServer) {
  // The trailing slash is deliberate: the message checked below shows the address without it.
  settings_.values["remote_whisper_url"] = local_base_address(free_local_port()) + "/";  // nobody listens
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->transcript, "[00:00] 안녕하세요 고객센터입니다\n[00:03] 네 문의드릴게 있어서요");
  ASSERT_TRUE(r->segments);
  EXPECT_EQ(r->segments->size(), 2u);
  auto msgs = progress_.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "원격 서버에 자막 요청: " + settings_.values["remote_whisper_url"].substr(
                                                     0, settings_.values["remote_whisper_url"].size() - 1));
  EXPECT_EQ(msgs[1].rfind("원격 서버 실패, 로컬로 전환: whisper-server 요청 실패: ", 0), 0u) << msgs[1];
  // The fallback ends at the first local engine that answers, so whisper-cli is never started.
  EXPECT_EQ(standin_starts(server_).size(), 1u);
  EXPECT_TRUE(standin_starts(cli_).empty());
}

TEST_F(SpeechTest, RemoteEmptyAnswerThenResidentEmptyThenCli) {
  test::StandinServer remote(server_, "/");
  settings_.values["remote_whisper_url"] = local_base_address(remote.port());
  set_standin_control(server_, {{"body", ""}});  // remote and resident answer no cue
  set_standin_control(cli_, {{"srt", "1\n00:01:40,000 --> 00:01:41,000\n끝\n"}});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->transcript, "[01:40] 끝");
  // Only the remote steps are reported. The turn from an empty resident answer to whisper-cli adds
  // no message.
  EXPECT_EQ(progress_.messages(),
            (std::vector<std::string>{"원격 서버에 자막 요청: " + local_base_address(remote.port()),
                                      "원격 서버가 빈 자막 반환 → 로컬로 전환"}));
  std::lock_guard lock(whisper_server_slot().mu);
  EXPECT_TRUE(whisper_server_slot().server);  // an empty answer keeps the server
}

// A cancel that ends the server in its start is the end of the call, not a
// turn to whisper-cli, which would transcribe the whole call again.
TEST_F(SpeechTest, ACancelWhileTheServerStartsEndsTheCallThere) {
  set_standin_control(server_, {{"never_ready", true}});
  std::optional<Result<SpeechResult>> r;
  // run() blocks while the server never becomes ready, so the cancel has to come from this thread.
  // r is read only after join.
  std::thread job([&] { r = run(); });
  // Its readiness is asked at "/".
  const auto asked = [&] { return !test::requests_to(server_, "/").empty(); };
  // Waits up to 250 times 20 ms, about five seconds, so that the cancel falls into the readiness
  // wait and not before the start.
  for (int i = 0; i < 250 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel_call();
  job.join();
  ASSERT_TRUE(asked());
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().rfind("whisper-server 준비 실패: ", 0), 0u) << r->error();
  EXPECT_TRUE(standin_starts(cli_).empty()) << "whisper-cli was started after the cancel";
}

TEST_F(SpeechTest, CliDirectlyWhenResidentOff) {
  settings_.values["resident_servers"] = "0";
  // With 16 stored, the -t 8 below shows that the whisper limit holds for whisper-cli as well.
  settings_.values["cpu_threads"] = "16";
  auto r = run("QWEN");  // only "qwen" itself picks Qwen3-ASR
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(standin_starts(server_).empty());
  ASSERT_EQ(standin_starts(cli_).size(), 1u);
  EXPECT_EQ(standin_starts(cli_)[0],
            (std::vector<std::string>{"-m", (runtime_.path() / "models/ggml-small.bin").string(), "-f", wav_.string(),
                                      "-l", "ko", "-osrt", "-pp", "-of", (job_ / "stt_out").string(), "-t", "8"}));
  EXPECT_TRUE(progress_.messages().empty());

  // An empty subtitle file means that nothing was said: the call succeeds, with a segment list
  // that is present but empty.
  set_standin_control(cli_, {{"srt", ""}});
  auto empty = run();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->transcript, "");
  ASSERT_TRUE(empty->segments);
  EXPECT_TRUE(empty->segments->empty());
}

// Both local engines need the model. The resident failure is only reported as progress, and the
// caller gets the error of whisper-cli, which adds the hint to download it again.
TEST_F(SpeechTest, MissingModelFailsResidentThenCli) {
  auto r = run("whisper", "ggml-large.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "음성 인식 모델이 없습니다(ggml-large.bin) — 설정에서 다시 다운로드하세요");
  EXPECT_EQ(progress_.messages(),
            (std::vector<std::string>{"상주 서버 실패, CLI 로 전환: 음성 인식 모델이 없습니다(ggml-large.bin)"}));
}

TEST_F(SpeechTest, CliFailures) {
  // Keeps the resident server out, so that each error below comes from whisper-cli.
  settings_.values["resident_servers"] = "0";
  set_standin_control(cli_, {{"exit_code", 3}, {"stderr", "boom\n"}, {"no_output", true}});
  auto failed = run();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("자막 생성(STT) 실패 (code 3): ", 0), 0u) << failed.error();

  // The program ends with success but writes no file, so the failure appears only when the result
  // is read.
  set_standin_control(cli_, {{"no_output", true}});
  auto no_srt = run();
  ASSERT_FALSE(no_srt.ok());
  EXPECT_EQ(no_srt.error().rfind("STT 결과 읽기 실패: ", 0), 0u) << no_srt.error();

  // Only main in the whisper folder: run with the same arguments.
  fs::remove(cli_);
  auto main = qedrin::testing::place_standin(runtime_.path(), "whisper", "whisper-cli", "main");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(standin_starts(main).size(), 1u);
  fs::remove(main);
  qedrin::testing::SearchPath path(runtime_.path() / "path");
  EXPECT_EQ(run().error(), "whisper.cpp 가 설치되지 않았습니다");
  // A user's own build on PATH runs once nothing is under bin/whisper.
  auto on_path = path.standin("whisper-cli");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(standin_starts(on_path).size(), 1u);
}

TEST_F(SpeechTest, QwenRoute) {
  runtime_.write_file("models/qwen3-asr.gguf", "q");
  // The model is there but its mmproj file is not. Both are required, and the error names the
  // pair.
  auto missing = run("qwen", "qwen3-asr.gguf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Qwen3-ASR 모델이 없습니다(qwen3-asr.gguf / mmproj.gguf) — 설정에서 다시 받으세요");

  runtime_.write_file("models/mmproj.gguf", "p");
  set_standin_control(mtmd_, {{"transcript", "  \n 안녕하세요 \n"}});
  auto r = run("qwen", "qwen3-asr.gguf");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->transcript, "안녕하세요");
  // This engine gives text without times, so segments is unset, unlike the empty list of a silent
  // whisper result.
  EXPECT_FALSE(r->segments);
  EXPECT_EQ(standin_starts(mtmd_)[0],
            (std::vector<std::string>{"-m", (runtime_.path() / "models/qwen3-asr.gguf").string(), "--mmproj",
                                      (runtime_.path() / "models/mmproj.gguf").string(), "--audio", wav_.string(), "-p",
                                      "Transcribe this audio.", "-ngl", "99", "-t", "4"}));
  // Resident servers are on here, yet the qwen route does not start the whisper server.
  EXPECT_TRUE(standin_starts(server_).empty());

  set_standin_control(mtmd_, {{"transcript", " \n\n "}});
  // Blank output is trimmed to nothing and still counts as success.
  auto blank = run("qwen", "qwen3-asr.gguf");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->transcript, "");

  set_standin_control(mtmd_, {{"exit_code", 1}, {"stderr", "bad\n"}});
  auto failed = run("qwen", "qwen3-asr.gguf");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("자막 생성(Qwen3-ASR) 실패 (code 1): ", 0), 0u) << failed.error();
}

}  // namespace
}  // namespace qedrin::engines
