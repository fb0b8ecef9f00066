/*
 * Turns query rows into due items and JSON, and orders timeline lines. Each row reader sets `kind`
 * itself and expects its own column order; the collect functions pass the readers to
 * collect_mapped, which steps the statement until no row is left.
 */
#include "phonelink/queries.h"

#include <algorithm>

#include "core/time.h"
#include "store/row.h"

namespace qedrin::phonelink {

using store::Statement;

void to_json(Json& out, const DueItem& item) {
  out = Json::object();
  out["kind"] = item.kind;
  out["id"] = item.id;
  out["call_id"] = item.call_id;
  out["phone"] = item.phone;
  out["name"] = item.name;
  out["text"] = item.text;
  out["due"] = item.due;
  out["at"] = item.at;
}

void to_json(Json& out, const TimelineLine& line) {
  out = Json::object();
  out["at"] = line.at;
  out["kind"] = line.kind;
  out["line"] = line.line;
}

// Expects id, call id, phone, name, text and due in that order. `at` is not set for a callback.
Result<DueItem> map_due_callback_row(const Statement& row) {
  DueItem item;
  item.kind = "callback";
  auto id = int_at(row, 0);
  if (!id.ok()) return err(id.error());
  auto call_id = int_at(row, 1);
  if (!call_id.ok()) return err(call_id.error());
  item.id = *id;
  item.call_id = *call_id;
  std::string* texts[] = {&item.phone, &item.name, &item.text, &item.due};
  for (int i = 0; i < 4; ++i) {
    auto v = text_at(row, i + 2);
    if (!v.ok()) return err(v.error());
    *texts[i] = std::move(v).value();
  }
  return item;
}

// Column 0 is the call's id, so `id` and `due` are not set for a to-do. The call time goes through
// a local because `at` takes its shortened form.
Result<DueItem> map_due_todo_row(const Statement& row) {
  DueItem item;
  item.kind = "todo";
  auto call_id = int_at(row, 0);
  if (!call_id.ok()) return err(call_id.error());
  item.call_id = *call_id;
  std::string called_at;
  std::string* texts[] = {&item.phone, &item.name, &called_at, &item.text};
  for (int i = 0; i < 4; ++i) {
    auto v = text_at(row, i + 1);
    if (!v.ok()) return err(v.error());
    *texts[i] = std::move(v).value();
  }
  item.at = short_stamp(called_at);
  return item;
}

namespace {

template <typename Map>
std::vector<DueItem> collect_mapped(Statement& stmt, Map map) {
  std::vector<DueItem> out;
  while (true) {
    auto row = stmt.step();
    // A failing step ends the list just as the last row does, and the items gathered so far are
    // returned; a row that cannot be mapped is left out.
    if (!row.ok() || !*row) return out;
    auto item = map(stmt);
    if (item.ok()) out.push_back(std::move(item).value());
  }
}

}  // namespace

std::vector<DueItem> collect_due_callbacks(Statement& stmt) { return collect_mapped(stmt, map_due_callback_row); }

std::vector<DueItem> collect_due_todos(Statement& stmt) { return collect_mapped(stmt, map_due_todo_row); }

// Times are compared as text, and lines with equal times keep the order they came in: A at 09:00,
// B at 10:00, C at 09:00 becomes B, A, C.
void sort_timeline_desc(std::vector<TimelineLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TimelineLine& a, const TimelineLine& b) { return a.at > b.at; });
}

}  // namespace qedrin::phonelink
