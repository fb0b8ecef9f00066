/*
 * Runs the intake commands against a temporary runtime folder: recordings are scanned and read
 * back, a contact file is imported, and malformed arguments are refused. The ids in the first test
 * come from its own scan, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

namespace fs = std::filesystem;

class IntakeCommands : public testing::CommandTest {
 protected:
  // Dumping through the JSON library adds the quotes and escapes the path, so the result can be
  // spliced straight into an argument text.
  static std::string quoted(const fs::path& p) { return nlohmann::json(p.string()).dump(); }
};

TEST_F(IntakeCommands, ScanThenPlayBack) {
  const fs::path inbox = runtime_.path() / "inbox";
  fs::create_directories(inbox);
  // Three bytes are enough: the scan takes the file, the type reply is audio/mpeg and the same
  // bytes come back from read_call_audio.
  std::ofstream(inbox / "수신_01000000000_20240105_143000.mp3", std::ios::binary) << "ID3";
  EXPECT_EQ(call("scan_recordings", R"({"folder": )" + quoted(inbox) + R"(, "recursive": false})"), "ok: [1]");
  EXPECT_EQ(call("call_audio_mime", R"({"callId": 1})"), "ok: \"audio/mpeg\"");
  EXPECT_EQ(call("read_call_audio", R"({"callId": 1})"), "bytes: ID3");
  EXPECT_EQ(call("read_call_audio", R"({"callId": 2})"), "error: 통화가 없습니다");
  EXPECT_EQ(call("reparse_all"), "ok: 1");
  EXPECT_EQ(call("archive_base_dir"), "ok: " + quoted(runtime_.path() / "archive" / "recordings"));
  // A second scan reports just new recordings, so the file already stored as call 1 is left out.
  EXPECT_EQ(call("scan_recordings", R"({"folder": )" + quoted(inbox) + R"(, "recursive": false})"), "ok: []");
}

TEST_F(IntakeCommands, ImportAndArgumentErrors) {
  const fs::path vcf = runtime_.path() / "c.vcf";
  std::ofstream(vcf, std::ios::binary) << "BEGIN:VCARD\nFN:가\nTEL:01000000000\nEND:VCARD\n";
  EXPECT_EQ(call("import_vcf", R"({"path": )" + quoted(vcf) + "}"),
            R"(ok: {"cards":1,"numbers":1,"added":1,"backfilled":0,"ambiguous":0})");
  for (auto [cmd, args, key] :
       {std::tuple{"scan_recordings", R"({"folder": "/x", "recursive": "yes"})", "recursive"},
        std::tuple{"import_vcf", "{}", "path"}, std::tuple{"read_call_audio", R"({"id": 1})", "callId"}}) {
    // The expected text stops before the parser's own explanation; rfind from position 0 makes
    // this a prefix check.
    std::string want = std::string("error: invalid args `") + key + "` for command `" + cmd + "`: ";
    EXPECT_EQ(call(cmd, args).rfind(want, 0), 0u) << cmd;
  }
}

}  // namespace
}  // namespace qedrin::app
