/*
 * Runs tables of sample text through the helpers that read engine output and settings: banner
 * detection, the short tail of stderr used in error messages, and the choice of thread count. The
 * helpers take their input as arguments, so no engine is started. Each table row carries its own
 * expected value, and the failing input is printed with a mismatch.
 */
#include "engines/engine_text.h"

#include <string>

#include <gtest/gtest.h>

namespace qedrin::engines {
namespace {

TEST(EngineText, BannerLines) {
  struct Case {
    const char* line;
    bool noise;
  } cases[] = {
      {"", true},
      {"   \t", true},
      {"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024", true},
      {"  built with gcc 12 (Debian 12.2.0-14)", true},
      {"  configuration: --prefix=/usr --extra-version=0+deb12u1", true},
      {"--disable-static", true},
      {"  libavutil      57. 28.100 / 57. 28.100", true},
      {"libavutil 59. 39.100 / 59. 39.100", true},
      {"library missing", false},
      {"Input #0, wav, from 'a.wav':", false},
      {"x ffmpeg version", false},
      {"a.m4a: Invalid data found when processing input", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ffmpeg_banner_line(c.line), c.noise) << c.line;
}

TEST(EngineText, StderrTail) {
  // 700 characters in two runs, so the expected 600 b's show that the cut keeps the end and drops
  // the 100 a's at the front.
  const std::string long_line = std::string(100, 'a') + std::string(600, 'b');
  const std::string hangul_700 = [] {
    std::string s;
    for (int i = 0; i < 700; ++i) s += i < 100 ? "가" : "나";
    return s;
  }();
  // 434 bytes, of which the closing CR LF is trimmed. The last 300 of the remaining 432 are 283
  // v's and the 17 bytes of the second line with its line feed.
  const std::string banner_only = "ffmpeg version " + std::string(400, 'v') + "\n  built with gcc\r\n";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"\n \r\n", ""},
      {"one\r\ntwo\n", "one | two"},
      {"l1\nl2\nl3\nl4\nl5\nl6\n", "l3 | l4 | l5 | l6"},
      {"ffmpeg version 5\nlibavutil 57 / 57\n  err1  \n\nerr2", "err1 | err2"},
      {long_line, std::string(600, 'b')},
      {hangul_700, hangul_700.substr(100 * 3)},  // 600 characters, not bytes
      // Only banner lines: the last 300 characters of the trimmed whole.
      {banner_only, std::string(banner_only).substr(banner_only.size() - 2 - 300, 300)},
      {"ffmpeg version x\n", "ffmpeg version x"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(stderr_tail(c.in), c.out) << c.in;
}

TEST(EngineText, CpuThreads) {
  using Setting = Result<std::optional<std::string>>;
  // A marker recognised by its address, not its text, so a row has to use this very pointer to
  // mean a failed read.
  const char* const kStoreError = "<store error>";
  struct Case {
    const char* value;  // nullptr: not stored
    std::optional<std::size_t> processors;
    std::size_t threads;
  } cases[] = {
      {" 6 ", 16, 6},
      {"+12", 16, 12},
      {"64", 4, 64},  // no upper limit
      {"0", 8, 6},
      {"-3", 8, 6},
      {"six", 8, 6},
      {"6 6", 8, 6},
      {"99999999999999999999", 8, 6},
      {"", 8, 6},
      {nullptr, 8, 6},
      {kStoreError, 8, 6},
      {nullptr, 2, 1},
      {nullptr, 1, 1},
      {nullptr, 3, 1},
      {nullptr, std::nullopt, 2},
  };
  // Unusable, absent and failed settings share one fallback. The rows fit two fewer than the
  // processor count with a floor of one: 8 gives 6, 3 gives 1, 1 gives 1. An unknown count gives
  // 2.
  for (const auto& c : cases) {
    Setting setting = c.value == kStoreError ? Setting(err("database is locked"))
                      : c.value              ? Setting(std::optional<std::string>(c.value))
                                             : Setting(std::optional<std::string>());
    EXPECT_EQ(cpu_threads_from(setting, c.processors), c.threads) << (c.value ? c.value : "<none>");
  }
  EXPECT_EQ(whisper_threads(16), 8u);
  EXPECT_EQ(whisper_threads(3), 3u);
}

TEST(EngineText, CpuThreadsReadsTheSetting) {
  auto read = [](std::string_view key) -> Result<std::optional<std::string>> {
    EXPECT_EQ(key, "cpu_threads");
    return std::optional<std::string>("16");
  };
  EXPECT_EQ(cpu_threads_setting(read), 16u);
  // Without a reader the result depends on the machine, so only the lower bound can be checked.
  EXPECT_GE(cpu_threads_setting(nullptr), 1u);
}

}  // namespace
}  // namespace qedrin::engines
