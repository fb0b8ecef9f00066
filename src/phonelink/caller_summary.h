#pragma once
// What the computer knows about a caller, for the phone's GET /who: counts,
// best name, last contact, open tasks, recent history, customer and memo.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "phonelink/queries.h"
#include "store/store.h"

namespace qedrin::phonelink {

struct CustomerBrief {
  std::int64_t id = 0;
  std::string name;
  std::string grade;
  std::string note;
  bool operator==(const CustomerBrief&) const = default;
};
void to_json(Json& out, const CustomerBrief& c);

struct CallerSummary {
  std::string phone;
  std::string name;
  std::int64_t calls = 0;
  std::string last_at;
  std::string last_summary;
  std::vector<std::string> open_todos;
  std::string due;
  std::vector<TimelineLine> recent;
  std::vector<DueItem> todo_items;
  std::optional<CustomerBrief> customer;  // left out of the JSON when none
  std::string last_memo;
};
void to_json(Json& out, const CallerSummary& s);

// Trimmed; longer than `limit` characters: the first `limit` and "…".
std::string clip_text(std::string_view text, std::size_t limit);

// Fails only for a blank number ("전화번호가 비었습니다"); database failures
// read as absent data.
Result<CallerSummary> build_caller_summary(store::Store& db, std::string_view phone);

}  // namespace qedrin::phonelink
