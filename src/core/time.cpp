/*
 * Turns date-time text into seconds and moments into text. parse_datetime_secs reads fields at
 * fixed byte positions, has parse_year and parse_two_digits check them, and lets days_from_civil
 * convert the date to a day count. In the other direction utc_tm or local_tm breaks a moment down
 * and format_tm prints it.
 */
#include "core/time.h"

#include "core/utf8.h"

namespace qedrin {
namespace {

// Reads four bytes without a length check, so the caller must ensure they exist. A sign takes the
// place of the first digit: "-001" is year -1.
std::optional<std::int64_t> parse_year(std::string_view s) {
  const char sign = s[0];
  if (sign != '+' && sign != '-' && !is_ascii_digit(sign)) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = is_ascii_digit(sign) ? 0 : 1; i < 4; ++i) {
    if (!is_ascii_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return sign == '-' ? -v : v;
}

std::time_t to_time_t(std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); }

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, std::uint64_t day) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // the shifted year and needs no case of its own.
  std::int64_t y = month <= 2 ? year - 1 : year;
  // Rounds down where plain division would truncate toward zero: y = -1 gives era -1 and yoe 399,
  // which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day);
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 307, so doe is 135081 and 584388 + 135081 -
  // 719469 gives 0.
  return era * 146097 + doe - 719469;
}

std::optional<std::int64_t> parse_two_digits(std::string_view two) {
  if (two.size() != 2) return std::nullopt;
  if ((two[0] == '+' || two[0] == '-') && is_ascii_digit(two[1])) {
    const std::int64_t d = two[1] - '0';
    return two[0] == '-' ? -d : d;
  }
  if (is_ascii_digit(two[0]) && is_ascii_digit(two[1])) return (two[0] - '0') * 10 + (two[1] - '0');
  return std::nullopt;
}

std::optional<std::int64_t> parse_datetime_secs(std::string_view s) {
  if (s.size() < 16) return std::nullopt;
  const auto year = parse_year(s);
  if (!year || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto month = parse_two_digits(s.substr(5, 2));
  const auto day = parse_two_digits(s.substr(8, 2));
  // Signed fields such as "-5" parse as numbers, so this range check must come before the casts to
  // unsigned below. A day past the month's end carries over: 2023-02-30 counts as 2023-03-02.
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  const auto hour = parse_two_digits(s.substr(11, 2));
  const auto minute = parse_two_digits(s.substr(14, 2));
  if (!hour || !minute || s[13] != ':') return std::nullopt;
  std::int64_t second = 0;
  // Seconds stay 0 unless a ':' and two more bytes follow the minutes.
  if (s.size() >= 19 && s[16] == ':') {
    const auto sec = parse_two_digits(s.substr(17, 2));
    if (!sec) return std::nullopt;
    second = *sec;
  }
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || second < 0 || second > 59) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<std::uint64_t>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + second;
}

std::string short_stamp(std::string_view text) {
  std::string out(cut_chars(trim(text), 16));
  if (const auto t = out.find('T'); t != std::string::npos) out[t] = ' ';
  return out;
}

std::tm local_tm(std::chrono::system_clock::time_point t) {
  const std::time_t tt = to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::tm utc_tm(std::chrono::system_clock::time_point t) {
  const std::time_t tt = to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // Uses the returned length because the buffer's contents are unspecified when strftime returns
  // 0.
  return std::string(buf, n);
}

std::string sqlite_now_utc(std::chrono::system_clock::time_point now) {
  return format_tm(utc_tm(now), "%Y-%m-%d %H:%M:%S");
}
std::string sqlite_now_utc() { return sqlite_now_utc(std::chrono::system_clock::now()); }

std::string sqlite_now_local(std::chrono::system_clock::time_point now) {
  return format_tm(local_tm(now), "%Y-%m-%d %H:%M:%S");
}
std::string sqlite_now_local() { return sqlite_now_local(std::chrono::system_clock::now()); }

}  // namespace qedrin
