#include "engines/audio_prep.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/events.h"
#include "platform/process.h"
#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// WAV stores its numbers with the lowest byte first: 16000 is 0x3E80 and lies in the file as 80 3E
// 00 00. The casts keep bytes above 0x7F from turning negative, and the top byte is widened to
// unsigned before a shift that could overflow an int.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
         static_cast<std::uint8_t>(s[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// A stereo 44.1 kHz recording of `seconds` made by the system's ffmpeg.
void make_recording(const fs::path& path, int seconds) {
  // The encoder does not create folders, so the one for the recording has to exist before it
  // starts.
  fs::create_directories(path.parent_path());
  platform::SpawnSpec spec;
  spec.program = "/usr/bin/ffmpeg";
  spec.args = {"-nostdin",
               "-hide_banner",
               "-loglevel",
               "error",
               "-y",
               "-f",
               "lavfi",
               "-i",
               "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
               "-ac",
               "2",
               "-c:a",
               "aac",
               path.string()};
  // The ASSERT below returns from this helper only, so the calling test goes on and then fails on
  // its own conversion.
  auto r = platform::run_captured(spec);
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
}

class AudioPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that need another engine remove the bin folder again as their first step.
    testing::place_system_ffmpeg(rt.path());
    fs::create_directories(job);
    // The sink captures this fixture and is shared by the process, so TearDown has to clear it
    // before the fixture's lists are destroyed.
    set_event_sink([this](std::string_view e, const nlohmann::ordered_json& p) {
      if (e != "pipeline-log") return;
      labels.push_back(p["label"]);
      lines.push_back(p["line"]);
    });
  }
  void TearDown() override { set_event_sink(nullptr); }
  testing::TempRuntimeDir rt;
  // Initialised from rt, so it must stay declared after it.
  fs::path job = rt.path() / "tmp" / "job-1-0";
  std::vector<std::string> labels;
  std::vector<std::string> lines;
};

TEST_F(AudioPrep, HangulAndBlankPathBecomes16kMono16BitWav) {
  fs::path rec = rt.path() / "녹음 폴더" / "고객 통화 01.m4a";
  make_recording(rec, 2);
  auto wav = convert_to_wav(rt.path(), job, rec);
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_EQ(*wav, job / "input.wav");
  std::string data = read_file(*wav);
  // The checks below read at fixed places within the first 44 bytes, so a shorter file has to stop
  // the test here. Two seconds at 16000 samples of 2 bytes make about 64000 bytes after the
  // header.
  ASSERT_GE(data.size(), 44u);
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(data.substr(8, 4), "WAVE");
  EXPECT_EQ(le16(data, 20), 1);       // PCM
  EXPECT_EQ(le16(data, 22), 1);       // mono
  EXPECT_EQ(le32(data, 24), 16000u);  // sample rate
  EXPECT_EQ(le16(data, 34), 16);      // bits per sample
  // The job takes (size - 44) / 32000 as the length.
  EXPECT_NEAR((static_cast<double>(data.size()) - 44) / 32000, 2.0, 0.1);
  for (const auto& l : labels) EXPECT_EQ(l, "ffmpeg");
}

TEST_F(AudioPrep, UnreadableRecordingGivesTheErrorTail) {
  fs::path rec = rt.path() / "녹음 폴더" / "깨진 파일.m4a";
  fs::create_directories(rec.parent_path());
  // The file exists and opens but holds no audio, so the failure comes from ffmpeg itself and not
  // from a missing file.
  std::ofstream(rec) << "this is not audio at all";
  auto wav = convert_to_wav(rt.path(), job, rec);
  ASSERT_FALSE(wav.ok());
  const std::string prefix = "오디오 변환 실패: ";
  ASSERT_EQ(wav.error().rfind(prefix, 0), 0u) << wav.error();
  std::string tail = wav.error().substr(prefix.size());
  EXPECT_NE(tail.find("깨진 파일.m4a"), std::string::npos) << tail;
  // The conversion does not pass -hide_banner, so ffmpeg prints its version and build options
  // first. They must not fill the part shown to the user.
  EXPECT_EQ(tail.find("ffmpeg version"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("--enable-"), std::string::npos) << tail;
}

TEST_F(AudioPrep, MissingFfmpegSaysWhereItWasLookedFor) {
  fs::remove_all(rt.path() / "bin");
  // Replaces PATH with an empty folder, so an ffmpeg installed on the machine is not found.
  testing::SearchPath path(rt.path() / "path");
  auto wav = convert_to_wav(rt.path(), job, rt.path() / "a.m4a");
  ASSERT_FALSE(wav.ok());
  EXPECT_EQ(wav.error(), "ffmpeg 가 설치되지 않았습니다");
  // The user gets the short error, while the one log line lists the places searched.
  EXPECT_EQ(labels, std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(lines, std::vector<std::string>{
                       "프로그램을 찾지 못했습니다: ffmpeg — 찾아본 곳: " + (rt.path() / "bin" / "ffmpeg").string() +
                       " 아래, PATH(" + path.dir().string() + ")"});
}

TEST_F(AudioPrep, TheSystemsFfmpegOnPathRunsAndIsNamed) {
  fs::remove_all(rt.path() / "bin");
  testing::SearchPath path(rt.path() / "path");
  const fs::path ffmpeg = path.link("/usr/bin/ffmpeg", "ffmpeg");
  fs::path rec = rt.path() / "a.m4a";
  // Works despite the replaced PATH because the helper starts ffmpeg by its full path.
  make_recording(rec, 1);
  auto wav = convert_to_wav(rt.path(), job, rec);
  ASSERT_TRUE(wav.ok()) << wav.error();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "실행 프로그램: " + ffmpeg.string());
  // Under bin/ffmpeg it wins over PATH.
  lines.clear();
  // The link on PATH is still there, so the second run has both to choose from.
  testing::place_system_ffmpeg(rt.path());
  ASSERT_TRUE(convert_to_wav(rt.path(), job, rec).ok());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "실행 프로그램: " + (rt.path() / "bin" / "ffmpeg" / "ffmpeg").string());
}

TEST_F(AudioPrep, CommandLineAndAnEngineTwoFoldersDown) {
  fs::remove_all(rt.path() / "bin");
  // An archive that unpacks into its own top folder with a bin folder inside.
  fs::path fake = testing::place_standin(rt.path(), "ffmpeg", "python", "ffmpeg-7.1-full/bin/ffmpeg");
  fs::path rec = rt.path() / "녹음 폴더" / "고객 통화.m4a";
  auto wav = convert_to_wav(rt.path(), job, rec);
  ASSERT_TRUE(wav.ok()) << wav.error();
  auto starts = testing::standin_starts(fake);
  ASSERT_EQ(starts.size(), 1u);
  // The path with Hangul and a blank arrives as one argument, with no quotes added.
  EXPECT_EQ(starts[0], (std::vector<std::string>{"-nostdin", "-y", "-i", rec.string(), "-ar", "16000", "-ac", "1",
                                                 "-c:a", "pcm_s16le", "-threads", "0", (job / "input.wav").string()}));
}

TEST_F(AudioPrep, FailingEngineWithoutErrorOutput) {
  fs::remove_all(rt.path() / "bin");
  fs::path fake = testing::place_standin(rt.path(), "ffmpeg", "python", "ffmpeg");
  testing::set_standin_control(fake, {{"exit_code", 1}});
  auto wav = convert_to_wav(rt.path(), job, rt.path() / "a.m4a");
  ASSERT_FALSE(wav.ok());
  EXPECT_EQ(wav.error(), "오디오 변환 실패: ");
}

}  // namespace
}  // namespace qedrin::engines
