#pragma once
// Row collectors, bound values and ordering used by the phone link's reads
// (open tasks, caller lookups). All of them run on a Database whose lock the
// caller already holds; none takes it again or changes data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/sql.h"

namespace qedrin::phonelink {

// One open task on the phone: a callback or a to-do of a call's facts.
struct DueItem {
  std::string kind;  // "callback" or "todo"
  std::int64_t id = 0;
  std::int64_t call_id = 0;
  std::string phone;
  std::string name;
  std::string text;
  std::string due;
  std::string at;
  bool operator==(const DueItem&) const = default;
};
void to_json(Json& out, const DueItem& item);

// One line of a caller's recent history.
struct TimelineLine {
  std::string at;
  std::string kind;
  std::string line;
  bool operator==(const TimelineLine&) const = default;
};
void to_json(Json& out, const TimelineLine& line);

// Columns id, call_id, phone, contact_name, note, remind_at.
Result<DueItem> map_due_callback_row(const store::Statement& row);
// Columns call id, phone, contact_name, called_at, to-do text.
Result<DueItem> map_due_todo_row(const store::Statement& row);

// Steps a started statement; rows that do not map are left out, a failing
// step ends the list with what was collected.
std::vector<DueItem> collect_due_callbacks(store::Statement& stmt);
std::vector<DueItem> collect_due_todos(store::Statement& stmt);

// Newest first by the `at` text (byte order), equal ones keeping their order.
void sort_timeline_desc(std::vector<TimelineLine>& lines);

}  // namespace qedrin::phonelink
