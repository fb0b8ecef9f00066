#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../runtime/loopback_http.h"
#include "../runtime/runtime_fixture.h"
#include "app/command_fixture.h"
#include "core/events.h"
#include "core/run_flags.h"
#include "runtime/diarize_setup.h"
#include "runtime/downloader.h"
#include "support/standins.h"

namespace qedrin::app {
namespace {
namespace fs = std::filesystem;

class RuntimeCommands : public testing::CommandTest {
 protected:
  fs::path rt() const { return runtime_.path(); }
};

TEST_F(RuntimeCommands, FolderStateAndProfileRows) {
  EXPECT_EQ(call("runtime_dir"), "ok: " + nlohmann::json(rt().string()).dump());
  runtime_.write_file("bin/llama/llama-server", "x");
  // The reply keeps the order of the request and repeats duplicates, so a caller can match results
  // by position.
  EXPECT_EQ(call("installed_state",
                 R"({"items": [["llama:bin/llama", "bin/llama"], ["m:models/a.gguf", "models/a.gguf"],
                                                  ["llama:bin/llama", "bin/llama"]]})"),
            R"(ok: [["llama:bin/llama",true],["m:models/a.gguf",false],["llama:bin/llama",true]])");
  EXPECT_EQ(call("installed_state", R"({"items": []})"), "ok: []");
  EXPECT_EQ(
      call("installed_state", R"({"items": [["a", "b", "c"]]})").rfind(testing::invalid("items", "installed_state"), 0),
      0u);

  EXPECT_EQ(call("diarize_env_installed"), "ok: false");
  // The marker file alone decides the answer; no Python is present at this point.
  runtime_.write_file("bin/python/.pyannote_ready", "ok");
  EXPECT_EQ(call("diarize_env_installed"), "ok: true");

  // Values on both sides of each limit: 16000, 8000 and 4000 are the lowest amounts that still get
  // the higher profile.
  const std::pair<const char*, const char*> profiles[] = {
      {"16000", "high"}, {"15999", "standard"}, {"8000", "standard"}, {"7999", "lite"},
      {"4000", "lite"},  {"3999", "cpu"},       {"0", "cpu"},
  };
  for (const auto& [vram, want] : profiles) {
    EXPECT_EQ(call("recommend_profile", std::string(R"({"vramMb": )") + vram + "}"),
              std::string("ok: \"") + want + "\"")
        << vram;
  }
  EXPECT_EQ(call("recommend_profile", R"({"vramMb": -1})").rfind(testing::invalid("vramMb", "recommend_profile"), 0),
            0u);

  // Dropping four characters removes "ok: ". The ordered JSON type keeps the keys as sent, which
  // the check of the first key needs.
  auto report = nlohmann::ordered_json::parse(call("detect_system").substr(4));
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report.begin().key(), "gpus");
  EXPECT_TRUE(report["gpus"].is_array());
  EXPECT_TRUE(report["free_disk_mb"].is_number_unsigned());
}

TEST_F(RuntimeCommands, DownloadRowFetchesRefusesAndReportsProgress) {
  qedrin::testing::LoopbackHttp http;
  http.route("/tiny.bin", qedrin::testing::Route{"abc"});
  // The SHA-256 of the three bytes "abc" served above.
  const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::mutex mu;
  std::vector<std::string> stages;
  // The sink refers to locals of this test, so it has to be removed before they go out of scope.
  // The lock covers events that arrive on another thread.
  set_event_sink([&](std::string_view name, const nlohmann::ordered_json& p) {
    std::lock_guard lock(mu);
    if (name == "dl-progress") stages.push_back(p["stage"].get<std::string>());
  });
  // The hash is passed as raw JSON so that a caller can send null, and the last field can be
  // swapped to leave out "kind".
  auto item = [&](const std::string& sha_json, const std::string& extra = R"("kind": "file")") {
    return R"({"items": [{"key": "k", "label": "작은 파일", "url": ")" + http.url("/tiny.bin") +
           R"(", "dest_rel": "models/tiny.bin", "sha256": )" + sha_json + ", " + extra + "}]}";
  };

  // One bad element rejects the whole list before anything is fetched.
  EXPECT_EQ(call("download_runtime", item("\"" + sha + "\"", R"("other": 1)")),
            testing::invalid("items", "download_runtime") + "missing field `kind`");
  EXPECT_TRUE(http.requests().empty());

  // Without a hash to check against, the item is refused before a request reaches the server.
  EXPECT_EQ(call("download_runtime", item("null")), "error: 작은 파일: 검증용 sha256 값이 없어 내려받지 않았습니다");
  EXPECT_TRUE(http.requests().empty());

  // The start has to clear this old cancel; otherwise the new download would stop at once.
  set_flag(runtime::DOWNLOAD_CANCEL);  // left over from an earlier run
  EXPECT_EQ(call("download_runtime", item("\"" + sha + "\"")), "ok: \"완료\"");
  EXPECT_EQ(qedrin::testing::read_file(rt() / "models" / "tiny.bin"), "abc");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(stages, (std::vector<std::string>{"verify", "done"}));
  }

  set_flag(runtime::DOWNLOAD_RUNNING);  // a run under way
  EXPECT_EQ(call("download_runtime", item("\"" + sha + "\"")),
            "error: " + std::string(runtime::kDownloadAlreadyRunning));
  // The refused start leaves the flag of the active run in place.
  EXPECT_TRUE(flag_set(runtime::DOWNLOAD_RUNNING));
  clear_flag(runtime::DOWNLOAD_RUNNING);
  set_event_sink(nullptr);

  EXPECT_EQ(call("cancel_download"), "ok: null");
  EXPECT_TRUE(flag_set(runtime::DOWNLOAD_CANCEL));
  clear_flag(runtime::DOWNLOAD_CANCEL);
}

