#include "customers/followups.h"

#include <algorithm>

#include "analysis/extract.h"
#include "core/utf8.h"
#include "customers/rows.h"
#include "store/calls.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using store::Database;
using store::Statement;

}  // namespace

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
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 500);
  return db.read([&](Database& conn) -> Result<std::vector<PendingFollowup>> {
    // Facts that are not JSON text count as absent (the triggers leave them
    // out); applying the JSON functions to them would fail the whole list.
    auto stmt = conn.prepare(
        // call_followups holds exactly the calls not followed up whose facts are
        // JSON text with a promise or to-dos, kept by the triggers on calls.
        "SELECT c.id, c.called_at, c.phone, c.contact_name, c.facts, c.summary_line"
        " FROM call_followups f CROSS JOIN calls c ON c.id = f.call_id"
        " ORDER BY f.called_at ASC, f.call_id ASC LIMIT ?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, clamped));
    return store::collect_rows<PendingFollowup>(*stmt, [](const Statement& s) -> Result<PendingFollowup> {
      PendingFollowup f;
      auto id = store::int_at(s, 0);
      if (!id.ok()) return err(id.error());
      auto called_at = store::opt_text_at(s, 1);
      if (!called_at.ok()) return err(called_at.error());
      auto phone = store::opt_text_at(s, 2);
      if (!phone.ok()) return err(phone.error());
      auto name = store::opt_text_at(s, 3);
      if (!name.ok()) return err(name.error());
      auto facts = store::text_at(s, 4);
      if (!facts.ok()) return err(facts.error());
      auto line = store::opt_text_at(s, 5);
      if (!line.ok()) return err(line.error());
      // A document the facts reader refuses shows no promise and no to-dos.
      auto read = analysis::parse_facts(*facts);
      f.id = *id;
      f.called_at = std::move(*called_at);
      f.phone = std::move(*phone);
      f.contact_name = std::move(*name);
      if (read.ok()) {
        f.promised = std::move(read->promised);
        f.todos = std::move(read->todos);
      }
      f.summary_line = std::move(*line);
      return f;
    });
  });
}

Status set_followed_up(store::Store& db, std::int64_t call_id, bool done) {
  return db.with([&](Database& conn) {
    return store::run_write(conn,
                            done ? "UPDATE calls SET followed_up_at = datetime('now','localtime') WHERE id=?1"
                                 : "UPDATE calls SET followed_up_at = NULL WHERE id=?1",
                            call_id);
  });
}

Status set_todo_done(store::Store& db, std::int64_t call_id, std::string_view todo, bool done) {
  return db.with([&](Database& conn) { return set_todo_done(conn, call_id, todo, done); });
}

Status set_todo_done(Database& conn, std::int64_t call_id, std::string_view todo, bool done) {
  const std::string_view text = trim(todo);
  if (text.empty()) return err("빈 할 일은 표시할 수 없습니다.");
  return store::run_write(conn,
                          done ? "INSERT INTO todo_done(call_id, todo) VALUES(?1, ?2)\n"
                                 "             ON CONFLICT(call_id, todo) DO UPDATE SET at = "
                                 "datetime('now','localtime')"
                               : "DELETE FROM todo_done WHERE call_id = ?1 AND todo = ?2",
                          call_id, text);
}

Result<std::vector<std::string>> call_todos_done(store::Store& db, std::int64_t call_id) {
  return db.with([&](Database& conn) -> Result<std::vector<std::string>> {
    auto stmt = conn.prepare("SELECT todo FROM todo_done WHERE call_id = ?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, call_id));
    return store::collect_rows<std::string>(*stmt, [](const Statement& s) { return store::text_at(s, 0); });
  });
}

}  // namespace qedrin::customers
