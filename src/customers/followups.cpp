/*
 * Turns the rows of calls awaiting follow-up into PendingFollowup records by parsing the facts
 * stored with each call, and passes done marks to and from the call store. The list runs through
 * db.read, while the marks, whether set or queried, go through db.with. No state is kept here
 * between calls.
 */
#include "customers/followups.h"

#include <algorithm>

#include "analysis/extract.h"
#include "core/utf8.h"
#include "customers/rows.h"
#include "store/call_features.h"
#include "store/calls.h"

namespace qedrin::customers {
namespace {

using store::Database;

}  // namespace

// Absent texts are written as null through or_null, so the keys are the same whatever the call
// lacks.
void to_json(Json& out, const PendingFollowup& f) {
  out = Json::object();
  out["id"] = f.id;
  out["called_at"] = or_null(f.called_at);
  out["phone"] = or_null(f.phone);
  out["contact_name"] = or_null(f.contact_name);
  out["promised"] = or_null(f.promised);
  out["todos"] = f.todos;
  out["summary_line"] = or_null(f.summary_line);
}

Result<std::vector<PendingFollowup>> pending_followups(store::Store& db, std::int64_t limit) {
  // A limit of 0 or less becomes 1 and 9999 becomes 500, so the query gets a bounded positive
  // count.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 500);
  auto rows = db.read([&](Database& conn) { return store::followup_rows(conn, clamped); });
  if (!rows.ok()) return err(rows.error());
  std::vector<PendingFollowup> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    PendingFollowup f;
    f.id = row.id;
    f.called_at = std::move(row.called_at);
    f.phone = std::move(row.phone);
    f.contact_name = std::move(row.contact_name);
    // A document the facts reader refuses shows no promise and no to-dos.
    if (auto read = analysis::parse_facts(row.facts); read.ok()) {
      f.promised = std::move(read->promised);
      f.todos = std::move(read->todos);
    }
    f.summary_line = std::move(row.summary_line);
    out.push_back(std::move(f));
  }
  return out;
}

Status set_followed_up(store::Store& db, std::int64_t call_id, bool done) {
  return db.with([&](Database& conn) { return store::set_call_followed_up(conn, call_id, done); });
}

Status set_todo_done(store::Store& db, std::int64_t call_id, std::string_view todo, bool done) {
  return db.with([&](Database& conn) { return set_todo_done(conn, call_id, todo, done); });
}

// For a caller that already holds the connection; the Store overload wraps this one in db.with.
// Trimming makes " 전화 " and "전화" name the same mark, and a blank text is refused before the store
// is touched.
Status set_todo_done(Database& conn, std::int64_t call_id, std::string_view todo, bool done) {
  const std::string_view text = trim(todo);
  if (text.empty()) return err("빈 할 일은 표시할 수 없습니다.");
  return store::mark_todo_done(conn, call_id, text, done);
}

Result<std::vector<std::string>> call_todos_done(store::Store& db, std::int64_t call_id) {
  return db.with([&](Database& conn) { return store::todos_marked_done(conn, call_id); });
}

}  // namespace qedrin::customers