TEST_F(RuntimeCommands, FileListAndDeletionRows) {
  // 1 << 20 bytes is exactly one MiB, which the list shows as 1.0.
  runtime_.write_file("models/a.gguf", std::string(1 << 20, 'x'));
  runtime_.write_file("archive.db", "db");
  const std::string listed = R"(ok: [{"path_rel":"models/a.gguf","label":"a.gguf","kind":"model","size_mb":1.0}])";
  EXPECT_EQ(call("list_downloaded_files", R"({"force": true})"), listed);
  // Written after the first listing, so a reply that still lacks b.gguf must come from the cache.
  // A missing, null or false "force" all mean the cached list.
  runtime_.write_file("models/b.gguf", std::string(1 << 21, 'b'));
  for (const char* args : {"{}", R"({"force": null})", R"({"force": false})"}) {
    EXPECT_EQ(call("list_downloaded_files", args), listed) << args;  // from the cache
  }
  EXPECT_EQ(
      call("list_downloaded_files", R"({"force": "yes"})").rfind(testing::invalid("force", "list_downloaded_files"), 0),
      0u);

  EXPECT_EQ(call("delete_downloaded_file", R"({"pathRel": "archive.db"})"), "error: 잘못된 경로입니다");
  // The path begins with an allowed folder but climbs out of it, so checking the prefix alone
  // would not be enough.
  EXPECT_EQ(call("delete_downloaded_file", R"({"pathRel": "models/../archive.db"})"), "error: 잘못된 경로입니다");
  EXPECT_TRUE(fs::exists(rt() / "archive.db"));
  EXPECT_EQ(call("delete_downloaded_file", R"({"pathRel": "models/a.gguf"})"), "ok: null");
  EXPECT_FALSE(fs::exists(rt() / "models" / "a.gguf"));
  // No force is given, yet b.gguf appears and a.gguf is gone: a successful deletion discards the
  // cached list.
  EXPECT_EQ(call("list_downloaded_files"),
            R"(ok: [{"path_rel":"models/b.gguf","label":"b.gguf","kind":"model","size_mb":2.0}])");
}

TEST_F(RuntimeCommands, DeviceStatusIsCachedUntilForced) {
  EXPECT_EQ(call("diarize_gpu_status"), "ok: \"none\"");
  const fs::path python = qedrin::testing::place_standin(rt(), "python", "python");
  qedrin::testing::set_standin_control(python, {{"probe", "gpu"}});
  // The environment now looks installed, but the "none" found earlier is kept until a forced call.
  runtime_.write_file("bin/python/.pyannote_ready", "ok");
  EXPECT_EQ(call("diarize_gpu_status", R"({"force": null})"), "ok: \"none\"");
  EXPECT_EQ(call("diarize_gpu_status", R"({"force": true})"), "ok: \"gpu\"");
  EXPECT_EQ(call("diarize_gpu_status", R"({"force": false})"), "ok: \"gpu\"");
  EXPECT_EQ(qedrin::testing::standin_starts(python).size(), 1u);
  EXPECT_EQ(call("diarize_gpu_status", R"({"force": "yes"})").rfind(testing::invalid("force", "diarize_gpu_status"), 0),
            0u);
}

TEST_F(RuntimeCommands, InstallRowRefusesASecondStart) {
  // Raising the flag by hand means the call is turned away before any installation work begins.
  set_flag(runtime::DIARIZE_SETUP_RUNNING);
  EXPECT_EQ(call("install_diarize_env"), "error: " + std::string(runtime::kSetupAlreadyRunning));
  EXPECT_TRUE(flag_set(runtime::DIARIZE_SETUP_RUNNING));
  clear_flag(runtime::DIARIZE_SETUP_RUNNING);
}

}  // namespace
}  // namespace qedrin::app
