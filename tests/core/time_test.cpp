/*
 * Checks the calendar arithmetic, the lenient date reader and the stamp formats. days_from_civil
 * turns a date into days since 1970-01-01, and parse_datetime_secs builds seconds on the same
 * scale from text, without applying any zone written in it. short_stamp cuts a stamp to its minute
 * form, which the reader accepts again, and the sqlite stamps are checked against a fixed instant
 * and then against the reader.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qedrin {
namespace {

// Records a failure when the text cannot be read. Without that, two unreadable texts would both
// give INT64_MIN and compare equal.
std::int64_t secs(const char* text) {
  auto v = parse_datetime_secs(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(INT64_MIN);
}

TEST(Time, DaysFromCivil) {
  struct Case {
    std::int64_t y;
    unsigned m;
    std::uint64_t d;
    std::int64_t days;
  };
  // Years are counted with a year 0, so -1 comes directly before it. 2024-02-30 gives 19783, the
  // same day as 2024-03-01.
  const Case cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1}, {2024, 3, 1, 19783}, {2024, 2, 29, 19782},
      {2024, 2, 30, 19783},  // the day runs over into March
      {2000, 1, 1, 10957},  {0, 3, 1, -719468}, {-1, 1, 1, -719893}, {1900, 3, 1, -25508},
  };
  for (const auto& c : cases) EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Time, TwoCharacterFields) {
  struct Case {
    const char* in;
    std::optional<std::int64_t> v;
  };
  // The field must be exactly two bytes, and a sign takes one of them: "+3" is 3 and "-3" is -3.
  // Negative values are therefore left for the caller to refuse, as the "2024--3-05" row further
  // down shows.
  const Case cases[] = {{"00", 0},
                        {"07", 7},
                        {"99", 99},
                        {"+3", 3},
                        {"-3", -3},
                        {"3-", std::nullopt},
                        {"+-", std::nullopt},
                        {" 3", std::nullopt},
                        {"x1", std::nullopt},
                        {"1", std::nullopt},
                        {"123", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_two_digits(c.in), c.v) << c.in;
}

TEST(Time, ParseDatetimeSecs) {
  EXPECT_EQ(secs("1970-01-01 00:00"), 0);
  EXPECT_EQ(secs("1969-12-31 23:59:59"), -1);
  EXPECT_EQ(secs("2024-03-01 00:00"), 19783LL * 86400);
  // The offset is ignored, not applied: both texts give the same seconds although one names
  // +09:00.
  EXPECT_EQ(secs("2024-03-05T09:07:30+09:00"), secs("2024-03-05 09:07:30"));
  EXPECT_EQ(secs("2024-03-05 09:07Z"), secs("2024-03-05 09:07"));
  EXPECT_EQ(secs("2024-03-05 09:07:3"), secs("2024-03-05 09:07:00"));  // 18 bytes: no seconds
  EXPECT_EQ(secs("2024-03-05 09:07:"), secs("2024-03-05 09:07"));      // 17 bytes
  EXPECT_EQ(secs("2024-03-05 09:07:30.999Z"), secs("2024-03-05 09:07:30"));
  EXPECT_EQ(secs("2024-02-30 00:00"), secs("2024-03-01 00:00"));
  EXPECT_EQ(secs("2024-+3-05 09:07"), secs("2024-03-05 09:07"));
  EXPECT_EQ(secs("2024-03-05 09:07:30") - secs("2024-03-05T09:02:30"), 300);
  // Signed years: -001 is one year before year 0; +024 is year 24.
  EXPECT_EQ(secs("-001-01-01 00:00"), days_from_civil(-1, 1, 1) * 86400);
  EXPECT_LT(secs("-001-01-01 00:00"), secs("0000-01-01 00:00"));
  EXPECT_EQ(secs("+024-06-01 12:00"), secs("0024-06-01 12:00"));

  // Seconds count once the text has 19 bytes, so ":xx" or ":60" there refuses the whole text,
  // while the 18-byte form above just drops them. Day 32 is refused although February 30 passes,
  // so the day is not checked against its own month.
  const char* nothing[] = {
      "2024-03-05 09:07:xx", "2024-13-01 00:00",    "2024-01-00 00:00", "2024-01-01 24:00",
      "2024-01-01 23:60",    "2024-3-5 9:07",       "2024/03/05 09:07", "",
      "2024-03-05 09:0",     "2024-03-05_09:07",    "2024-03-05 09-07", "2024-00-05 09:07",
      "2024--3-05 09:07",    "2024-03--5 09:07",    "2024-03-05 -9:07", "2024-03-05 09:-7",
      "2024-03-05 09:07:-5", "2024-03-05 09:07:60", "x024-03-05 09:07", "+24a-03-05 09:07",
      "2024-03-32 00:00",
  };
  for (const char* t : nothing) EXPECT_EQ(parse_datetime_secs(t), std::nullopt) << t;
}

TEST(Time, ShortStamp) {
  struct Case {
    std::string in, out;
  };
  // Twenty syllables of three bytes each, 60 bytes in all. The cut must count 16 characters, which
  // is 48 bytes, and not 16 bytes.
  const std::string korean20 =
      "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\xEB\x9D\xBC\xEB\xA7\x88"
      "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\xEB\x9D\xBC\xEB\xA7\x88"
      "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\xEB\x9D\xBC\xEB\xA7\x88"
      "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\xEB\x9D\xBC\xEB\xA7\x88";
  // Only the first T becomes a blank: "ATBT" gives "A BT". Outer white space goes before the cut,
  // else the leading blanks would use up two of the 16 characters.
  const Case cases[] = {
      {"2024-03-05T09:07:30+09:00", "2024-03-05 09:07"},
      {"  2024-03-05 09:07:30 ", "2024-03-05 09:07"},
      {"", ""},
      {" \xE3\x80\x80 ", ""},
      {"ATBT", "A BT"},
      {"2024-03-05TT", "2024-03-05 T"},
      {korean20, korean20.substr(0, 16 * 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(short_stamp(c.in), c.out) << c.in;
  // The short form is itself readable, with second 0.
  EXPECT_EQ(parse_datetime_secs(short_stamp("2024-03-05T09:07:30+09:00")), parse_datetime_secs("2024-03-05 09:07:00"));
}

TEST(Time, SqliteStamps) {
  // Tests run with TZ=Asia/Seoul (no daylight saving): local is UTC+9.
  const auto t = std::chrono::system_clock::from_time_t(1709597250);  // 2024-03-05 00:07:30 UTC
  EXPECT_EQ(sqlite_now_utc(t), "2024-03-05 00:07:30");
  // The local text depends on the machine's zone, so its exact value is compared only when TZ
  // names Seoul.
  if (const char* tz = std::getenv("TZ"); tz && std::string(tz) == "Asia/Seoul") {
    EXPECT_EQ(sqlite_now_local(t), "2024-03-05 09:07:30");
  }
  // Eight date digits, a hyphen and six time digits make 15 in any zone.
  EXPECT_EQ(format_tm(local_tm(t), "%Y%m%d-%H%M%S").size(), 15u);
  EXPECT_EQ(sqlite_now_utc().size(), 19u);
  EXPECT_TRUE(parse_datetime_secs(sqlite_now_local()).has_value());
}

}  // namespace
}  // namespace qedrin
