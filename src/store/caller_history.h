#pragma once
// What the calls tell about one caller, found by the spellings of its number
// (`phone_variants`), and the calls' open to-dos. Reads on the connection the
// caller holds; a failing statement reads as "nothing known".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

using Phones = std::vector<std::string>;

std::int64_t count_calls_of(Database& db, const Phones& phones);
// Of the caller's latest call that has one (by call time).
std::optional<std::string> latest_contact_name_of(Database& db, const Phones& phones);
std::optional<std::string> latest_called_at_of(Database& db, const Phones& phones);
std::optional<std::string> latest_summary_of(Database& db, const Phones& phones);
// The memo of the caller's latest call of the last 30 days that has one.
std::optional<std::string> recent_memo_of(Database& db, const Phones& phones);

struct CallLine {
  std::string called_at;
  std::string summary_line;  // "" when the call has none
};
// The caller's newest five calls with a call time.
std::vector<CallLine> recent_call_lines_of(Database& db, const Phones& phones);

// The caller's latest call of the last seven days, with its memo ("" when none).
struct CallMemo {
  std::int64_t id = 0;
  std::string memo;
};
std::optional<CallMemo> latest_week_call_of(Database& db, const Phones& phones);

// To-dos of the calls' facts not marked done, newest call first; columns: call
// id, phone, contact name, call time (texts, "" for none), the trimmed to-do.
// Of the caller's calls, five at most:
Result<Statement> open_todos_of(Database& db, const Phones& phones);
// Of the calls of the last 30 days, `limit` at most:
Result<Statement> open_todos_of_recent_calls(Database& db, std::int64_t limit);

// Calls of the last `days` days with a length and a time but no number yet,
// newest first, 500 at most; and giving one of them a number.
struct UnnumberedCall {
  std::int64_t id = 0;
  std::string called_at;
  std::int64_t duration_sec = 0;
  std::optional<std::string> direction, contact_name;
};
Result<std::vector<UnnumberedCall>> unnumbered_calls(Database& db, std::int64_t days);
// The number of calls changed: 0 when the call had a number meanwhile.
Result<std::int64_t> give_phone_to_call(Database& db, std::int64_t call_id, std::string_view phone);

}  // namespace qedrin::store
