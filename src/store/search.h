#pragma once
// Read-only lookups over the calls table: the quick search box, the filtered
// search, the calls of one number and the search by specification.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/query.h"
#include "core/result.h"
#include "store/calls.h"
#include "store/store.h"

namespace qedrin::store {

using Clock = std::chrono::system_clock;

inline constexpr int kQuickSearchLimit = 300;
inline constexpr int kAdvancedSearchLimit = 500;
inline constexpr std::int64_t kSpecSearchMaxLimit = 500;

// An unreadable row is left out; a failing step fails the read.
Result<std::vector<Call>> collect_readable_call_rows(Statement& stmt);

// How the word branch of the quick search finds its calls. Every plan gives
// the same answer; kAuto picks the cheapest from the number of matches.
enum class WordPlan { kAuto, kMatchesFirst, kIndexWalk, kNewestFirst };

// Blank: the newest calls. Digits alone: calls whose stored number holds them.
// Otherwise every blank-separated term must occur in transcript, summary or
// memo; terms are never read as full-text query syntax, and terms shorter than
// three characters (below the trigram index) are matched with LIKE. Calls
// with the same called_at come larger id first. `first`: only that many of
// the answer's first calls are read (at most kQuickSearchLimit).
Result<std::vector<Call>> search_calls(Store& store, std::string_view query, WordPlan plan = WordPlan::kAuto,
                                       std::optional<std::size_t> first = std::nullopt);

struct AdvancedFilter {
  std::optional<std::string> phone;
  std::optional<std::string> name;
  std::optional<std::string> content;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> category;
};
Result<std::vector<Call>> search_calls_advanced(Store& store, const AdvancedFilter& filter);

// Calls whose stored number is exactly the text, newest first, unbounded.
Result<std::vector<Call>> list_by_phone(Store& store, std::string_view phone);

// The first and last day of a period word as SQLite date expressions relative
// to `now`; nothing for "전체" and unknown words. Weeks run Monday to Sunday.
struct DayRange {
  std::string first;
  std::string last;
};
std::optional<DayRange> period_range(std::string_view period, Clock::time_point now);

// SQLite's time text of a moment in UTC, quoted for statement text: the
// stand-in for 'now' so that tests can fix today.
std::string sql_now_literal(Clock::time_point now);

// All conditions of the search filter joined by AND; the limit is clamped to
// 1..500. A call whose facts are not valid JSON counts as having no facts.
Result<std::vector<Call>> search_calls_by_spec(Store& store, const analysis::SearchSpec& spec, std::int64_t limit,
                                               Clock::time_point now = Clock::now());

// The stored facts when they are valid JSON, else NULL (for the JSON functions,
// which would otherwise fail the whole statement on one bad document).
inline constexpr std::string_view kValidFactsSql = "(CASE WHEN json_valid(c.facts) THEN c.facts END)";

// "%" + text + "%" with "%", "_" and "\" escaped for LIKE ... ESCAPE '\'.
std::string like_contains_escaped(std::string_view text);

}  // namespace qedrin::store
