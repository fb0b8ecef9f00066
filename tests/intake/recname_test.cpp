/*
 * Runs safe_recording_name over a table of raw names with one fixed prefix: a name ending in an
 * accepted recording extension gives the prefix, an underscore, the cleaned stem and the extension
 * in lower case, and other names give nullopt.
 */
#include "intake/recname.h"

#include <gtest/gtest.h>

namespace qedrin::intake {
namespace {

TEST(SafeRecordingName, Table) {
  const std::string p = "20240105-143000";
  // A Hangul syllable takes three bytes in UTF-8, so 100 of them cut to 80 show that the limit
  // counts characters, not bytes.
  std::string hangul100, hangul80;
  for (int i = 0; i < 100; ++i) hangul100 += "가";
  for (int i = 0; i < 80; ++i) hangul80 += "가";
  // 79 letters and " b" make 81 characters; the cut drops the b and the expected name keeps the
  // blank at its end.
  std::string blank80(79, 'a');
  blank80 += " b";  // 80th character is the blank
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"통화 녹음 가나다 (1).m4a", p + "_통화 녹음 가나다 _1.m4a"},
      {"C:\\calls\\rec.MP3", p + "_rec.mp3"},
      {"a/b/c.opus", p + "_c.opus"},
      {"__Sample__.WAV", p + "_Sample.wav"},
      {"call#1.3GP", p + "_call_1.3gp"},
      {".m4a", p + "_rec.m4a"},
      {"voice.txt", std::nullopt},
      {"x.m4a.txt", std::nullopt},
      {"noext", std::nullopt},
      {"dir/", std::nullopt},
      {"dir\\", std::nullopt},
      {"rec.", std::nullopt},
      {"...m4a", p + "_rec.m4a"},
      {hangul100 + ".m4a", p + "_" + hangul80 + ".m4a"},
      {blank80 + ".aac", p + "_" + blank80.substr(0, 80) + ".aac"},
      {"a:b*c?d\"e<f>g|h\x01.ogg", p + "_a_b_c_d_e_f_g_h.ogg"},
      {"가\xff나.amr", p + "_가_나.amr"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_recording_name(c.name, p), c.want) << c.name;
}

TEST(SafeRecordingName, PrefixIsTakenUnchecked) {
  EXPECT_EQ(safe_recording_name("a.m4a", "x/y"), "x/y_a.m4a");
  EXPECT_EQ(safe_recording_name("a.m4a", ""), "_a.m4a");
}

}  // namespace
}  // namespace qedrin::intake
