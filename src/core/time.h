#pragma once
// Date-time texts as the database, recording names and the phone write them,
// and SQLite's own "YYYY-MM-DD HH:MM:SS" stamps.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qedrin {

// Days since 1970-01-01 in the proleptic Gregorian calendar (month 1..12; the
// day is not limited to the month's length). Years the date texts can hold.
std::int64_t days_from_civil(std::int64_t year, unsigned month, std::uint64_t day);

// A two-byte field: two digits, or '+'/'-' and one digit. Anything else
// (including a text that is not exactly two bytes) is not a number.
std::optional<std::int64_t> parse_two_digits(std::string_view two);

// "YYYY-MM-DD[T ]HH:MM[:SS]..." to seconds of the same wall clock since
// 1970-01-01 00:00:00; no offset is applied and anything after the last field
// read is ignored. Nothing for a text that cannot be read.
std::optional<std::int64_t> parse_datetime_secs(std::string_view text);

// Trimmed, cut to 16 characters, the first 'T' turned into a blank:
// "2024-03-05T09:07:30+09:00" gives "2024-03-05 09:07".
std::string short_stamp(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" of a moment, in UTC or in the local time zone.
std::string sqlite_now_utc(std::chrono::system_clock::time_point now);
std::string sqlite_now_utc();
std::string sqlite_now_local(std::chrono::system_clock::time_point now);
std::string sqlite_now_local();

// The broken-down local / UTC time of a moment (thread-safe).
std::tm local_tm(std::chrono::system_clock::time_point t);
std::tm utc_tm(std::chrono::system_clock::time_point t);
// strftime of a broken-down time ("" when the result does not fit 256 bytes).
std::string format_tm(const std::tm& tm, const char* format);

}  // namespace qedrin
